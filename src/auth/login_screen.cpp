/*
 * Shows the sign-in page and runs both ways of signing in: online against the auth service,
 * followed by a fixed series of data loads, or offline against a locally kept snapshot. The work
 * is done in coroutines that can outlast the widget, so they hold a guarded pointer and test it
 * after waiting, before they touch members. A repeating connectivity probe sets the flag by which
 * the online or offline way is chosen, and its first result releases the automatic sign-in. State
 * flags reach the widgets through one refresh method, which has to be called after a flag changes.
 * Redirect notifiers open dialogs and the recovery page.
 */
#include "auth/login_screen.h"

#include "ai/ai_model.h"
#include "app/app_state.h"
#include "app/app_update_check.h"
#include "app/connectivity_probe.h"
#include "app/global_parameter.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/status_chips.h"
#include "auth/auth_redirect.h"
#include "auth/auth_session_watcher.h"
#include "auth/auth_supabase.h"
#include "auth/biometrics_auth.h"
#include "auth/change_password_screen.h"
#include "auth/offline_session.h"
#include "auth/password_recovery_screen.h"
#include "auth/register_screen.h"
#include "auth/secret_store_handle.h"
#include "backend/api_key.h"
#include "cruises/cruises_data.h"
#include "cruises/ship_data.h"
#include "home/home_screen.h"
#include "l10n/language_selector.h"
#include "map/tile_layers.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/icon_font.h"
#include "ships_cash/currency_exchange_rate.h"
#include "utils/color_utils.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kCardMaxWidth = 440;
// A tick that comes while the previous probe is still running is skipped by checkConnectivity().
constexpr auto kProbeInterval = std::chrono::seconds(5);

QString css(const QColor &color)
{
    // The alpha value is written first, as "#AARRGGBB", which is how Qt style sheets read eight
    // digits; this keeps translucent hover colours translucent.
    return color.name(QColor::HexArgb);
}

