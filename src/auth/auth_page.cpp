/*
 * Builds and paints the common shell of the account pages: a background picture or gradient, an
 * app bar and one scrolling card that derived pages fill through small input, button and label
 * helpers. The constructor creates the widgets; the card's colours and the eye icons come from
 * restyleAll, which showEvent hands to followRebuilds. Password inputs and full-width labels are
 * kept in lists so that later passes can reach them. Resizing, restyling and a language change all
 * refit the wrapped labels, because each can alter the height they need. The remaining helpers
 * check new passwords, close the page and report failed requests.
 */
#include "auth/auth_page.h"

#include "app/app_brand.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "platform/async/errors.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/material_color_scheme.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kPageMargin = 16;
constexpr int kCardPadding = 28;
constexpr int kEyeButtonSize = 36;

QColor eyeColor()
{
    // Black stands in while the application colours hold no valid text colour.
    const QColor text = AppState::instance().colors.text;
    return withAlpha(text.isValid() ? text : QColor(Qt::black), 170);
}

BrandAssetFolder brandFolder()
{
    // Without a brand folder in the application state, the folder of the velmar brand
    // configuration is used.
    const auto &folder = AppState::instance().brandAssetFolder;
    return folder.value_or(BrandAssetFolder{brandConfig(AppBrand::velmar).assetFolderName});
}

// The text and icon colour on the accent fill: whichever of the two text colours reads on it.
QColor onAccent(const AppColors &colors)
{
    // An accent with a luminance above 0.4 counts as light and takes the primary colour; a darker
    // one takes the text colour meant for primary fills.
    return relativeLuminance(themeAccentColor()) > 0.4 ? colors.primary : colors.textOnPrimary;
}

// A push button puts its icon right against the text; the gap is drawn into the icon instead.
QIcon iconWithGap(const QPixmap &glyph, int gap)
{
    // Pixmap sizes are in device pixels while the gap is in logical ones, so the gap is scaled
    // first. At ratio 2, a glyph 44 pixels wide with a gap of 8 gives 44 + 16 = 60 pixels, which
    // is 30 logical pixels.
    QPixmap padded(glyph.width() + qRound(gap * glyph.devicePixelRatio()), glyph.height());
    padded.setDevicePixelRatio(glyph.devicePixelRatio());
    // A new pixmap starts with undefined content, so the gap has to be cleared explicitly.
    padded.fill(Qt::transparent);
    QPainter painter(&padded);
    painter.drawPixmap(0, 0, glyph);
    return QIcon(padded);
}

// Fills the target completely, keeping the picture's proportions and cropping equally on both
// sides of the longer direction. The picture must not be null, as its scaled width is a divisor.
void drawCovering(QPainter &painter, const QRect &target, const QPixmap &picture)
{
    const QSize scaled = picture.size().scaled(target.size(), Qt::KeepAspectRatioByExpanding);
    const QRect source(QPoint((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2),
                       target.size());
    // Maps the crop back to the picture's own pixels, so it is scaled only once, while drawing. A
    // 2000x1000 picture on a 500x500 target scales to 1000x500, the crop starts at x = 250, and
    // with factor 2 the source becomes 1000x1000 at x = 500.
    const double factor = double(picture.width()) / scaled.width();
    painter.drawPixmap(
        target,
        picture,
        QRectF(source.x() * factor, source.y() * factor, source.width() * factor, source.height() * factor));
}

} // namespace

