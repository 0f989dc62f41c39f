/*
 * Shows the user's sailing certificates as a list of cards and starts the actions on them: add,
 * open, delete and create the mile book. Each action is a coroutine started from a click. They
 * share m_busy, so a second one is refused while the first is running, its reload included. Add,
 * open and delete end in _loadCertificates, which replaces m_certificates and has rebuild create
 * the cards anew. After a wait the coroutines check a QPointer before touching members again,
 * because the screen may have been closed meanwhile.
 */
#include "logbook/sailing_career_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/tappable_widget.h"
#include "logbook/sailing_career_pdf.h"
#include "logbook/sailing_certificate_edit_screen.h"
#include "platform/async/async.h"
#include "platform/images/image_decoding.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kCareerCardMaxWidth = 820;
constexpr int kCareerThumbnail = 56;
constexpr int kCareerIconSize = 24;
const QString kCareerDateFormat = QStringLiteral("dd.MM.yyyy");

// One certificate: a rounded card in the surface colour; a click anywhere on it (or Enter and Space while it
// has the focus) opens it, its delete button is a control of its own.
class CareerCertificateCard : public TappableWidget
{
public:
    explicit CareerCertificateCard(std::function<void()> onTap)
        : TappableWidget(std::move(onTap))
    {
        setObjectName(QStringLiteral("certificateCard"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(darkenColor(themeSurfaceColor(), underMouse() ? 0.05 : 0.0));
        // The fill is inset by half a pixel and the border by one. A focused border is 2 pixels
        // wide and centred on its path, so it covers 0 to 2 from the edge and is not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.setPen(QPen(withAlpha(themeTextColor(), hasFocus() ? 140 : 30), hasFocus() ? 2 : 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
};

// The first document photo cut to fill a rounded square, or null when it cannot be decoded.
QPixmap careerThumbnail(const QString &base64)
{
    // Decoded for twice the shown size, because the pixmap is drawn at a device pixel ratio of 2:
    // 56 logical pixels are 112 real ones.
    const QImage image = decodeImage(QByteArray::fromBase64(base64.toLatin1()), kCareerThumbnail * 2);
    if (image.isNull()) {
        return {};
    }
    const qreal ratio = 2.0;
    const int side = int(kCareerThumbnail * ratio);
    // Expanding makes the shorter side fill the square, and the rest is cut evenly. A 160 by 120
    // picture becomes 149 by 112 and is drawn at x = -18, so 18 pixels go on the left and 19 on
    // the right.
    const QImage filled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 8 * ratio, 8 * ratio);
    painter.setClipPath(clip);
    painter.drawImage(QPoint((side - filled.width()) / 2, (side - filled.height()) / 2), filled);
    painter.end();
    // Set only after painting. Set earlier, the painter would scale its coordinates by 2, and the
    // sizes above, which are already doubled, would come out too large.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// Plain text, so a name or number containing "<" is shown as typed and not read as markup. The
// object name matters as well: cardTexts finds the labels by its prefix. The label has no parent
// until a layout takes it.
QLabel *careerLabel(const QString &text, const QString &objectName, const TextStyle &style)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

// The theme colour is written into the text at the time of the call. A style made before a theme
// change keeps the old colour, so rebuild asks for a new one each time.
QString careerButtonCss()
{
    const QColor text = themeTextColor();
    return QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                          "QToolButton:hover { background: %1; }"
                          "QToolButton:pressed { background: %2; }"
                          "QToolButton:focus { border: 2px solid %3; }")
        .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 50)), cssRgba(withAlpha(text, 140)));
}

// An action of the app bar: a white icon on the bar's colour.
QToolButton *careerBarButton(const QString &objectName)
{
    // Sets only what does not change; icon and style sheet come from restyle, and tooltip and
    // accessible name from retranslate. Both have to run before the button is of use.
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(kCareerIconSize, kCareerIconSize));
    return button;
}

} // namespace