// The page's background: the brand's sailing picture scaled to cover the area, or, where the brand has
// none, a sea-coloured gradient with a few soft swells.
class LoginBackdrop : public QWidget
{
public:
    // Loads the picture once. Without a brand folder or file the image stays null, and
    // paintEvent() takes the gradient instead.
    explicit LoginBackdrop(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("loginBackdrop"));
        const AppState &state = AppState::instance();
        if (state.brandAssetFolder) {
            const QString path = state.brandAssetFolder->resourcePath(QStringLiteral("/images/sailing_ship.png"));
            if (QFile::exists(path)) {
                m_picture = QImage(path);
            }
        }
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Q_UNUSED(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_picture.isNull()) {
            // Scales until both sides are covered and centres the overhang. A 400x200 picture in
            // an 800x600 area becomes 1200x600 and is drawn from x = -200, so 200 pixels are cut
            // off on each side.
            const QSize scaled = m_picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            const QRect target(
                (width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
            painter.drawImage(target, m_picture);
            return;
        }
        const AppColors &colors = AppState::instance().colors;
        const bool dark = colors.brightness == Brightness::dark;
        const QColor deep = colorOr(colors.primary, 0xFF1A2E52);
        const QColor light = dark ? deep.lighter(160) : QColor(0xFF3E6A9E);
        QLinearGradient sky(0, 0, width() * 0.35, height());
        sky.setColorAt(0.0, light);
        sky.setColorAt(1.0, deep);
        painter.fillRect(rect(), sky);
        // Three swells across the lower half, each a little lighter than the water below it.
        const double w = width();
        const double h = height();
        for (int i = 0; i < 3; ++i) {
            // The three crests start at 58, 71 and 84 percent of the height, with an amplitude of
            // 3.5 percent, so the curves stay apart from each other.
            const double base = h * (0.58 + 0.13 * i);
            const double amplitude = h * 0.035;
            QPainterPath swell;
            swell.moveTo(0, base);
            swell.cubicTo(w * 0.25, base - amplitude, w * 0.5, base + amplitude, w * 0.75, base - amplitude * 0.4);
            swell.cubicTo(w * 0.87, base - amplitude, w * 0.95, base, w, base - amplitude * 0.2);
            // The outline runs down to both bottom corners, so each swell fills everything below
            // its crest and the translucent layers add up towards the bottom.
            swell.lineTo(w, h);
            swell.lineTo(0, h);
            swell.closeSubpath();
            // The alpha value grows with each swell: 8, 12, 16 in dark mode and 14, 20, 26 in
            // light mode.
            painter.fillPath(swell, QColor(255, 255, 255, dark ? 8 + 4 * i : 14 + 6 * i));
        }
    }

private:
    QImage m_picture;
};

// The icon of the Login button: the sign-in arrow, followed by a fingerprint while a biometric
// confirmation is offered.
QIcon loginIcon(bool withFingerprint, const QColor &color)
{
    const int size = 20;
    const int gap = 4;
    // Drawn at double resolution for sharp edges on dense displays. With the fingerprint the
    // pixmap has (2 * 20 + 4) * 2 = 88 by 40 device pixels and appears as 44 by 20.
    QPixmap pixmap((withFingerprint ? 2 * size + gap : size) * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.drawPixmap(0, 0, mdiPixmap(u"login", color, size));
    if (withFingerprint) {
        painter.drawPixmap(size + gap, 0, mdiPixmap(u"fingerprint", color, size));
    }
    // Painting has to be finished before the icon takes over the pixmap.
    painter.end();
    return QIcon(pixmap);
}

// Takes the address by value, because the task runs detached and the caller's string may be gone
// when it resumes. The in-memory value is set before the write, so it is current at once.
QCoro::Task<> storeLastSignedInEmail(QString email)
{
    AppState &state = AppState::instance();
    state.userLastLoggedIn = email;
    const QString key = QStringLiteral("userLastLoggedIn");
    auto write = state.preferences().setString(key, email);
    // The outcome of the write is only passed on as a possible warning; a failed write does not
    // stop the sign-in.
    warnUnlessSettingWritten(state.logger(), co_await std::move(write), key);
}

QCoro::Task<> startRedirectServer()
{
    co_await LocalHttpServer::startLocalRedirectServer();
}

} // namespace

// One set of hooks for the whole process. The probe hook replaces the real connectivity test, and
// the step hook observes the order of the loads after a sign-in.
LoginScreen::Hooks &LoginScreen::hooks()
{
    static Hooks instance;
    return instance;
}

// Hands page creation over as factories, one for this page and one for the home page. It has to
// run before the session watcher or the change-password page needs them.
void LoginScreen::install()
{
    AuthSessionWatcher::loginPageFactory = [] {
        return new LoginScreen();
    };
    ChangePasswordScreen::homePageFactory = [] {
        return new HomeScreen();
    };
}

LoginScreen::LoginScreen(QWidget *parent)
    : QWidget(parent)
    , m_firstProbe(std::make_shared<Completion<bool>>())
{
    // The widgets have to exist before the lines below fill, connect and focus them.
    setObjectName(QStringLiteral("loginScreen"));
    buildUi();

    AppState &state = AppState::instance();
    // Set before textChanged is connected, so the prefilled address causes no extra snapshot
    // check; the explicit call further down covers it.
    m_email->setText(state.userLastLoggedIn);
    // The cursor starts where typing is needed: the password when the address is known.
    setFocusProxy(state.userLastLoggedIn.isEmpty() ? m_email->editor() : m_password->editor());
    // Arriving at the sign-in page ends offline mode; only a confirmed offline sign-in leads back
    // to it.
    state.offlineMode = false;

    // Probes at once, as the timer fires for the first time only after a full interval.
    startDetached(checkConnectivity());
    m_connectivityTimer.setInterval(kProbeInterval);
    connect(&m_connectivityTimer, &QTimer::timeout, this, [this] {
        startDetached(checkConnectivity());
    });
    m_connectivityTimer.start();

    startDetached(checkOfflineSnapshot());
    connect(m_email, &AppTextFormField::textChanged, this, [this] {
        startDetached(checkOfflineSnapshot());
    });

    // Waits inside for the first result of the probe started above, so it may be started before
    // that result is known.
    startDetached(autoLogin());

    AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
    // The notifiers outlive this page; with the page as receiver, Qt drops the connections when
    // the page is destroyed.
    connect(&notifiers.passwordResetMode, &ValueNotifierSignals::changed, this, &LoginScreen::passwordResetModeChanged);
    ensureRedirectServer();
    // A reset code that arrives while this page stands, or that arrived before it (also in an earlier run,
    // whose verifier the sign-in store kept), is redeemed.
    watchResetCode();
    connect(&notifiers.resetLinkInvalid, &ValueNotifierSignals::changed, this, &LoginScreen::resetLinkInvalidChanged);
    rebuild();
}

LoginScreen::~LoginScreen()
{
    m_connectivityTimer.stop();
    // An automatic sign-in still waiting for the first probe wakes up, finds the page gone and ends.
    m_firstProbe->complete(false);
}

// Creates the widgets without parents where a layout or container adopts them afterwards. The
// order matters in two places: the eye button must exist before the password field that embeds it,
// and the tab chain is completed after everything shares one window.
void LoginScreen::buildUi()
{
    m_appBar = new AppBar();
    m_appBar->setObjectName(QStringLiteral("loginAppBar"));
    m_appBar->setBackVisible(false);
    m_statusChip = new ConnectionStatusChip(m_isOnline);
    m_helpButton = new HelpButton(HelpTopic::login);
    auto *chipSlot = new QWidget();
    auto *chipRow = new QHBoxLayout(chipSlot);
    chipRow->setContentsMargins(0, 0, 8, 0);
    chipRow->addWidget(m_statusChip, 0, Qt::AlignVCenter);
    m_appBar->setActions({chipSlot, m_helpButton});

    auto *backdrop = new LoginBackdrop();
    m_scroll = new QScrollArea(backdrop);
    m_scroll->setObjectName(QStringLiteral("loginScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selector names the stage widget's object name, so both have to change together. Without
    // the transparency the scroll area would hide the backdrop.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget#loginStage "
                                           "{ background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    // The form's controls are the stops of Tab (each scrolled into view when reached), not the area.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto *backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);
    backdropLayout->addWidget(m_scroll);

    auto *stage = new QWidget();
    stage->setObjectName(QStringLiteral("loginStage"));
    stage->setAutoFillBackground(false);
    auto *stageColumn = new QVBoxLayout(stage);
    stageColumn->setContentsMargins(16, 24, 16, 24);
    stageColumn->addStretch(1);
    auto *stageRow = new QHBoxLayout();
    stageRow->addStretch(1);
    m_card = new QWidget();
    m_card->setObjectName(QStringLiteral("loginCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setMaximumWidth(kCardMaxWidth);
    m_card->setMinimumWidth(280);
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A stretch of 100 against 1 on either side gives the card nearly the whole width until it
    // reaches its maximum of 440; from then on the two outer stretches share the rest and centre
    // it.
    stageRow->addWidget(m_card, 100);
    stageRow->addStretch(1);
    stageColumn->addLayout(stageRow);
    stageColumn->addStretch(1);
    m_scroll->setWidget(stage);

    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    // The card takes ownership of the effect.
    m_card->setGraphicsEffect(shadow);

    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(28, 24, 28, 20);
    card->setSpacing(14);

    m_logo = new QLabel();
    m_logo->setObjectName(QStringLiteral("loginLogo"));
    m_logo->setAlignment(Qt::AlignCenter);
    const auto &logo = AppState::instance().logoImage;
    if (logo && !logo->isNull()) {
        // Scaled to 144 pixels and marked as double density, so the logo appears 72 units high.
        QPixmap pixmap = QPixmap::fromImage(*logo).scaledToHeight(144, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(2.0);
        m_logo->setPixmap(pixmap);
    } else {
        m_logo->hide();
    }
    card->addWidget(m_logo);

    m_languageSelector = new LanguageSelector();
    card->addWidget(m_languageSelector);

    AppTextFormFieldOptions email;
    email.label = AppState::instance().texts.emailOrUserName;
    email.keyboardKind = KeyboardKind::emailAddress;
    email.maxLines = 1;
    email.icon = InputIcon{QStringLiteral("emailOutline"), InputIcon::Font::mdi};
    email.showIcon = true;
    // Enter in the address moves on to the password; only the password's Enter signs in.
    email.onSubmitted = [this](const QString &) {
        m_password->editor()->setFocus(Qt::TabFocusReason);
    };
    m_email = new AppTextFormField(email);
    m_email->setObjectName(QStringLiteral("emailField"));
    card->addWidget(m_email);

    // Handed to the password field as its suffix further down; the icon itself is set in
    // rebuild(), as it depends on whether the password is hidden.
    m_eye = new QToolButton();
    m_eye->setObjectName(QStringLiteral("eyeButton"));
    m_eye->setAutoRaise(true);
    m_eye->setFixedSize(36, 36);
    m_eye->setIconSize(QSize(22, 22));
    m_eye->setCursor(Qt::PointingHandCursor);
    connect(m_eye, &QToolButton::clicked, this, &LoginScreen::toggleObscurePassword);

    AppTextFormFieldOptions password;
    password.label = AppState::instance().texts.password;
    password.obscure = true;
    password.maxLines = 1;
    password.icon = InputIcon{QStringLiteral("lockOutline"), InputIcon::Font::mdi};
    password.showIcon = true;
    password.suffix = m_eye;
    password.onSubmitted = [this](const QString &) {
        startDetached(login());
    };
    m_password = new AppTextFormField(password);
    m_password->setObjectName(QStringLiteral("passwordField"));
    card->addWidget(m_password);

    card->addSpacing(4);
    m_loginButton = new QPushButton();
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setCursor(Qt::PointingHandCursor);
    m_loginButton->setMinimumHeight(48);
    m_loginButton->setIconSize(QSize(20, 20));
    connect(m_loginButton, &QPushButton::clicked, this, [this] {
        startDetached(login());
    });
    card->addWidget(m_loginButton);

    m_offlineButton = new QPushButton();
    m_offlineButton->setObjectName(QStringLiteral("offlineButton"));
    m_offlineButton->setFlat(true);
    m_offlineButton->setCursor(Qt::PointingHandCursor);
    connect(m_offlineButton, &QPushButton::clicked, this, [this] {
        // The values travel as parameters, not as captures. Parameters are copied into the
        // coroutine's frame, while the captures of this temporary lambda would be gone when the
        // task resumes.
        startDetached([](QPointer<LoginScreen> self, QString email, QString password) -> QCoro::Task<> {
            auto signIn = self->loginOffline(email, password);
            co_await std::move(signIn);
            // A successful offline sign-in has replaced the page by now, so the refresh applies to
            // attempts that were declined or failed.
            if (self && self->isShown()) {
                self->rebuild();
            }
        }(this, m_email->text().trimmed(), m_password->text().trimmed()));
    });
    card->addWidget(m_offlineButton);

    auto *links = new QHBoxLayout();
    links->setSpacing(8);
    m_recoveryButton = new QPushButton();
    m_recoveryButton->setObjectName(QStringLiteral("passwordRecoveryButton"));
    m_registerButton = new QPushButton();
    m_registerButton->setObjectName(QStringLiteral("registerButton"));
    for (QPushButton *button : {m_recoveryButton, m_registerButton}) {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setIconSize(QSize(18, 18));
        links->addWidget(button, 1);
    }
    connect(m_recoveryButton, &QPushButton::clicked, this, &LoginScreen::openPasswordRecovery);
    connect(m_registerButton, &QPushButton::clicked, this, &LoginScreen::openRegistration);
    card->addLayout(links);

    // Tab follows the form as it is filled in; the language comes last, then the app bar's help (below).
    setTabOrder(m_email->editor(), m_password->editor());
    setTabOrder(m_password->editor(), m_eye);
    setTabOrder(m_eye, m_loginButton);
    setTabOrder(m_loginButton, m_offlineButton);
    setTabOrder(m_offlineButton, m_recoveryButton);
    setTabOrder(m_recoveryButton, m_registerButton);
    setTabOrder(m_registerButton, m_languageSelector->dropdown());

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(backdrop, 1);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    // The host wraps the app bar together with the form, so what it overlays covers both.
    page->addWidget(new LoaderOverlayHost(content));
    // Only now do the app bar and the form share a window, which tab orders need.
    setTabOrder(m_languageSelector->dropdown(), m_helpButton);

    // Texts and colours are applied last, when all the widgets they touch exist; restyle() ends
    // with rebuild(), which completes the initial state.
    retranslate();
    restyle();
}

// Sets the texts again from the current language, both on building the page and on a language
// change. What the user has typed is not touched.
void LoginScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.login);
    m_email->setLabel(texts.emailOrUserName);
    m_password->setLabel(texts.password);
    m_loginButton->setText(texts.login);
    m_offlineButton->setText(texts.logOfflineMode);
    m_recoveryButton->setText(texts.passwordQuestion);
    m_registerButton->setText(texts.registerButton);
    m_eye->setToolTip(texts.password);
}

// Derives the colours from the app state anew, so it can run again after a change of theme or
// brand. It finishes with rebuild(), because the icons set there are painted in the text colour.
void LoginScreen::restyle()
{
    const AppColors &colors = AppState::instance().colors;
    const bool dark = colors.brightness == Brightness::dark;
    const QColor surface = themeSurfaceColor();
    const QColor text = themeTextColor();
    const QColor primary = colorOr(colors.primary, 0xFF1A2E52);
    // The filled button needs contrast on the dark card as well.
    const QColor buttonFill = dark ? QColor(0xFF4F7CC0) : primary;
    const TextStyle linkStyle = smallBoldTextStyle();
    // The link buttons sit on the card, not on the brand colour: they take the brand colour in light mode
    // and the text colour in dark mode.
    const QColor link = dark ? colorOr(colors.text, 0xFFE6EAF2) : primary;
    // The text colour with an alpha of 20 out of 255, about 8 percent, which darkens a light card
    // and lightens a dark one.
    const QColor hover(text.red(), text.green(), text.blue(), 20);

    m_appBar->restyle();
    // The selector by object name confines the background to the card; a rule for plain QWidget
    // would reach its children as well.
    m_card->setStyleSheet(
        QStringLiteral("QWidget#loginCard { background: %1; border-radius: 20px; }").arg(css(surface)));
    m_loginButton->setStyleSheet(
        QStringLiteral("QPushButton#loginButton { background: %1; color: white; border: none; border-radius: 12px;"
                       " font-size: 15px; font-weight: 700; padding: 10px 20px; }"
                       "QPushButton#loginButton:hover { background: %2; }"
                       "QPushButton#loginButton:pressed { background: %3; }"
                       "QPushButton#loginButton:focus { border: 2px solid %4; }")
            .arg(css(buttonFill), css(buttonFill.lighter(115)), css(buttonFill.darker(115)), css(QColor(0xFFFFC107))));
    // Chained arg() calls fill the lowest remaining marker each time, so their order must follow
    // the numbers. A size of 13 is written as "13.0".
    const QString flat =
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 10px;"
                       " font-size: %2px; font-weight: %3; padding: 8px 10px; }"
                       "QPushButton:hover, QPushButton:focus { background: %4; }")
            .arg(css(link))
            .arg(linkStyle.size, 0, 'f', 1)
            .arg(linkStyle.weight)
            .arg(css(hover));
    for (QPushButton *button : {m_offlineButton, m_recoveryButton, m_registerButton}) {
        button->setStyleSheet(flat);
    }
    // The colour is painted into the icons, so a change of theme needs new ones; a style sheet
    // would not recolour them.
    m_recoveryButton->setIcon(mdiIcon(u"lockQuestion", link, 18));
    m_registerButton->setIcon(mdiIcon(u"accountPlusOutline", link, 18));
    m_offlineButton->setIcon(mdiIcon(u"wifiOff", link, 18));
    m_eye->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 18px; background: transparent; }"
                                        "QToolButton:hover, QToolButton:focus { background: %1; }")
                             .arg(css(hover)));
    m_languageSelector->refresh();
    m_email->restyle();
    m_password->restyle();
    rebuild();
}

