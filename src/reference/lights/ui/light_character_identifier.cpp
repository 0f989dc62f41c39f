/*
 * Classifies the rhythm a user taps on a button and shows the matching catalogue entries and
 * nearby lights. The constructor starts two independent loads, and the press button is built only
 * once the catalogue load has succeeded. Presses and releases become timed intervals in m_presses,
 * and each change goes through rebuildResult, which discards the old result area and builds a new
 * one from the current members. Nearby lights may arrive before or after the catalogue, as either
 * order ends in a rebuild that sees both. Both loads can outlive the page, so they check a guarded
 * pointer after waiting.
 */
#include "reference/lights/ui/light_character_identifier.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/help_button.h"
#include "app/widgets/page_background.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "reference/lights/nearby_lights_service.h"
#include "reference/lights/ui/light_press_button.h"
#include "reference/lights/ui/nearby_light_card.h"
#include "reference/lights/ui/reference_card.h"
#include "reference/seamarks/seamark_catalog.h"
#include "reference/seamarks/seamark_entry_sheet.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{

namespace
{

constexpr int kLightIdentifierMaxWidth = 720;
constexpr double kIdentifiedLabelSize = 34.0;

// The label has no parent yet, so the caller must put it into a layout, which gives it an owner.
// Plain text keeps catalogue or light names containing "<" from being read as rich text.
QLabel *lightIdentifierLabel(const char *objectName, const QString &text = {})
{
    auto *label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QString lightIdentifierCss(const TextStyle &style)
{
    return QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css());
}

} // namespace

LightCharacterIdentifier::LightCharacterIdentifier(std::unique_ptr<PressClock> clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock ? std::move(clock) : std::make_unique<ElapsedTimerPressClock>())
    , m_appBar(new AppBar())
    , m_resetButton(new QToolButton())
    , m_bodyLayout(nullptr)
{
    setObjectName(QStringLiteral("lightCharacterIdentifier"));
    m_bodyLayout = buildReferencePageFrame(this, m_appBar);

    styleReferenceBarButton(m_resetButton, QStringLiteral("lightIdentifierReset"), u"deleteOutline");
    connect(m_resetButton, &QToolButton::clicked, this, &LightCharacterIdentifier::reset);
    m_appBar->setActions({m_resetButton, new HelpButton(HelpTopic::seaLightSoundSigns)});

    m_spinnerPage = new QWidget();
    auto *spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(new Spinner(40, 4), 0, Qt::AlignCenter);
    m_bodyLayout->addWidget(m_spinnerPage);
    // The instruction and caption do not exist yet, so this call fills in only the title and the
    // tooltip; showCatalog calls it again for the rest.
    retranslate();

    // The catalogue is read on the next turn of the event loop, so that the page shows its progress
    // indicator first; the nearby lights are asked for at once.
    QTimer::singleShot(0, this, [this] {
        startDetached(loadCatalog());
    });
    // The position is taken once and kept for the life of the page, so the request, the matching
    // and the distances on the cards share one reference point. Latitude 0 with longitude 0 means
    // no position; latitude 0 with longitude 9.5 is a real one.
    m_position = AppState::instance().lastPosition;
    if (m_position.latitude != 0.0 || m_position.longitude != 0.0) {
        startDetached(loadNearby());
    }
}

LightCharacterIdentifier::~LightCharacterIdentifier() = default;

// A catch block may not contain co_await, so the exception is kept in `failure` and handled after
// the block. The failure is logged even when the page is already gone; only closing it needs a
// live page.
QCoro::Task<> LightCharacterIdentifier::loadCatalog()
{
    QPointer<LightCharacterIdentifier> self(this);
    std::exception_ptr failure;
    try {
        auto load = loadSeamarkCatalog();
        co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppState::instance().logger().error(QStringLiteral("LightCharacterIdentifier - catalogue: ")
                                            + errorText(failure));
        if (self) {
            auto close = closeAfterCatalogueFailure(self, AppState::instance().texts.identifyLightCharacter);
            co_await std::move(close);
        }
        co_return;
    }
    if (self) {
        showCatalog();
    }
}

QCoro::Task<> LightCharacterIdentifier::loadNearby()
{
    QPointer<LightCharacterIdentifier> self(this);
    // Asked without `force`, so a stored answer within 12 km is enough. No answer leaves m_nearby
    // empty, and the page works on without the matching section.
    auto fetch = NearbyLightsService::fetchNearby(m_position);
    std::optional<QList<NearbyLight>> answer = co_await std::move(fetch);
    if (!self || !answer) {
        co_return;
    }
    m_nearby = std::move(*answer);
    if (m_catalogLoaded) {
        rebuildResult();
    }
}