SailingCareerScreen::SailingCareerScreen(SailingCareerOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::settingsSailingCareer))
{
    setObjectName(QStringLiteral("sailingCareerScreen"));
    // An action the caller left empty gets the application's own function. After this block all
    // four can be called without a check, as the coroutines below do.
    if (!m_options.loadCertificates) {
        m_options.loadCertificates = &SailingCertificate::sailingCertificatesLoad;
    }
    if (!m_options.deleteCertificate) {
        m_options.deleteCertificate = &SailingCertificate::sailingCertificateDelete;
    }
    if (!m_options.openEditor) {
        m_options.openEditor = &openSailingCertificateEditor;
    }
    if (!m_options.createMileBook) {
        m_options.createMileBook = &createMileBook;
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    m_mileBookButton = careerBarButton(QStringLiteral("sailingCareerMileBook"));
    // The lambda only starts a member coroutine and is not one itself. The coroutine's frame holds
    // the screen's pointer, so it does not depend on the lambda's captures staying alive.
    connect(m_mileBookButton, &QToolButton::clicked, this, [this] {
        startDetached(_createMileBook());
    });
    m_addButton = careerBarButton(QStringLiteral("sailingCareerAdd"));
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(_addCertificate());
    });
    m_appBar->setActions({m_mileBookButton, m_addButton, m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(8, 8, 8, 8);
    m_scroll = new QScrollArea();
    m_scroll->setObjectName(QStringLiteral("sailingCareerScroll"));
    m_scroll->setProperty("velmarNoDragScroll", true);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport, the scroll area and the content are all made transparent so that the page
    // background shows through. The style sheets name the object, which keeps them from applying
    // to the child widgets.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#sailingCareerScroll { background: transparent; }"));
    bodyLayout->addWidget(m_scroll, 1);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("sailingCareerContent"));
    content->setStyleSheet(QStringLiteral("QWidget#sailingCareerContent { background: transparent; }"));
    m_scroll->setWidget(content);
    auto *centred = new QHBoxLayout(content);
    centred->setContentsMargins(0, 0, 0, 0);
    auto *list = new QWidget();
    list->setMaximumWidth(kCareerCardMaxWidth);
    // Centres the list and limits its width. At 1200 pixels the list stops at 820 and each side
    // gets 190; at 600 the weights 1, 100 and 1 leave it about 588.
    centred->addStretch(1);
    centred->addWidget(list, 100);
    centred->addStretch(1);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 4, 0);
    listLayout->setSpacing(8);
    // The cards have a layout of their own, so rebuild can empty it without touching the hint. The
    // stretches around the hint centre it in the free height.
    m_cardsLayout = new QVBoxLayout();
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(8);
    listLayout->addLayout(m_cardsLayout);
    m_empty = new QLabel();
    m_empty->setObjectName(QStringLiteral("sailingCareerEmpty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->hide();
    listLayout->addStretch(1);
    listLayout->addWidget(m_empty);
    listLayout->addStretch(1);

    // The first rebuild runs with no certificates and m_loaded still false, so the screen starts
    // with neither cards nor the hint.
    retranslate();
    restyle();
    rebuild();
    // After the set-up: the loader overlay of the page around the screen exists by then.
    QTimer::singleShot(0, this, [this] {
        startDetached(_loadCertificates());
    });
}

SailingCareerScreen::~SailingCareerScreen() = default;

QString SailingCareerScreen::userId() const
{
    // Read anew on each call, so a reload or a new certificate uses the user signed in at that
    // moment.
    return AppState::instance().user.id;
}

QCoro::Task<> SailingCareerScreen::_loadCertificates()
{
    QPointer<SailingCareerScreen> self(this);
    auto load = m_options.loadCertificates(QPointer<QWidget>(this), userId());
    QList<SailingCertificate> loaded = co_await std::move(load);
    // The check must come before any member is touched. If the load throws, the lines below are
    // skipped, and the list and cards stay as they were.
    if (!self) {
        co_return;
    }
    m_certificates = std::move(loaded);
    m_loaded = true;
    rebuild();
    Q_EMIT certificatesLoaded();
}

QCoro::Task<> SailingCareerScreen::_addCertificate()
{
    // Runs on the GUI thread, so a plain flag is enough: nothing can come between the test and
    // setting it below.
    if (m_busy) {
        co_return;
    }
    QPointer<SailingCareerScreen> self(this);
    m_busy = true;
    // Clears the flag on every way out, an exception included. The guard captures the QPointer,
    // because the screen may be destroyed before the coroutine ends.
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_busy = false;
        }
    });
    // The editor gets a plain pointer, so the object has to live as long as the editing does; the
    // shared pointer in this coroutine's frame sees to that. The new certificate is not put into
    // m_certificates: it appears only through the reload after saving.
    auto certificate = std::make_shared<SailingCertificate>(
        SailingCertificate::empty(userId(), nextCertificatePosition(m_certificates)));
    auto editing = m_options.openEditor(this, certificate.get());
    const bool saved = co_await std::move(editing);
    if (!self || !saved) {
        co_return;
    }
    co_await _loadCertificates();
}

