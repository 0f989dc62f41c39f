#include "home/home_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/loader_overlay.h"
#include "auth/account_settings_page.h"
#include "auth/auth_redirect.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{

HomeScreen::HomeScreen(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar())
    , m_body(new QWidget())
    , m_card(new QWidget())
    , m_caption(new QLabel())
    , m_name(new QLabel())
    , m_email(new QLabel())
{
    setObjectName(QStringLiteral("homeScreen"));
    // The redirect server answers e-mailed sign-in links; it never runs while a user works in the application.
    if (LocalHttpServer::isRunning()) {
        startDetached(LocalHttpServer::stopLocalRedirectServer());
    }

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_appBar->setBackVisible(false);
    // The account card lives in the settings screen's row; until that screen is reached from here, this
    // button opens it as a page of its own.
    m_accountButton = new QToolButton();
    m_accountButton->setObjectName(QStringLiteral("accountButton"));
    m_accountButton->setAutoRaise(true);
    m_accountButton->setCursor(Qt::PointingHandCursor);
    m_accountButton->setIconSize(QSize(26, 26));
    connect(m_accountButton, &QToolButton::clicked, this, [this] {
        startDetached([](QCoro::Task<QVariant> page) -> QCoro::Task<> {
            co_await std::move(page);
        }(pushPage(this, new AccountSettingsPage())));
    });
    m_appBar->setActions({m_accountButton});
    column->addWidget(m_appBar);
    column->addWidget(m_body, 1);

    m_body->setObjectName(QStringLiteral("homeBody"));
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(24, 32, 24, 24);
    auto *cardRow = new QHBoxLayout();
    cardRow->addStretch(1);
    cardRow->addWidget(m_card, 100);
    cardRow->addStretch(1);
    bodyLayout->addLayout(cardRow);
    bodyLayout->addStretch(1);

    m_card->setObjectName(QStringLiteral("homeUserCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setMinimumWidth(280);
    m_card->setMaximumWidth(520);
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(24, 20, 24, 20);
    cardLayout->setSpacing(4);
    m_caption->setObjectName(QStringLiteral("userCaption"));
    m_name->setObjectName(QStringLiteral("userName"));
    m_email->setObjectName(QStringLiteral("userEmail"));
    for (QLabel *label : {m_caption, m_name, m_email}) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        cardLayout->addWidget(label);
    }
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 50));
    m_card->setGraphicsEffect(shadow);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(new LoaderOverlayHost(content));

    const UserData &user = AppState::instance().user;
    m_name->setText(user.name.trimmed().isEmpty() ? user.email : user.name);
    m_email->setText(user.email);
    m_email->setVisible(!user.name.trimmed().isEmpty() && !user.email.isEmpty());
    restyle();
}

void HomeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_rebuildConnected) {
        return;
    }
    if (MainApp *root = findMainAppState(this)) {
        m_rebuildConnected = true;
        connect(root, &MainApp::rebuilt, this, &HomeScreen::restyle);
    }
}

QString HomeScreen::userNameText() const
{
    return m_name->text();
}

void HomeScreen::restyle()
{
    const AppState &state = AppState::instance();
    const AppColors &colors = state.colors;
    m_appBar->setTitle(state.texts.appTitle);
    m_appBar->restyle();
    const QColor onBar = colors.appBarForeground.isValid() ? colors.appBarForeground : QColor(Qt::white);
    m_accountButton->setIcon(materialIcon(u"account_circle", onBar, 26));
    m_accountButton->setToolTip(state.texts.user);
    m_accountButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; padding: 6px; }"
                       "QToolButton:hover, QToolButton:focus { background: %1; }")
            .arg(QColor(onBar.red(), onBar.green(), onBar.blue(), 40).name(QColor::HexArgb)));
    m_caption->setText(state.texts.user);
    const QColor text = colors.text.isValid() ? colors.text : QColor(Qt::black);
    const QColor muted(text.red(), text.green(), text.blue(), 170);
    m_body->setStyleSheet(QStringLiteral("QWidget#homeBody { background: %1; }")
                              .arg(colors.background.isValid() ? colors.background.name() : QStringLiteral("#dce0e8")));
    m_card->setStyleSheet(QStringLiteral("QWidget#homeUserCard { background: %1; border-radius: 16px; }")
                              .arg(colors.surface.isValid() ? colors.surface.name() : QStringLiteral("#ffffff")));
    m_caption->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 13px; font-weight: 600; }").arg(muted.name(QColor::HexArgb)));
    m_name->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 24px; font-weight: 700; }").arg(text.name(QColor::HexArgb)));
    m_email->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 14px; }").arg(muted.name(QColor::HexArgb)));
}

} // namespace velmar