// Must run only once, since it uses up the spinner page. The flag is set first because restyle and
// rebuildResult return early without it, and m_resultHost must exist before restyle, which ends by
// filling it.
void LightCharacterIdentifier::showCatalog()
{
    m_catalogLoaded = true;
    m_spinnerPage->hide();
    m_spinnerPage->deleteLater();
    m_spinnerPage = nullptr;

    auto *page = new QWidget();
    QVBoxLayout *column =
        makeCentredReferenceColumn(page, QStringLiteral("lightIdentifierPage"), kLightIdentifierMaxWidth);
    column->setSpacing(4);

    m_instruction = lightIdentifierLabel("lightIdentifierInstruction");
    m_instruction->setAlignment(Qt::AlignCenter);
    column->addWidget(m_instruction);
    m_pressButton = new LightPressButton();
    connect(m_pressButton, &LightPressButton::pressedDown, this, &LightCharacterIdentifier::pressDown);
    connect(m_pressButton, &LightPressButton::releasedUp, this, &LightCharacterIdentifier::pressUp);
    column->addWidget(m_pressButton, 0, Qt::AlignHCenter);
    m_caption = lightIdentifierLabel("lightIdentifierCaption");
    m_caption->setAlignment(Qt::AlignCenter);
    column->addWidget(m_caption);
    column->addSpacing(8);
    m_divider = new QWidget();
    m_divider->setObjectName(QStringLiteral("lightIdentifierDivider"));
    m_divider->setFixedHeight(2);
    m_divider->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(m_divider);
    m_resultHost = new QVBoxLayout();
    m_resultHost->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_resultHost, 1);
    m_bodyLayout->addWidget(page);

    retranslate();
    restyle();
    m_pressButton->setFocus(Qt::OtherFocusReason);
}

// The first press starts the clock, so time spent on the page beforehand does not count. While the
// button is held, the new interval has equal ends: a press at 3000 ms is stored as 3000 to 3000,
// and a release at 4000 ms makes it 3000 to 4000.
void LightCharacterIdentifier::pressDown()
{
    if (!m_catalogLoaded) {
        return;
    }
    if (!m_clock->isRunning()) {
        m_clock->start();
    }
    m_pressed = true;
    const qint64 now = m_clock->elapsedMs();
    m_presses.append(PressInterval{now, now});
    rebuildResult();
}

// A release without a recorded press is ignored. This happens when reset runs while the button is
// held: the later release then finds m_pressed false and changes nothing.
void LightCharacterIdentifier::pressUp()
{
    if (!m_pressed) {
        return;
    }
    m_pressed = false;
    if (!m_presses.isEmpty()) {
        m_presses.last().upMs = m_clock->elapsedMs();
    }
    rebuildResult();
}

void LightCharacterIdentifier::reset()
{
    m_presses.clear();
    m_clock->reset();
    m_pressed = false;
    rebuildResult();
}

QString LightCharacterIdentifier::hintText() const
{
    return m_hint ? m_hint->text() : QString();
}

QString LightCharacterIdentifier::resultLabel() const
{
    return m_resultLabel ? m_resultLabel->text() : QString();
}