// Carries the state flags over to the widgets. It only reads the flags, so calling it more often
// than needed changes nothing.
void LoginScreen::rebuild()
{
    m_statusChip->setOnline(m_isOnline);
    m_loginButton->setIcon(loginIcon(m_useBiometrics, QColor(Qt::white)));
    // 44 is the width of the two-part icon from loginIcon(), 20 + 4 + 20. At a width of 20 the
    // pair would be shrunk to fit.
    m_loginButton->setIconSize(QSize(m_useBiometrics ? 44 : 20, 20));
    m_offlineButton->setVisible(m_offlineDataAvailable);
    const QColor text = themeTextColor();
    m_eye->setIcon(mdiIcon(m_obscurePassword ? u"eyeOutline" : u"eyeOffOutline", text, 22));
    m_password->lineEdit()->setEchoMode(m_obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
}

// Can run many times during the page's life; the flag lets the work after the first frame happen
// once.
void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
    if (!m_shownOnce) {
        m_shownOnce = true;
        // The zero timer returns to the event loop first, so that no dialog opens in the middle of
        // the show event, and it lapses if the page is destroyed before.
        QTimer::singleShot(0, this, &LoginScreen::afterFirstFrame);
    }
}

void LoginScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Tells whether the page is still part of the navigation, not whether it is visible: a page
// covered by another one counts as shown. Without a navigator around it, the page stands alone and
// the answer is true.
bool LoginScreen::isShown() const
{
    const Navigator *navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return true;
    }
    const QWidget *page = Navigator::pageOf(this);
    return page != nullptr && navigator->indexOf(const_cast<QWidget *>(page)) >= 0;
}

