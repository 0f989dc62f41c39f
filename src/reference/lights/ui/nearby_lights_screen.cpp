/*
 * Shows one of four bodies under an app bar: a spinner, a message, or the list of light cards with
 * its notice, or nothing but a message when there is no position. load() starts runLoad(), which
 * stores the position, the loading flag and the answer in members, and rebuildBody() makes the
 * whole body anew from them. Theme and language changes reuse that path, so they redraw the stored
 * answer without another fetch. Each change of the state has to be followed by rebuildBody() to
 * become visible.
 */
#include "reference/lights/ui/nearby_lights_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/help_button.h"
#include "app/widgets/page_background.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "reference/lights/nearby_lights_service.h"
#include "reference/lights/ui/nearby_light_card.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{

namespace
{

constexpr int kNearbyLightsMaxWidth = 720;

bool nearbyLightsNoPosition(const GeoPosition &position)
{
    // Exactly 0/0 stands for "no position yet". Both values must be zero, so a boat on the equator
    // at longitude 9.5 still has a position.
    return position.latitude == 0.0 && position.longitude == 0.0;
}

} // namespace

NearbyLightsScreen::NearbyLightsScreen(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar())
    , m_refresh(new QToolButton())
    , m_bodyLayout(nullptr)
{
    setObjectName(QStringLiteral("nearbyLightsScreen"));
    // This installs the page's layout and yields the one rebuildBody() adds to, so it has to come
    // before the first rebuild.
    m_bodyLayout = buildReferencePageFrame(this, m_appBar);

    styleReferenceBarButton(m_refresh, QStringLiteral("nearbyLightsRefresh"), u"refresh");
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        load(true);
    });
    m_appBar->setActions({m_refresh, new HelpButton(HelpTopic::seaLightSoundSigns)});
    m_appBar->setTitle(AppState::instance().texts.lightsNearby);
    m_refresh->setToolTip(AppState::instance().texts.reload);

    // m_loading starts out true, so this first body is the spinner.
    rebuildBody();
    load(false);
}

void NearbyLightsScreen::load(bool force)
{
    startDetached(runLoad(force));
}

QCoro::Task<> NearbyLightsScreen::runLoad(bool force)
{
    m_position = AppState::instance().lastPosition;
    if (nearbyLightsNoPosition(m_position)) {
        // Without this reset the spinner would stay, as rebuildBody() tests the loading flag
        // before the position.
        m_loading = false;
        rebuildBody();
        co_return;
    }
    m_loading = true;
    rebuildBody();
    // The page can be destroyed while the fetch is awaited. The guard lives in the coroutine, not
    // in the page, so it can be tested afterwards before any member is touched.
    QPointer<NearbyLightsScreen> self(this);
    auto fetch = NearbyLightsService::fetchNearby(m_position, force);
    std::optional<QList<NearbyLight>> answer = co_await std::move(fetch);
    if (!self) {
        co_return;
    }
    // No value means the fetch failed and an empty list means nothing was found; rebuildBody()
    // shows a different message for each. A failed reload also replaces the lights shown before.
    m_lights = std::move(answer);
    m_loading = false;
    rebuildBody();
}

QString NearbyLightsScreen::message() const
{
    return m_message ? m_message->text() : QString();
}

bool NearbyLightsScreen::showsSpinner() const
{
    return m_content && m_content->findChild<Spinner *>() != nullptr;
}

QList<NearbyLightCard *> NearbyLightsScreen::cards() const
{
    return m_cards;
}

void NearbyLightsScreen::rebuildBody()
{
    if (m_content) {
        // Deletion waits for the event loop, so the old body is hidden at once to keep it from
        // sharing the space with the new one until then.
        m_content->hide();
        m_content->deleteLater();
    }
    // These point into the old body, so they are cleared before it goes; the accessors then report
    // only what the new body contains.
    m_message = nullptr;
    m_notice = nullptr;
    m_cards.clear();
    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("nearbyLightsContent"));
    // Selecting by object name keeps the rule from spreading to the widgets inside.
    m_content->setStyleSheet(QStringLiteral("QWidget#nearbyLightsContent { background: transparent; }"));
    m_bodyLayout->addWidget(m_content);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const AppTexts &texts = AppState::instance().texts;
    auto centredMessage = [&](const QString &text) {
        m_message = new QLabel(text);
        m_message->setObjectName(QStringLiteral("nearbyLightsMessage"));
        m_message->setTextFormat(Qt::PlainText);
        m_message->setWordWrap(true);
        m_message->setAlignment(Qt::AlignCenter);
        m_message->setContentsMargins(24, 24, 24, 24);
        m_message->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
        column->addWidget(m_message, 1);
    };

    if (m_loading) {
        column->addWidget(new Spinner(40, 4), 0, Qt::AlignCenter);
        return;
    }
    if (nearbyLightsNoPosition(m_position)) {
        centredMessage(texts.noPositionAvailableWaitGps);
        return;
    }
    if (!m_lights) {
        centredMessage(texts.lightsCouldNotLoadedNo);
        return;
    }
    if (m_lights->isEmpty()) {
        centredMessage(texts.noLightsFoundSurroundingArea);
        return;
    }

    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("nearbyLightsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#nearbyLightsScroll { background: transparent; }"));
    column->addWidget(scroll, 1);
    auto *listWidget = new QWidget();
    listWidget->setObjectName(QStringLiteral("nearbyLightsList"));
    listWidget->setStyleSheet(QStringLiteral("QWidget#nearbyLightsList { background: transparent; }"));
    scroll->setWidget(listWidget);
    auto *centred = new QHBoxLayout(listWidget);
    centred->setContentsMargins(12, 12, 12, 12);
    auto *cardColumn = new QWidget();
    cardColumn->setMaximumWidth(kNearbyLightsMaxWidth);
    // With stretches of 1, 100 and 1 the column takes about 98 % of a narrow window. Once it
    // reaches 720 px, the outer stretches share the rest equally and keep it centred.
    centred->addStretch(1);
    centred->addWidget(cardColumn, 100);
    centred->addStretch(1);
    auto *cardsLayout = new QVBoxLayout(cardColumn);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(4);
    for (const NearbyLight &light : *m_lights) {
        // Uses the position stored at the last load, not the live one, so bearings and distances
        // belong to the same place as the fetched list.
        auto *card = new NearbyLightCard(light, m_position, {});
        m_cards.append(card);
        cardsLayout->addWidget(card);
    }
    // Takes up the spare height, so a few cards stay at the top instead of being stretched.
    cardsLayout->addStretch(1);

    m_notice = makeLightsDataNotice();
    m_notice->setContentsMargins(16, 8, 16, 12);
    // Added outside the scroll area, so the notice stays in view while the list scrolls.
    column->addWidget(m_notice);
}

void NearbyLightsScreen::restyle()
{
    m_appBar->restyle();
    rebuildBody();
}

void NearbyLightsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &NearbyLightsScreen::restyle);
}

void NearbyLightsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The title and tooltip hold copies of the old language's texts, while the body gets its
        // texts anew from the rebuild.
        m_appBar->setTitle(AppState::instance().texts.lightsNearby);
        m_refresh->setToolTip(AppState::instance().texts.reload);
        rebuildBody();
    }
}

} // namespace velmar