AuthPage::AuthPage(const QString &name, int cardMaxWidth, QWidget *parent)
    : QWidget(parent)
    , m_cardMaxWidth(cardMaxWidth)
{
    setObjectName(name);
    const BrandAssetFolder folder = brandFolder();
    m_background = QPixmap(folder.resourcePath(QStringLiteral("/images/login_key.png")));
    // The logo is loaded only when the picture is missing, which is also the only case in which
    // paintEvent draws it.
    if (m_background.isNull()) {
        m_logo = QPixmap(folder.resourcePath(QStringLiteral("/images/logo_common.png")));
    }

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_appBar = new AppBar(content);
    m_appBar->setActions({});
    column->addWidget(m_appBar);

    auto *scroll = new QScrollArea(content);
    scroll->setObjectName(name + QStringLiteral("Scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       "QScrollBar:vertical { width: 8px; background: transparent; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 90); border-radius: 3px;"
                       " min-height: 32px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    // The viewport is a widget of its own and would otherwise paint over the brand picture that
    // paintEvent draws on the page.
    scroll->viewport()->setAutoFillBackground(false);
    auto *area = new QWidget();
    auto *areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(kPageMargin, 24, kPageMargin, 24);
    // With stretch 1 above the card and 2 below, it sits higher than the middle: 300 spare pixels
    // split into 100 above and 200 below.
    areaColumn->addStretch(1);

    m_card = new QFrame(area);
    m_card->setObjectName(name + QStringLiteral("Card"));
    // The width is dictated by resizeEvent, and Maximum keeps the card from growing taller than
    // its content asks for.
    m_card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 90));
    m_card->setGraphicsEffect(shadow);
    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    m_cardLayout->setSpacing(18);

    areaColumn->addWidget(m_card, 0, Qt::AlignHCenter);
    areaColumn->addStretch(2);
    // setWidget switches on the widget's background filling, so the call that switches it off has
    // to come after this one.
    scroll->setWidget(area);
    // The scroll area fills its widget by default; the brand picture shows through instead.
    area->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto *host = new LoaderOverlayHost(content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(host);
}

AppTextFormField *AuthPage::passwordInput(const QString &label, QToolButton **eye, std::function<void()> onSubmitted)
{
    // The button gets no icon here. Being listed in m_passwordInputs, it receives its icon and
    // style from restyleFrame.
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
    // The option stays empty when no handler is given; wrapping an empty function would throw as
    // soon as it was called.
    if (onSubmitted) {
        options.onSubmitted = [onSubmitted](const QString &) {
            onSubmitted();
        };
    }
    options.look.lineWidth = 1;
    options.look.focusedLineWidth = 2;
    auto *field = new AppTextFormField(std::move(options), m_card);
    // The page is the context object, so the connection ends with the page as well as with the
    // button.
    connect(button, &QToolButton::clicked, this, [this, field, button] {
        toggleHidden(field, button);
    });
    m_passwordInputs.append({field, button});
    return field;
}

AppTextFormField *AuthPage::textInput(const QString &label, std::function<void()> onSubmitted)
{
    AppTextFormFieldOptions options;
    options.label = label;
    options.maxLines = 1;
    if (onSubmitted) {
        options.onSubmitted = [onSubmitted](const QString &) {
            onSubmitted();
        };
    }
    options.look.lineWidth = 1;
    options.look.focusedLineWidth = 2;
    return new AppTextFormField(std::move(options), m_card);
}

QPushButton *AuthPage::accentButton(const QString &objectName)
{
    auto *button = new QPushButton(m_card);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // Enter on the focused button presses it, as in a form.
    button->setAutoDefault(true);
    return button;
}

// The echo mode of the line edit is the only record of whether the text is hidden; restyleFrame
// reads the same mode, so the two cannot disagree.
void AuthPage::toggleHidden(AppTextFormField *field, QToolButton *eye)
{
    QLineEdit *line = field->lineEdit();
    const bool hide = line->echoMode() == QLineEdit::Normal;
    line->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
    // The eye shows what a press does: "eye" reveals a hidden text, "eyeOff" hides it again.
    eye->setIcon(mdiIcon(hide ? u"eye" : u"eyeOff", eyeColor(), 22));
}

void AuthPage::styleAccentButton(QPushButton *button, QStringView mdiName)
{
    const AppColors &colors = AppState::instance().colors;
    const QColor accent = themeAccentColor();
    const QColor onButton = onAccent(colors);
    // The gap of 8 and the glyph size of 22 must match the icon size of 30x22 set next, or the
    // padded icon would be scaled.
    button->setIcon(iconWithGap(mdiPixmap(mdiName, onButton, 22), 8));
    button->setIconSize(QSize(22 + 8, 22));
    // Each arg call fills the lowest placeholders still open, so the order of the calls must
    // follow the numbering. The focus rule takes 2px off each padding (13 to 11, 20 to 18) to make
    // room for its 2px border, which keeps the text in place.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; font-size: %3px; font-weight: 600;"
                                         " border: none; border-radius: 12px; padding: 13px 20px; }"
                                         "QPushButton:hover { background: %4; }"
                                         "QPushButton:pressed { background: %5; }"
                                         "QPushButton:focus { border: 2px solid %6; padding: 11px 18px; }")
                              .arg(cssRgba(accent), cssRgba(onButton))
                              .arg(qRound(15 * fontScale()))
                              .arg(cssRgba(lerpColor(accent, onButton, 0.12)),
                                   cssRgba(lerpColor(accent, onButton, 0.22)),
                                   cssRgba(withAlpha(colors.highlight.isValid() ? colors.highlight : onButton, 220))));
}

void AuthPage::styleBadge(QLabel *badge, QStringView mdiName)
{
    const QColor accent = themeAccentColor();
    // A fixed side of 44 with a corner radius of 22 makes the background a circle.
    badge->setFixedSize(44, 44);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(mdiPixmap(mdiName, accent, 26));
    badge->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 22px; }").arg(cssRgba(withAlpha(accent, 28))));
}

void AuthPage::styleLeadText(QLabel *label)
{
    const AppColors &colors = AppState::instance().colors;
    TextStyle style = textStyleLarge();
    style.color = colors.text.isValid() ? colors.text : palette().windowText().color();
    style.weight = 600;
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
}

// Labels appear in the card in the order of these calls. The list keeps plain pointers that
// fitFullWidthTexts goes on using, so a label must not be deleted before the page is done with
// them.
void AuthPage::addFullWidthText(QLabel *label)
{
    label->setWordWrap(true);
    m_fullWidthTexts.append(label);
    cardLayout()->addWidget(label);
}