QCoro::Task<> SailingCareerScreen::_openCertificate(int index)
{
    // The index is -1 when the card's certificate is no longer in the list, so such a click does
    // nothing.
    if (m_busy || index < 0 || index >= m_certificates.size()) {
        co_return;
    }
    QPointer<SailingCareerScreen> self(this);
    m_busy = true;
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_busy = false;
        }
    });
    // The editor works on a copy of its own: a reload meanwhile cannot pull it away.
    auto certificate = std::make_shared<SailingCertificate>(m_certificates.at(index));
    auto editing = m_options.openEditor(this, certificate.get());
    const bool saved = co_await std::move(editing);
    if (!self || !saved) {
        co_return;
    }
    co_await _loadCertificates();
}

QCoro::Task<> SailingCareerScreen::_deleteCertificate(int index)
{
    if (m_busy || index < 0 || index >= m_certificates.size()) {
        co_return;
    }
    QPointer<SailingCareerScreen> self(this);
    m_busy = true;
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_busy = false;
        }
    });
    // Copied before the question is asked. The list could be replaced while the dialog is open,
    // and the index might then point at another certificate.
    const QString id = m_certificates.at(index).id;
    const AppTexts &texts = AppState::instance().texts;
    auto ask = showConfirmDialog(
        texts.cancel, texts.deleteLogbook, texts.reallyDeleteThisCertificate, this, texts.deleteEntry);
    const bool confirmed = co_await std::move(ask);
    if (!self || !confirmed) {
        co_return;
    }
    try {
        auto removing = m_options.deleteCertificate(QPointer<QWidget>(this), id);
        // The reload stands after the try block, since co_await is not allowed in a handler, and
        // so it runs after a failed deletion too.
        co_await std::move(removing);
    } catch (...) {
        // Logged by the data access; the reload shows whether the certificate is gone.
    }
    if (!self) {
        co_return;
    }
    co_await _loadCertificates();
}

QCoro::Task<> SailingCareerScreen::_createMileBook()
{
    if (m_busy) {
        co_return;
    }
    QPointer<SailingCareerScreen> self(this);
    // The flag stays set until the mile book is done, so no certificate can be added, opened or
    // deleted meanwhile.
    m_busy = true;
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_busy = false;
        }
    });
    auto creating = m_options.createMileBook(this);
    co_await std::move(creating);
}

// ---- What the screen shows ----

QStringList SailingCareerScreen::cardTexts(int index) const
{
    QStringList texts;
    // An index out of range gives a null pointer here instead of failing, and the result is then
    // empty.
    const QWidget *card = m_cards.value(index);
    if (card == nullptr) {
        return texts;
    }
    for (const QLabel *label : card->findChildren<QLabel *>()) {
        // The prefix matches both the name and the detail lines; the picture is a QLabel as well
        // but has another name.
        if (label->objectName().startsWith(QStringLiteral("certificateCardText"))) {
            texts << label->text();
        }
    }
    return texts;
}

QToolButton *SailingCareerScreen::deleteButton(int index) const
{
    const QWidget *card = m_cards.value(index);
    return card ? card->findChild<QToolButton *>(QStringLiteral("certificateCardDelete")) : nullptr;
}

