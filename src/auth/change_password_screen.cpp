#include "auth/change_password_screen.h"

#include "app/app_brand.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "auth/offline_session.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/supabase/supabase_client.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/material_color_scheme.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// The card keeps to a comfortable reading width on wide windows and to the window's width minus the
// margins on narrow ones.
constexpr int kCardMaxWidth = 480;
constexpr int kPageMargin = 16;
constexpr int kCardPadding = 28;
constexpr int kEyeButtonSize = 36;

QColor eyeColor()
{
    const QColor text = AppState::instance().colors.text;
    return withAlpha(text.isValid() ? text : QColor(Qt::black), 170);
}

BrandAssetFolder brandFolder()
{
    const auto &folder = AppState::instance().brandAssetFolder;
    return folder.value_or(BrandAssetFolder{brandConfig(AppBrand::velmar).assetFolderName});
}

// The card's button: filled in the accent colour, its text and icon in whichever of the two text colours
// reads on it.
QColor onAccent(const AppColors &colors)
{
    return relativeLuminance(colors.accent) > 0.4 ? colors.primary : colors.textOnPrimary;
}

// A push button puts its icon right against the text; the gap is drawn into the icon instead.
QIcon iconWithGap(const QPixmap &glyph, int gap)
{
    QPixmap padded(glyph.width() + qRound(gap * glyph.devicePixelRatio()), glyph.height());
    padded.setDevicePixelRatio(glyph.devicePixelRatio());
    padded.fill(Qt::transparent);
    QPainter painter(&padded);
    painter.drawPixmap(0, 0, glyph);
    return QIcon(padded);
}

void drawCovering(QPainter &painter, const QRect &target, const QPixmap &picture)
{
    const QSize scaled = picture.size().scaled(target.size(), Qt::KeepAspectRatioByExpanding);
    const QRect source(QPoint((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2),
                       target.size());
    const double factor = double(picture.width()) / scaled.width();
    painter.drawPixmap(
        target,
        picture,
        QRectF(source.x() * factor, source.y() * factor, source.width() * factor, source.height() * factor));
}

} // namespace

std::function<QWidget *()> ChangePasswordScreen::homePageFactory;

ChangePasswordScreen::ChangePasswordScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("changePasswordScreen"));
    const AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    const BrandAssetFolder folder = brandFolder();
    m_background = QPixmap(folder.resourcePath(QStringLiteral("/images/login_key.png")));
    if (m_background.isNull()) {
        m_logo = QPixmap(folder.resourcePath(QStringLiteral("/images/logo_common.png")));
    }

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_appBar = new AppBar(content);
    m_appBar->setTitle(texts.changePassword);
    m_appBar->setBackVisible(false);
    // The help button for the password-change topic takes its place in the action row once the help pages
    // exist.
    m_appBar->setActions({});
    column->addWidget(m_appBar);

    auto *scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("changePasswordScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *area = new QWidget();
    auto *areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(kPageMargin, 24, kPageMargin, 24);
    areaColumn->addStretch(1);

    m_card = new QFrame(area);
    m_card->setObjectName(QStringLiteral("changePasswordCard"));
    m_card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 90));
    m_card->setGraphicsEffect(shadow);
    auto *cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    cardColumn->setSpacing(18);

    auto *heading = new QHBoxLayout();
    heading->setSpacing(14);
    m_lockIcon = new QLabel(m_card);
    m_lockIcon->setObjectName(QStringLiteral("lockIcon"));
    m_lockIcon->setFixedSize(44, 44);
    m_lockIcon->setAlignment(Qt::AlignCenter);
    heading->addWidget(m_lockIcon, 0, Qt::AlignTop);
    m_message = new QLabel(texts.pleaseChangeYourPassword, m_card);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    // One line stands level with the icon; more lines start at its top.
    m_message->setMinimumHeight(44);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    heading->addWidget(m_message, 1);
    cardColumn->addLayout(heading);

    m_password = passwordInput(texts.password, &m_passwordEye);
    m_password->setObjectName(QStringLiteral("passwordInput"));
    cardColumn->addWidget(m_password);
    m_passwordRepeat = passwordInput(texts.passwordRepeat, &m_passwordRepeatEye);
    m_passwordRepeat->setObjectName(QStringLiteral("passwordRepeatInput"));
    cardColumn->addWidget(m_passwordRepeat);

    cardColumn->addSpacing(6);
    m_changeButton = new QPushButton(texts.changePassword, m_card);
    m_changeButton->setObjectName(QStringLiteral("changePasswordButton"));
    m_changeButton->setCursor(Qt::PointingHandCursor);
    // Enter on the focused button presses it, as in a form.
    m_changeButton->setAutoDefault(true);
    connect(m_changeButton, &QPushButton::clicked, this, &ChangePasswordScreen::startSubmit);
    cardColumn->addWidget(m_changeButton);

    areaColumn->addWidget(m_card, 0, Qt::AlignHCenter);
    areaColumn->addStretch(2);
    scroll->setWidget(area);
    // The scroll area fills its widget by default; the brand picture shows through instead.
    area->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto *host = new LoaderOverlayHost(content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(host);

    // The eye buttons stay out of the Tab chain: Tab walks password, repeat, button.
    setTabOrder(m_password->editor(), m_passwordRepeat->editor());
    setTabOrder(m_passwordRepeat->editor(), m_changeButton);
    // Whoever focuses the page (the navigator does on push) lands in the first input.
    setFocusProxy(m_password);
    restyle();
}