// Takes ownership of the next page: it goes to the navigator or, when there is none, is deleted.
// Callers make this their last step, because the old page leaves the navigator here.
void LoginScreen::replaceWith(QWidget *next)
{
    Navigator *navigator = Navigator::of(this);
    if (navigator == nullptr) {
        navigator = Navigator::current();
    }
    if (navigator == nullptr) {
        delete next;
        return;
    }
    // Looked up before the push, and removed after it, so the navigator is not empty in between.
    QWidget *page = Navigator::pageOf(this);
    navigator->push(next, Navigator::Transition::scale);
    if (page != nullptr) {
        navigator->remove(page);
    }
}

void LoginScreen::toggleObscurePassword()
{
    m_obscurePassword = !m_obscurePassword;
    rebuild();
}

void LoginScreen::afterFirstFrame()
{
    if (!isShown()) {
        // Returning here leaves the pending notices set, so that a later sign-in page can still
        // show them.
        return;
    }
    AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
    if (notifiers.emailChangePending.value()) {
        // Cleared before the dialog opens, so the notice appears once even if another sign-in page
        // is created meanwhile.
        notifiers.emailChangePending.setValue(false);
        const AppTexts &texts = AppState::instance().texts;
        startDetached(showInfoDialog(this, texts.shortlyReceiveConfirmationEmails, texts.confirmationEmailsSent));
    }
    // A reset link that failed while no sign-in page was open is reported now.
    resetLinkInvalidChanged();
}