void SailingCareerScreen::rebuild()
{
    // Later, not now: a card's own button may be what asked for the rebuild, and its click is still running.
    m_cards.clear();
    while (QLayoutItem *item = m_cardsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater leaves the widget alive until control returns to the event loop, so it
            // is hidden at once to keep it from showing among the new cards. takeAt hands over the
            // layout item, which has to be deleted separately.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Before the first successful load an empty list means "not known yet", so the hint waits for
    // m_loaded.
    m_empty->setVisible(m_certificates.isEmpty() && m_loaded);

    const AppTexts &texts = AppState::instance().texts;
    const QColor textColor = themeTextColor();
    const QString buttonCss = careerButtonCss();
    for (int index = 0; index < m_certificates.size(); ++index) {
        const SailingCertificate &certificate = m_certificates.at(index);
        const QString id = certificate.id;
        // A card remembers its certificate's id, not its position, and looks the position up at
        // the click. The id is captured by value, because the reference to the certificate dangles
        // once a reload replaces the list.
        const auto indexOf = [this, id] {
            for (int i = 0; i < m_certificates.size(); ++i) {
                if (m_certificates.at(i).id == id) {
                    return i;
                }
            }
            return -1;
        };
        auto *card = new CareerCertificateCard([this, indexOf] {
            // The position is worked out before the coroutine starts and is passed as a number.
            // The coroutine therefore goes on unharmed when a rebuild deletes this card and its
            // lambda.
            startDetached(_openCertificate(indexOf()));
        });
        // Without a name the card shows the label of the name field, so that it still has a
        // heading and an accessible name.
        const QString name = certificate.name.isEmpty() ? texts.certificateName : certificate.name;
        card->setAccessibleName(name);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 6, 10);
        row->setSpacing(12);

        auto *picture = new QLabel();
        picture->setObjectName(QStringLiteral("certificateCardPicture"));
        picture->setFixedSize(kCareerThumbnail, kCareerThumbnail);
        picture->setAlignment(Qt::AlignCenter);
        picture->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
        const QPixmap thumbnail =
            certificate.documentImages.isEmpty() ? QPixmap() : careerThumbnail(certificate.documentImages.first());
        // The icon stands in both when there is no photo and when the first one cannot be decoded.
        picture->setPixmap(thumbnail.isNull() ? mdiPixmap(u"certificateOutline", textColor, 40) : thumbnail);
        row->addWidget(picture, 0, Qt::AlignTop);

        auto *lines = new QVBoxLayout();
        lines->setSpacing(2);
        lines->addWidget(careerLabel(name, QStringLiteral("certificateCardTextName"), textStyleLarge()));
        // Only filled-in values get a line: a certificate with just a number and an expiry date
        // shows two.
        QStringList details;
        if (!certificate.number.isEmpty()) {
            details << texts.number + QStringLiteral(": ") + certificate.number;
        }
        if (!certificate.issuingAuthority.isEmpty()) {
            details << certificate.issuingAuthority;
        }
        if (certificate.issueDate) {
            details << texts.issueDate + QStringLiteral(": ") + certificate.issueDate->toString(kCareerDateFormat);
        }
        if (certificate.expiryDate) {
            details << texts.expiryDate + QStringLiteral(": ") + certificate.expiryDate->toString(kCareerDateFormat);
        }
        for (const QString &detail : std::as_const(details)) {
            lines->addWidget(careerLabel(detail, QStringLiteral("certificateCardTextLine"), textStyleBody()));
        }
        lines->addStretch(1);
        row->addLayout(lines, 1);

        auto *remove = new QToolButton();
        remove->setObjectName(QStringLiteral("certificateCardDelete"));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setFocusPolicy(Qt::StrongFocus);
        remove->setIconSize(QSize(kCareerIconSize, kCareerIconSize));
        remove->setFixedSize(kCareerIconSize + 18, kCareerIconSize + 18);
        remove->setIcon(mdiIcon(u"deleteOutline", textColor, kCareerIconSize));
        remove->setToolTip(texts.deleteLogbook);
        remove->setAccessibleName(texts.deleteLogbook);
        remove->setStyleSheet(buttonCss);
        connect(remove, &QToolButton::clicked, this, [this, indexOf] {
            startDetached(_deleteCertificate(indexOf()));
        });
        row->addWidget(remove, 0, Qt::AlignVCenter);

        m_cardsLayout->addWidget(card);
        m_cards.append(card);
    }
}

// Covers only the fixed parts. The cards take their texts in rebuild, so a language change needs
// both.
void SailingCareerScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.sailingCareer);
    m_mileBookButton->setToolTip(texts.createMileBook);
    m_mileBookButton->setAccessibleName(texts.createMileBook);
    m_addButton->setToolTip(texts.addCertificate);
    m_addButton->setAccessibleName(texts.addCertificate);
    m_empty->setText(texts.noCertificatesYetTapTop);
    m_help->retranslate();
}

void SailingCareerScreen::restyle()
{
    m_appBar->restyle();
    const QColor highlight = withAlpha(QColor(Qt::white), 60);
    // The radius of 24 is half the 48-pixel button, which makes the highlight a circle. The bar's
    // icons stay white whatever the theme.
    const QString barCss = QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                                          "QToolButton:hover, QToolButton:pressed { background: %1; }"
                                          "QToolButton:focus { border: 2px solid white; }")
                               .arg(cssRgba(highlight));
    m_mileBookButton->setStyleSheet(barCss);
    m_mileBookButton->setIcon(mdiIcon(u"filePdfBox", Qt::white, kCareerIconSize));
    m_addButton->setStyleSheet(barCss);
    m_addButton->setIcon(mdiIcon(u"plus", Qt::white, kCareerIconSize));
    m_empty->setStyleSheet(QStringLiteral("QLabel { %1 color: %2; background: transparent; }")
                               .arg(textStyleBody().css(), cssRgba(withAlpha(themeTextColor(), 180))));
    update();
}

void SailingCareerScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // restyle does not reach the cards, whose colours and icons are fixed when they are made, so
    // rebuild has to follow it.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        rebuild();
    });
}

void SailingCareerScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
}

QCoro::Task<> openSailingCareer(QWidget *context)
{
    // The screen is wrapped in a host because the loader overlay belongs to the page around it,
    // not to the screen itself.
    auto *page = new LoaderOverlayHost(new SailingCareerScreen());
    page->setObjectName(QStringLiteral("sailingCareerPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
