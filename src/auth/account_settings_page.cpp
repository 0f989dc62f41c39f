/*
 * Lays out the account settings as a page: an app bar with a help button on top, and below it the
 * settings card centred on a themed background. The constructor builds the widget tree once and
 * then fills in title and colours through the same two methods that later refresh them. A language
 * change renews the title, while showing the page hooks restyle up to rebuilds.
 */
#include "auth/account_settings_page.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "auth/account_settings_card.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// As wide as a card of the settings row on a large screen.
constexpr int kSettingsCardMaxWidth = 520;

} // namespace

AccountSettingsPage::AccountSettingsPage(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar())
    , m_body(new QWidget())
    , m_card(new AccountSettingsCard())
{
    setObjectName(QStringLiteral("accountSettingsPage"));
    auto *help = new HelpButton(HelpTopic::settingsUser);
    m_appBar->setActions({help});

    // restyle() selects the body by this name, so the two strings must stay equal or the
    // background is lost.
    m_body->setObjectName(QStringLiteral("accountBody"));
    auto *row = new QHBoxLayout(m_body);
    row->setContentsMargins(16, 16, 16, 16);
    row->addStretch(1);
    m_card->setMaximumWidth(kSettingsCardMaxWidth);
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 50));
    m_card->setGraphicsEffect(shadow);
    // The factor of 100 against 1 and 1 gives the card nearly all the width until its maximum
    // stops it; the stretches then share the rest. In a body 1000 wide, 968 remain inside the
    // margins, the card takes 520 and about 224 stay free on either side.
    row->addWidget(m_card, 100);
    row->addStretch(1);

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_body, 1);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(new LoaderOverlayHost(content));
    // Needed here because a LanguageChange event only arrives when the language switches later.
    retranslate();
    restyle();
}

void AccountSettingsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void AccountSettingsPage::retranslate()
{
    m_appBar->setTitle(AppState::instance().texts.settings);
}

void AccountSettingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &AccountSettingsPage::restyle);
}

void AccountSettingsPage::restyle()
{
    m_appBar->restyle();
    // The name selector keeps the background from cascading into the card and its inputs.
    m_body->setStyleSheet(QStringLiteral("QWidget#accountBody { background: %1; }").arg(themeBackgroundColor().name()));
}

} // namespace velmar