// Runs both on the notifier's signal and after the first frame, which covers links that failed
// before this page existed.
void LoginScreen::resetLinkInvalidChanged()
{
    AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
    if (!notifiers.resetLinkInvalid.value() || !isShown()) {
        return;
    }
    // Clearing the flag can signal a change and enter this method again; that inner call sees
    // false and returns at once.
    notifiers.resetLinkInvalid.setValue(false);
    const AppTexts &texts = AppState::instance().texts;
    startDetached(showInfoDialog(this, texts.passwordLinkExpiredAlreadyUsed, texts.linkInvalid));
}

void LoginScreen::openPage(QWidget *page)
{
    // Waits for the pushed page and drops its result, turning the task with a value into one
    // without. The task is passed as a parameter so that it lives in the coroutine's frame.
    startDetached([](QCoro::Task<QVariant> push) -> QCoro::Task<> {
        co_await std::move(push);
    }(pushPage(this, page)));
}

void LoginScreen::openRegistration()
{
    // The redirect server has to listen before a confirmation link can be opened in the browser.
    ensureRedirectServer();
    // Tested before the page is created, so no unused page is left without an owner.
    if (isShown()) {
        auto *page = new RegisterScreen();
        connect(page, &RegisterScreen::registered, this, &LoginScreen::showRegisteredAccount);
        openPage(page);
    }
}

// Prepares the form for the account just created: address filled in, password empty and hidden,
// cursor on the password. Changing the address also starts a new snapshot check through
// textChanged.
void LoginScreen::showRegisteredAccount(const QString &email)
{
    // The stored password belongs to the last signed-in user; it is never offered for another address.
    if (email.compare(AppState::instance().userLastLoggedIn.trimmed(), Qt::CaseInsensitive) != 0) {
        forgetStoredPassword();
    }
    m_email->setText(email);
    m_password->setText(QString());
    m_obscurePassword = true;
    rebuild();
    setFocusProxy(m_password->editor());
}

void LoginScreen::openPasswordRecovery()
{
    ensureRedirectServer();
    // The address typed so far is handed over, so the user does not have to enter it again.
    openPage(new PasswordRecoveryScreen(m_email->text().trimmed()));
}

void LoginScreen::passwordResetModeChanged()
{
    // The signal reports changes in both directions; only the switch to reset mode opens a page.
    if (!authRedirectNotifiers().passwordResetMode.value() || !isShown()) {
        return;
    }
    // A recovery page that is open already switches to its reset mode by itself.
    if (const Navigator *navigator = Navigator::of(this)) {
        // The whole stack is searched, because the recovery page may lie beneath another one.
        for (int index = 0; index < navigator->depth(); ++index) {
            if (qobject_cast<PasswordRecoveryScreen *>(navigator->widget(index)) != nullptr) {
                return;
            }
        }
    }
    openPage(new PasswordRecoveryScreen());
}

// Can be called repeatedly: a running server is left alone, and after a failed start the next call
// tries again. That is why the pages depending on links call it once more before they open.
void LoginScreen::ensureRedirectServer()
{
    if (!LocalHttpServer::isRunning()) {
        startDetached(startRedirectServer());
    }
}