AppTextFormField *ChangePasswordScreen::passwordInput(const QString &label, QToolButton **eye)
{
    auto *button = new QToolButton();
    button->setObjectName(QStringLiteral("eyeButton"));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(kEyeButtonSize, kEyeButtonSize);
    button->setIconSize(QSize(22, 22));
    *eye = button;

    AppTextFormFieldOptions options;
    options.label = label;
    options.obscure = true;
    options.suffix = button;
    options.onSubmitted = [this](const QString &) {
        startSubmit();
    };
    options.look.lineWidth = 1;
    options.look.focusedLineWidth = 2;
    auto *field = new AppTextFormField(std::move(options), m_card);
    connect(button, &QToolButton::clicked, this, [this, field, button] {
        toggleHidden(field, button);
    });
    return field;
}

void ChangePasswordScreen::toggleHidden(AppTextFormField *field, QToolButton *eye)
{
    QLineEdit *line = field->lineEdit();
    const bool hide = line->echoMode() == QLineEdit::Normal;
    line->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
    // The eye shows what a press does: "eye" reveals a hidden text, "eyeOff" hides it again.
    eye->setIcon(mdiIcon(hide ? u"eye" : u"eyeOff", eyeColor(), 22));
}

void ChangePasswordScreen::restyle()
{
    const AppColors &colors = AppState::instance().colors;
    const QColor text = colors.text.isValid() ? colors.text : palette().windowText().color();
    const QColor card = colors.surface.isValid() ? colors.surface : palette().window().color();
    const QColor accent = colors.accent.isValid() ? colors.accent : QColor(0xFF1A2E52);
    m_card->setStyleSheet(
        QStringLiteral("QFrame#changePasswordCard { background: %1; border-radius: 18px; }").arg(cssRgba(card)));
    m_lockIcon->setPixmap(mdiPixmap(u"shieldKeyOutline", accent, 26));
    m_lockIcon->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 22px; }").arg(cssRgba(withAlpha(accent, 28))));
    TextStyle messageStyle = textStyleLarge();
    messageStyle.color = text;
    messageStyle.weight = 600;
    m_message->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(messageStyle.css()));
    for (auto [field, eye] : {std::pair{m_password, m_passwordEye}, std::pair{m_passwordRepeat, m_passwordRepeatEye}}) {
        const bool hidden = field->lineEdit()->echoMode() == QLineEdit::Password;
        eye->setIcon(mdiIcon(hidden ? u"eye" : u"eyeOff", eyeColor(), 22));
        eye->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                          "QToolButton:hover, QToolButton:pressed { background: %2; }")
                               .arg(kEyeButtonSize / 2)
                               .arg(cssRgba(withAlpha(text, 24))));
    }
    const QColor onButton = onAccent(colors);
    m_changeButton->setIcon(iconWithGap(mdiPixmap(u"lockReset", onButton, 22), 8));
    m_changeButton->setIconSize(QSize(22 + 8, 22));
    m_changeButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; font-size: %3px; font-weight: 600;"
                       " border: none; border-radius: 12px; padding: 13px 20px; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:pressed { background: %5; }"
                       "QPushButton:focus { border: 2px solid %6; padding: 11px 18px; }")
            .arg(cssRgba(accent), cssRgba(onButton))
            .arg(qRound(15 * fontScale()))
            .arg(cssRgba(lerpColor(accent, onButton, 0.12)),
                 cssRgba(lerpColor(accent, onButton, 0.22)),
                 cssRgba(withAlpha(colors.highlight.isValid() ? colors.highlight : onButton, 220))));
    update();
}

void ChangePasswordScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_rebuildConnected) {
        if (MainApp *root = findMainAppState(this)) {
            connect(root, &MainApp::rebuilt, this, &ChangePasswordScreen::restyle);
            m_rebuildConnected = true;
        }
    }
}

void ChangePasswordScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_card->setFixedWidth(qMax(0, qMin(kCardMaxWidth, width() - 2 * kPageMargin)));
}

void ChangePasswordScreen::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_background.isNull()) {
        drawCovering(painter, rect(), m_background);
        return;
    }
    // Without a sign-in picture: the brand colour with the brand's mark, large and faint.
    const AppColors &colors = AppState::instance().colors;
    const QColor base = colors.primary.isValid() ? colors.primary : QColor(0xFF1A2E52);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0.0, lerpColor(base, QColor(Qt::white), 0.12));
    gradient.setColorAt(1.0, lerpColor(base, QColor(Qt::black), 0.35));
    painter.fillRect(rect(), gradient);
    if (!m_logo.isNull()) {
        const int side = qRound(qMax(width(), height()) * 0.7);
        painter.setOpacity(0.08);
        painter.drawPixmap(QRect(width() - side * 2 / 3, height() - side * 2 / 3, side, side), m_logo);
    }
}

void ChangePasswordScreen::startSubmit()
{
    QCoro::connect(submit(), this, [] {});
}

bool ChangePasswordScreen::isOpen() const
{
    Navigator *navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return true;
    }
    QWidget *page = Navigator::pageOf(this);
    return page != nullptr && navigator->indexOf(page) >= 0;
}

void ChangePasswordScreen::openHomePage()
{
    QWidget *home = homePageFactory ? homePageFactory() : new StartPage();
    Navigator *navigator = Navigator::of(this);
    // The home page grows over this one; then this page leaves the stack beneath it.
    startDetached([](QCoro::Task<QVariant> push) -> QCoro::Task<> {
        co_await std::move(push);
    }(pushPage(this, home)));
    if (navigator != nullptr) {
        navigator->remove(Navigator::pageOf(this));
    }
}

QCoro::Task<> ChangePasswordScreen::submit()
{
    if (m_submitting) {
        co_return;
    }
    QPointer<ChangePasswordScreen> self(this);
    m_submitting = true;
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_submitting = false;
        }
    });
    const QString password = m_password->text().trimmed();
    const QString repeat = m_passwordRepeat->text().trimmed();
    if (password.size() < kMinimumPasswordLength) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.passwordMustLeast6Characters, texts.unfortunatelyErrorOccurred);
        co_return;
    }
    if (password != repeat) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.passwordsDoNotMatch, texts.unfortunatelyErrorOccurred);
        co_return;
    }

    std::exception_ptr failure;
    try {
        UserAttributes attributes;
        attributes.password = password;
        // The request can take a while; the overlay keeps a second press (and the inputs) away meanwhile.
        SafeLoaderOverlay::forContext(this).show();
        const AuthUser user = co_await DatabaseBackendSupabase::instance().client().auth().updateUser(attributes);
        if (self) {
            SafeLoaderOverlay::forContext(self).hide();
        }
        if (user.id.isEmpty()) {
            co_return;
        }
        // The backend clears the flag in the user's row itself once the stored password has changed, and a
        // client cannot write it; the save keeps the rest of the row in step with the record.
        UserData &current = AppState::instance().user;
        current.mustChangePassword = false;
        const UserData record = current;
        const DataAccessCall call{self.data(), true};
        // A failed save is logged by the data access; the password has changed all the same.
        const bool saved = co_await UserData::userDataSaveAndChange(call, record);
        Q_UNUSED(saved);
        // The offline sign-in must not keep accepting the old password.
        const bool rehashed = co_await OfflineSession::replacePasswordHash(record.email, password);
        Q_UNUSED(rehashed);
        if (!self || !self->isOpen()) {
            co_return;
        }
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.passwordChangedSuccessfully, texts.changePassword);
        if (!self || !self->isOpen()) {
            co_return;
        }
        openHomePage();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        SafeLoaderOverlay::forContext(self).hide();
        if (self->isOpen()) {
            const AppTexts &texts = AppState::instance().texts;
            const QString message = texts.errorOccurredWhileSendingPassword + QStringLiteral(" ") + errorText(failure);
            co_await showInfoDialog(this, message, texts.unfortunatelyErrorOccurred);
        }
    }
}

} // namespace velmar