void AuthPage::fitFullWidthTexts()
{
    // The text gets the card's width less the padding on both sides: a card of 420 leaves 420 - 56
    // = 364. Before the card has a usable width, the minimum height is reset to 0.
    const int width = m_card->width() - 2 * kCardPadding;
    for (QLabel *label : std::as_const(m_fullWidthTexts)) {
        label->setMinimumHeight(width > 0 ? label->heightForWidth(width) : 0);
    }
}

void AuthPage::restyleFrame()
{
    const AppColors &colors = AppState::instance().colors;
    const QColor text = colors.text.isValid() ? colors.text : palette().windowText().color();
    const QColor card = colors.surface.isValid() ? colors.surface : palette().window().color();
    // The selector names the card, because a plain QFrame rule would also reach the labels inside
    // it: QLabel derives from QFrame.
    m_card->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border-radius: 18px; }").arg(m_card->objectName(), cssRgba(card)));
    m_appBar->restyle();
    for (const auto &[field, eye] : m_passwordInputs) {
        // The icon follows the current echo mode, so a password the user has revealed stays
        // revealed through a restyle.
        const bool hidden = field->lineEdit()->echoMode() == QLineEdit::Password;
        eye->setIcon(mdiIcon(hidden ? u"eye" : u"eyeOff", eyeColor(), 22));
        eye->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                          "QToolButton:hover, QToolButton:pressed { background: %2; }")
                               .arg(kEyeButtonSize / 2)
                               .arg(cssRgba(withAlpha(text, 24))));
    }
}

void AuthPage::restyleAll()
{
    restyleFrame();
    restyle();
    // New texts or a new font size need other heights.
    fitFullWidthTexts();
    // paintEvent takes its gradient from the application colours, so the background has to be
    // redrawn as well.
    update();
}

void AuthPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // New texts need other heights.
        fitFullWidthTexts();
    }
}

void AuthPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // restyleAll calls the virtual restyle(), which could not reach a derived page's override from
    // this class's constructor; by the time of a show event the object is complete.
    followRebuilds(this, m_rebuildConnected, &AuthPage::restyleAll);
}

void AuthPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The card takes its maximum or the page width less both margins, whichever is smaller. With a
    // maximum of 480, a page of 1000 gives 480 and a page of 400 gives 368; a page narrower than
    // 32 gives 0 instead of a negative width.
    m_card->setFixedWidth(qMax(0, qMin(m_cardMaxWidth, width() - 2 * kPageMargin)));
    fitFullWidthTexts();
}

void AuthPage::paintEvent(QPaintEvent *event)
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
    // A fixed dark blue replaces a primary colour that is not set.
    const QColor base = colors.primary.isValid() ? colors.primary : QColor(0xFF1A2E52);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0.0, lerpColor(base, QColor(Qt::white), 0.12));
    gradient.setColorAt(1.0, lerpColor(base, QColor(Qt::black), 0.35));
    painter.fillRect(rect(), gradient);
    if (!m_logo.isNull()) {
        // The mark's side is 70 % of the longer edge, and a third of it hangs over the right and
        // bottom edges. On a 1000x600 page the side is 700 and the mark starts at 534, 134.
        const int side = qRound(qMax(width(), height()) * 0.7);
        painter.setOpacity(0.08);
        painter.drawPixmap(QRect(width() - side * 2 / 3, height() - side * 2 / 3, side, side), m_logo);
    }
}

bool AuthPage::isOpen() const
{
    Navigator *navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return true;
    }
    QWidget *page = Navigator::pageOf(this);
    // A page can still exist as an object after leaving the stack, so its place in the navigator
    // decides.
    return page != nullptr && navigator->indexOf(page) >= 0;
}

void AuthPage::closePage()
{
    Navigator *navigator = Navigator::of(this);
    QWidget *page = Navigator::pageOf(this);
    if (navigator != nullptr && page != nullptr) {
        navigator->remove(page);
    }
}

// The length is checked first, so "abc12" with a different repetition is reported as too short.
// Trimming is left to the caller.
std::optional<QString> AuthPage::newPasswordProblem(const QString &password, const QString &repeat)
{
    const AppTexts &texts = AppState::instance().texts;
    if (password.size() < kMinimumPasswordLength) {
        return texts.passwordMustLeast6Characters;
    }
    if (password != repeat) {
        return texts.passwordsDoNotMatch;
    }
    return std::nullopt;
}

void AuthPage::requireAnsweredUser(const QString &userId)
{
    if (userId.isEmpty()) {
        throw AppError(QStringLiteral("The server's answer names no user."));
    }
}

QCoro::Task<> AuthPage::showFailure(QString lead, std::exception_ptr failure)
{
    // The overlay is hidden before the check below, so it goes away even when the page has been
    // closed in the meantime.
    SafeLoaderOverlay::forContext(this).hide();
    if (!isOpen()) {
        co_return;
    }
    const QString message = lead + QStringLiteral(" ") + errorText(failure);
    auto notice = showInfoDialog(this, message, AppState::instance().texts.unfortunatelyErrorOccurred);
    co_await std::move(notice);
}

} // namespace velmar