// Reports the name of a step just before it begins; without an observer it does nothing.
void LoginScreen::step(const QString &name)
{
    if (const auto &observer = hooks().onStep) {
        observer(name);
    }
}

// Having a stored password is not enough: either automatic sign-in or a biometric confirmation
// must allow its use. With both off, an empty password field leads to a notice instead of a
// sign-in.
bool LoginScreen::storedPasswordUsable() const
{
    return m_storedPassword.has_value() && !m_storedPassword->isEmpty() && (m_automaticLogin || m_useBiometrics);
}

// Clears only the copy in memory. The entry in the secret store is removed separately, in login(),
// after a rejection.
void LoginScreen::forgetStoredPassword()
{
    m_storedPassword.reset();
    m_useBiometrics = false;
}

// Runs one probe and publishes the result to the page. It is started by the timer, by the
// constructor and after a sign-in that could not reach the service.
QCoro::Task<> LoginScreen::checkConnectivity()
{
    QPointer<LoginScreen> self(this);
    // Prevents overlapping probes, whose results could arrive in the wrong order.
    if (m_probeRunning) {
        co_return;
    }
    m_probeRunning = true;
    // A copy, so the callable stays alive during the wait even if the hook is replaced meanwhile.
    std::function<QCoro::Task<bool>()> probe = hooks().probe;
    if (!probe) {
        probe = [] {
            return probeInternetConnection();
        };
    }
    bool online = false;
    try {
        online = co_await probe();
    } catch (...) {
        // A probe that throws counts as offline.
        online = false;
    }
    if (!self) {
        co_return;
    }
    m_probeRunning = false;
    const bool changed = online != m_isOnline;
    // Set before the completion is signalled, because the automatic sign-in released by it reads
    // this flag in login().
    m_isOnline = online;
    m_firstProbe->complete(online);
    if (changed && isShown()) {
        rebuild();
    }
}

// Decides whether the offline button is offered for the address in the field; an empty address has
// no snapshot and hides it.
QCoro::Task<> LoginScreen::checkOfflineSnapshot()
{
    QPointer<LoginScreen> self(this);
    // Each call takes a new number. If check 4 answers after check 5 has begun, 4 no longer equals
    // the member and its answer is dropped. The task in the inner block has the same name but ends
    // with that block.
    const int check = ++m_snapshotCheck;
    const QString email = m_email->text().trimmed();
    bool available = false;
    if (!email.isEmpty()) {
        auto check = OfflineSession::hasSnapshotFor(email);
        available = co_await std::move(check);
    }
    // An answer for an address that has been typed over since is dropped.
    if (!self || check != m_snapshotCheck || !isShown()) {
        co_return;
    }
    if (available != m_offlineDataAvailable) {
        m_offlineDataAvailable = available;
        rebuild();
    }
}

// Signs in with the typed password or, if none was typed, with the stored one where that is
// permitted. Offline it hands over to loginOffline(); online it continues with afterLogin() once
// the service has accepted the credentials.
QCoro::Task<> LoginScreen::login()
{
    QPointer<LoginScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QString password = m_password->text().trimmed();
    const QString email = m_email->text().trimmed();
    const bool typed = !password.isEmpty();
    if (typed) {
        // A typed password replaces the stored one once the auth service has accepted it; it is not deleted
        // beforehand, so that a sign-in that never reaches the service keeps it.
        m_useBiometrics = false;
    }
    // Relies on the latest finished probe, so right after a change of connection it can still take
    // the other way. An online attempt then ends as unreachable, and a new probe is started.
    if (!m_isOnline) {
        auto offline = loginOffline(email, password);
        co_await std::move(offline);
        if (self && isShown()) {
            rebuild();
        }
        co_return;
    }

    QString sendPassword = password;
    bool withBiometrics = false;
    if (!typed && storedPasswordUsable()) {
        sendPassword = *m_storedPassword;
        // A confirmation is asked for only when the stored password is used; someone who has typed
        // the password needs none.
        withBiometrics = m_useBiometrics;
    }
    if (sendPassword.isEmpty()) {
        // Nothing to send: without automatic sign-in (or a biometric confirmation) the stored password stays
        // unused and the user has to type one.
        auto notice = showInfoDialog(this, texts.somethingWentWrongWhileLogging, texts.errorInLoginProcess);
        co_await std::move(notice);
        co_return;
    }

    // Lets autoLogin() see that a sign-in is under way, so it does not begin a second one. It is a
    // counter because several attempts can overlap.
    ++m_signInsRunning;
    const QPointer<QWidget> context(this);
    auto signIn = AuthSupabase::signIn(withBiometrics, context, email, sendPassword);
    const SignInResult result = co_await std::move(signIn);
    // afterLogin() reads the language and the duty to change the password from this user, so it
    // has to be in place before that.
    AppState::instance().user = result.user;
    if (self) {
        --m_signInsRunning;
    }
    if (!result.succeeded()) {
        // Only a rejection proves the credentials wrong. The stored password is then removed, or
        // the next start would send it again; other failures keep it.
        if (result.failure == SignInFailure::rejected) {
            // The stored entry goes even when the page has been closed meanwhile; just the copy in
            // memory needs the page.
            auto removal = secretStore().remove(secretKeys::storedPassword);
            (void)co_await std::move(removal);
            if (self) {
                forgetStoredPassword();
            }
        }
        if (!self || !isShown()) {
            co_return;
        }
        const AppTexts &current = AppState::instance().texts;
        const bool unreachable = result.failure == SignInFailure::unreachable;
        if (unreachable) {
            // Nothing is known about the credentials: the stored password stays, and the badge is brought up
            // to date.
            startDetached(checkConnectivity());
        }
        auto notice =
            unreachable ? showInfoDialog(this, current.serverNotReachableCheckConnection, current.noInternetConnection)
                        : showInfoDialog(this, current.somethingWentWrongWhileLogging, current.errorInLoginProcess);
        co_await std::move(notice);
        if (self && isShown()) {
            rebuild();
        }
        co_return;
    }

    if (!self) {
        co_return;
    }
    auto sequence = afterLogin(sendPassword);
    co_await std::move(sequence);
    // After a complete sign-in another page has taken over and nothing is refreshed; this serves a
    // sequence that ended early.
    if (self && isShown()) {
        rebuild();
    }
}