void LightCharacterIdentifier::rebuildResult()
{
    if (m_pressButton) {
        m_pressButton->setHeld(m_pressed);
    }
    if (!m_catalogLoaded) {
        return;
    }
    // Deletion waits for the event loop, so the old area is hidden at once to keep it from showing
    // beside the new one. The pointers and lists below refer to widgets inside it and must be
    // cleared along with it.
    if (m_result) {
        m_result->hide();
        m_result->deleteLater();
    }
    m_hint = nullptr;
    m_resultLabel = nullptr;
    m_entryCards.clear();
    m_entryCardIds.clear();
    m_matchingHeading = nullptr;
    m_matchingCards.clear();

    const AppTexts &texts = AppState::instance().texts;
    const std::optional<IdentifiedLightCharacter> identified = classifyLightCharacter(m_presses);
    if (!identified) {
        m_hint = lightIdentifierLabel("lightIdentifierHint",
                                      m_presses.isEmpty() ? QString() : texts.keepTappingAlongNotEnough);
        m_hint->setAlignment(Qt::AlignCenter);
        m_hint->setStyleSheet(lightIdentifierCss(textStyleBody()));
        m_hint->setContentsMargins(16, 16, 16, 16);
        // The hint is itself the whole result area here, so the next rebuild removes it through
        // m_result.
        m_result = m_hint;
        m_resultHost->addWidget(m_result, 1);
        return;
    }

    QVBoxLayout *items = nullptr;
    QScrollArea *scroll = makeTransparentReferenceScroll(QStringLiteral("lightIdentifierResult"), items);
    items->setContentsMargins(0, 12, 0, 12);
    items->setSpacing(4);

    auto *caption = lightIdentifierLabel("lightIdentifierResultCaption", texts.identifiedCharacter);
    caption->setStyleSheet(lightIdentifierCss(textStyleBody()));
    caption->setContentsMargins(4, 0, 4, 0);
    items->addWidget(caption);
    m_resultLabel = lightIdentifierLabel("lightIdentifierResultLabel", identified->label);
    TextStyle big = textStyleBodyBold();
    // The scale is read at each rebuild: a factor of 1.5 gives 34 × 1.5 = 51.
    big.size = kIdentifiedLabelSize * fontScale();
    m_resultLabel->setStyleSheet(lightIdentifierCss(big));
    m_resultLabel->setContentsMargins(4, 0, 4, 0);
    items->addWidget(m_resultLabel);
    items->addSpacing(8);

    const QList<SeamarkCatalogEntry> &catalog = seamarkCatalogEntries();
    // The outer loop runs over the identified ids, so the cards follow the classifier's order and
    // not the catalogue's. An id the catalogue lacks yields no card.
    for (const QString &id : identified->catalogIds) {
        for (const SeamarkCatalogEntry &entry : catalog) {
            if (entry.id != id) {
                continue;
            }
            QPointer<LightCharacterIdentifier> self(this);
            ReferenceCard *card = makeSeamarkEntryCard(entry.name, entry.lightCharacter, [self, entry] {
                if (self) {
                    // The task is passed as a parameter because a coroutine keeps its parameters
                    // in its own frame, whereas captures would die with the temporary lambda. The
                    // wrapper also drops the QVariant the pushed page returns.
                    startDetached([](QCoro::Task<QVariant> push) -> QCoro::Task<> {
                        co_await std::move(push);
                    }(pushPage(self, new SeamarkEntrySheet(entry))));
                }
            });
            m_entryCards.append(card);
            m_entryCardIds.append(entry.id);
            items->addWidget(card);
        }
    }

    const bool havePosition = m_position.latitude != 0.0 || m_position.longitude != 0.0;
    QList<NearbyLight> matching;
    if (havePosition) {
        // Lights are appended in the order of m_nearby, which the service delivers nearest first,
        // so the cards are sorted by distance too.
        for (const NearbyLight &light : m_nearby) {
            if (matchesIdentifiedLight(light, *identified)) {
                matching.append(light);
            }
        }
    }
    if (!matching.isEmpty()) {
        items->addSpacing(12);
        m_matchingHeading = lightIdentifierLabel("lightIdentifierMatchingHeading", texts.matchingLightsNearYou);
        m_matchingHeading->setStyleSheet(lightIdentifierCss(textStyleBodyBold()));
        m_matchingHeading->setContentsMargins(4, 0, 4, 0);
        items->addWidget(m_matchingHeading);
        for (const NearbyLight &light : matching) {
            auto *card = new NearbyLightCard(light, m_position, {.highlighted = true});
            m_matchingCards.append(card);
            items->addWidget(card);
        }
        QLabel *notice = makeLightsDataNotice();
        notice->setContentsMargins(8, 8, 8, 0);
        items->addWidget(notice);
    }
    items->addStretch(1);
    // Both ways of leaving this method after the teardown set m_result to the widget now in the
    // layout; otherwise the next call would delete a stale pointer.
    m_result = scroll;
    m_resultHost->addWidget(m_result, 1);
}

void LightCharacterIdentifier::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.identifyLightCharacter);
    m_resetButton->setToolTip(texts.reset);
    // Stands for the caption as well, since showCatalog creates both before it calls this method.
    // Texts inside the result area are not touched here; they are read anew by rebuildResult.
    if (m_instruction) {
        m_instruction->setText(texts.pressButtonRhythmLightHold);
        m_caption->setText(texts.pressedLightOn);
    }
}

void LightCharacterIdentifier::restyle()
{
    m_appBar->restyle();
    if (!m_catalogLoaded) {
        return;
    }
    m_instruction->setStyleSheet(lightIdentifierCss(textStyleBody()));
    m_caption->setStyleSheet(lightIdentifierCss(textStyleBody()));
    m_divider->setStyleSheet(
        QStringLiteral("QWidget#lightIdentifierDivider { background: %1; }").arg(referenceControlColor().name()));
    m_pressButton->update();
    // Result widgets take their fonts and sizes when they are created, so a changed style reaches
    // them only by building them again.
    rebuildResult();
}

void LightCharacterIdentifier::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page can be shown many times, so the flag that records the connection lives in the page
    // and is handed over at each show.
    followRebuilds(this, m_rebuildConnected, &LightCharacterIdentifier::restyle);
}

void LightCharacterIdentifier::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // Needed after retranslate because the hint, captions and headings of the result keep the
        // old language until they are rebuilt. The recorded presses are kept, so the same
        // character is identified again.
        rebuildResult();
    }
}

} // namespace velmar