// Loads what the app needs after an accepted sign-in, step by step, and then leaves for the next
// page. If the page is destroyed during a wait, the sequence ends there and the later steps do not
// run.
QCoro::Task<> LoginScreen::afterLogin(QString password)
{
    QPointer<LoginScreen> self(this);
    const QPointer<QWidget> context(this);
    AppState &state = AppState::instance();
    // Read at the start, so an edit in the field during the loads does not change the address
    // under which the snapshot is kept.
    const QString email = m_email->text().trimmed();

    // Every awaited call stands in its own statement: g++ 12 mishandles temporaries inside a co_await
    // expression.
    step(QStringLiteral("userLastLoggedIn"));
    // Not waited for: the loads need not wait for this setting to be written.
    startDetached(storeLastSignedInEmail(email));
    if (!isShown()) {
        co_return;
    }
    step(QStringLiteral("apiKeysLoad"));
    auto apiKeys = ApiKey::apiKeysLoad(context);
    (void)co_await std::move(apiKeys);
    if (!self) {
        co_return;
    }
    step(QStringLiteral("baseMapInit"));
    TileLayers::baseMapInit();
    // Only this load is skipped when the page has left the navigation; the language and the
    // parameters still follow before the next such test ends the sequence.
    if (isShown()) {
        step(QStringLiteral("aiModelsLoad"));
        auto aiModels = AiModel::aiModelsLoad(context);
        co_await std::move(aiModels);
        if (!self) {
            co_return;
        }
    }
    step(QStringLiteral("setLanguage"));
    // Runs alongside the following loads; the locale below is set without waiting for it.
    startDetached(state.texts.setLanguage(state.user.language));
    MainApp *root = findMainAppState(this);
    // The locale is set only when it differs, which spares the widgets a needless language change.
    // The main app may be absent, for example when the page stands alone.
    if (root != nullptr && root->appLocale() != localeOfLanguage(state.user.language)) {
        root->setLocale(localeOfLanguage(state.user.language));
    }
    step(QStringLiteral("globalParametersLoad"));
    auto parameters = GlobalParameter::globalParametersLoad(context);
    (void)co_await std::move(parameters);
    if (!self || !isShown()) {
        co_return;
    }
    step(QStringLiteral("appUpdateCheck"));
    auto versionCheck = AppUpdateCheck::run(this);
    co_await std::move(versionCheck);
    if (!self) {
        co_return;
    }
    step(QStringLiteral("shipDataLoad"));
    auto ships = ShipData::shipDataLoad(context);
    co_await std::move(ships);
    if (!self) {
        co_return;
    }
    step(QStringLiteral("cruisesDataLoad"));
    auto cruises = CruisesData::cruisesDataLoad(context);
    co_await std::move(cruises);
    if (!self) {
        co_return;
    }
    step(QStringLiteral("currencyExchangeRatesLoad"));
    auto rates = CurrencyExchangeRate::currencyExchangeRatesLoad(context);
    co_await std::move(rates);
    if (!self) {
        co_return;
    }
    // The snapshot needs the password so that a later offline sign-in can verify it. It is written
    // after the loads, so a sequence that ended early leaves the previous snapshot untouched.
    if (!password.isEmpty()) {
        step(QStringLiteral("persistSnapshot"));
        auto snapshot = OfflineSession::persistSnapshot(email, password);
        (void)co_await std::move(snapshot);
        if (!self) {
            co_return;
        }
    }
    // Without this test a page that was closed during the loads would still bring up its
    // successor.
    if (!isShown()) {
        co_return;
    }
    // A required password change comes before the home page, which the change-password page can
    // then create through the factory set in install().
    if (state.user.mustChangePassword) {
        replaceWith(new ChangePasswordScreen());
    } else {
        replaceWith(new HomeScreen());
    }
}

// Signs in against the local snapshot, in this order: find a password, find a snapshot for the
// address, verify the password, ask the user, restore the data. Each failed check ends with a
// notice, and the app data is replaced only after the user has agreed.
QCoro::Task<> LoginScreen::loginOffline(QString email, QString password)
{
    QPointer<LoginScreen> self(this);
    AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    // A typed password has priority; the stored one is considered only when the field was empty.
    if (password.isEmpty() && storedPasswordUsable()) {
        if (m_useBiometrics) {
            // A declined confirmation leaves the password empty, so the attempt ends in the notice
            // below.
            const bool confirmed = co_await BiometricsAuth::authenticateWithBiometrics();
            if (!self) {
                co_return;
            }
            // Tested again after the wait, because the stored password can have been forgotten
            // while the prompt was open.
            if (confirmed && m_storedPassword) {
                password = *m_storedPassword;
            }
        } else {
            password = *m_storedPassword;
        }
    }
    if (email.isEmpty() || password.isEmpty()) {
        auto notice = showInfoDialog(this, texts.somethingWentWrongWhileLogging, texts.errorInLoginProcess);
        co_await std::move(notice);
        co_return;
    }
    // Checked before the password, so that an address without offline data gets its own message
    // instead of a general sign-in error.
    auto snapshotCheck = OfflineSession::hasSnapshotFor(email);
    if (!co_await std::move(snapshotCheck)) {
        if (self && isShown()) {
            auto notice = showInfoDialog(this, texts.noOfflineDataAvailableEmail, texts.noInternetConnection);
            co_await std::move(notice);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    auto passwordCheck = OfflineSession::verifyPassword(email, password);
    if (!co_await std::move(passwordCheck)) {
        if (self && isShown()) {
            auto notice = showInfoDialog(this, texts.somethingWentWrongWhileLogging, texts.errorInLoginProcess);
            co_await std::move(notice);
        }
        co_return;
    }
    if (!self || !isShown()) {
        co_return;
    }
    auto question = showConfirmDialog(
        texts.close, texts.enableOfflineMode, texts.switchOfflineModeOnlyNavigation, this, texts.noInternetConnection);
    const bool confirmed = co_await std::move(question);
    // Declining ends the attempt without a further message, and nothing has been restored yet.
    if (!confirmed || !self) {
        co_return;
    }
    if (!co_await OfflineSession::restoreInto()) {
        if (self && isShown()) {
            auto notice = showInfoDialog(this, texts.offlineDataCouldNotRestored, texts.errorInLoginProcess);
            co_await std::move(notice);
        }
        co_return;
    }
    // Must follow the restore, as the language is taken from the restored user.
    startDetached(state.texts.setLanguage(state.user.language));
    startDetached(storeLastSignedInEmail(email));
    if (self && isShown()) {
        replaceWith(new HomeScreen());
    }
}

// Reads the stored sign-in settings and, if automatic sign-in is on, tries it once after the first
// probe. Afterwards it decides whether the Login button offers a biometric confirmation.
QCoro::Task<> LoginScreen::autoLogin()
{
    QPointer<LoginScreen> self(this);
    SecretStore &secrets = secretStore();
    // A missing entry counts as "true" below, so automatic sign-in is on until it has been
    // switched off.
    auto automaticRead = secrets.read(secretKeys::automaticLogin);
    const std::optional<QString> automaticText = co_await std::move(automaticRead);
    if (!self) {
        co_return;
    }
    // An unreadable value ends here with a format error; nothing has been read or tried.
    const bool automatic = parseBoolText(automaticText.value_or(QStringLiteral("true")));
    m_automaticLogin = automatic;

    std::optional<bool> biometrics;
    if (!automatic) {
        // Asked this early only when automatic sign-in is off, since the answer then decides
        // whether the password may be read at all. Otherwise the question waits until the
        // automatic attempt is over.
        biometrics = co_await BiometricsAuth::checkAvailableBiometric();
        if (!self) {
            co_return;
        }
    }
    // With automatic sign-in off the stored password is only read when a biometric check can guard it.
    if (automatic || biometrics.value_or(false)) {
        auto storedRead = secrets.read(secretKeys::storedPassword);
        const std::optional<QString> stored = co_await std::move(storedRead);
        if (!self) {
            co_return;
        }
        m_storedPassword = stored;
    }
    if (isShown()) {
        rebuild();
    }
    // Without a stored password there is nothing to send or to guard, and the user signs in by
    // hand.
    if (!m_storedPassword || m_storedPassword->isEmpty()) {
        co_return;
    }
    if (automatic) {
        // The first probe decides whether the automatic sign-in goes online or offline.
        const std::shared_ptr<Completion<bool>> firstProbe = m_firstProbe;
        // Waits on its own shared reference, so the completion object still exists when the page's
        // destructor triggers it and this task resumes.
        co_await firstProbe->wait();
        if (!self) {
            co_return;
        }
        // A user who has started typing a password, or pressed Login meanwhile, signs in by hand.
        if (m_password->text().isEmpty() && m_signInsRunning == 0 && m_storedPassword) {
            // The empty field makes login() take the stored password. The biometric flag is still
            // false at this point, so the automatic attempt asks for no fingerprint.
            co_await login();
            if (!self) {
                co_return;
            }
        }
        // Reached when the automatic attempt did not lead away from the page or was not made; a
        // biometric confirmation can then be offered for the next try.
        biometrics = co_await BiometricsAuth::checkAvailableBiometric();
        if (!self) {
            co_return;
        }
    }
    // The stored password is tested once more, because a rejection during the automatic attempt
    // has cleared it, and a fingerprint would then have nothing to release.
    m_useBiometrics = biometrics.value_or(false) && m_storedPassword && !m_storedPassword->isEmpty();
    if (isShown()) {
        rebuild();
    }
}

} // namespace velmar
