/*
 * Turns one diary entry into a card picture and a caption that can be posted elsewhere. The screen
 * starts a detached load that fetches, decodes and turns the pictures one after another; the ready
 * flag then lets the card be built, and the spinner gives way to the scrolled preview. The preview
 * paints the same card object that sharing later renders to PNG, so both show one layout. A
 * language change replaces the card, while a theme change only repaints it. Both coroutines of the
 * screen can outlive it, so after each wait they go through a guarded pointer before they touch a
 * member.
 */
#include "logbook/diary_share_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "backend/database_backend_supabase.h"
#include "logbook/diary_share_card.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/images/image_cache.h"
#include "platform/images/image_decoding.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QCoroFuture>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <chrono>
#include <cmath>

namespace velmar
{
namespace
{

// Equals the number of cells the card's mosaic has at most; a higher value would download and
// decode pictures that the card never draws.
constexpr int kShareMaxPictures = 4;
constexpr int kShareMargin = 16;
constexpr int kShareSpinnerSize = 32;
constexpr auto kShareNoticeDuration = std::chrono::seconds(4);

// The pictures are drawn at most 360 logical pixels wide at pixel ratio 3.
constexpr int kShareDecodeWidth = 1080;

Logger &shareLogger()
{
    return AppState::instance().logger();
}

// Both names are taken by value because a coroutine keeps its parameters in its own frame;
// references could dangle once the download suspends.
QCoro::Task<QByteArray> shareDownload(QString objectPath, QString bucket)
{
    const StorageFileApi files = DatabaseBackendSupabase::instance().client().storage().from(bucket);
    co_return co_await files.download(objectPath);
}

// The picture of `picture`, upright and turned as the gallery shows it; raises when it cannot be fetched or
// decoded.
QCoro::Task<QImage> shareDecodedPicture(PicturesData picture)
{
    const QString objectPath = storageObjectPath(picture.storageId, picture.nameUuid);
    const QString bucket = picture.storageName;
    const StorageImage source = storagePublicImage(objectPath, bucket);
    // Checked before any fetch, so that a malformed path ends here with a clear message for the
    // log.
    if (!source.url.isValid()) {
        throw AppError(QStringLiteral("the picture's object path is not a valid storage name"));
    }
    const ImageCacheManager::Fetcher fetch = [objectPath, bucket] {
        return shareDownload(objectPath, bucket);
    };
    const QByteArray bytes = co_await ImageCacheManager::instance().getBytes(source.cacheKey, fetch);
    // Decoding runs on a pool thread to keep the window responsive. The lambda holds its own copy
    // of the bytes, which is cheap because QByteArray shares its data.
    QFuture<QImage> decoding = QtConcurrent::run([bytes] {
        return decodeImage(bytes, kShareDecodeWidth);
    });
    QImage image = co_await decoding;
    if (image.isNull()) {
        throw AppError(QStringLiteral("the stored file is no picture that can be shown"));
    }
    // Brings any turn count into 0 to 3, negative ones too, since % keeps the sign in C++: -1
    // gives (-1 + 4) % 4 = 3, a turn by 270 degrees, and 5 gives 1, a turn by 90 degrees.
    const int turns = ((picture.rotationTurn % 4) + 4) % 4;
    if (turns != 0) {
        image = image.transformed(QTransform().rotate(90.0 * turns));
    }
    co_return image;
}

// A ring that turns while the pictures load.
class ShareSpinner : public QWidget
{
public:
    ShareSpinner()
    {
        setObjectName(QStringLiteral("diaryShareProgress"));
        setMinimumSize(kShareSpinnerSize * 2, kShareSpinnerSize * 2);
        // A step of 30 degrees every 40 ms makes a full turn in 12 steps, about half a second.
        m_timer.setInterval(40);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
        m_timer.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF ring(0, 0, kShareSpinnerSize, kShareSpinnerSize);
        ring.moveCenter(QRectF(rect()).center());
        QPen pen(themeAccentColor(), 3.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start
        // angle therefore makes the gap of 90 degrees travel clockwise. The inset of 2 keeps the
        // 3.5 wide pen inside the ring's square.
        painter.drawArc(ring.adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// Encodes in memory, so that one encoding serves both the private file and the user's copy. An
// empty array means that the image could not be encoded.
QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return {};
    }
    return bytes;
}

} // namespace

QCoro::Task<> openDiaryShare(QWidget *context, CruisesData cruise, DiaryEntriesData entry, QList<PicturesData> pictures)
{
    auto *page = new LoaderOverlayHost(new DiaryShareScreen(std::move(cruise), std::move(entry), std::move(pictures)));
    page->setObjectName(QStringLiteral("diarySharePage"));
    co_await pushPage(context, page);
}

DiaryShareCardView::DiaryShareCardView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("diaryShareCard"));
    // The height is fixed by the width through heightForWidth(), so the layout neither stretches
    // nor squeezes the card.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMaximumWidth(int(DiaryShareCard::kWidth));
}

DiaryShareCardView::~DiaryShareCardView() = default;

void DiaryShareCardView::setCard(std::shared_ptr<const DiaryShareCard> card)
{
    m_card = std::move(card);
    // A new card can have another height, so the layout has to ask again; the repaint is requested
    // separately because a card of equal height changes no geometry.
    updateGeometry();
    update();
}

qreal DiaryShareCardView::scale() const
{
    return std::min(1.0, width() / DiaryShareCard::kWidth);
}

// Works from the width the layout proposes, not the current one, and must use the same factor as
// scale(). Rounding up keeps the last pixel row: a card 500 high at width 320 gets 500 × 320 / 360
// = 444.4, so 445. Without a card the view takes no height.
int DiaryShareCardView::heightForWidth(int width) const
{
    if (!m_card) {
        return 0;
    }
    const qreal factor = std::min(1.0, width / DiaryShareCard::kWidth);
    return int(std::ceil(m_card->height() * factor));
}

QSize DiaryShareCardView::sizeHint() const
{
    return {int(DiaryShareCard::kWidth), m_card ? int(std::ceil(m_card->height())) : 0};
}

void DiaryShareCardView::paintEvent(QPaintEvent *)
{
    if (!m_card) {
        return;
    }
    QPainter painter(this);
    const qreal factor = scale();
    // The shift comes before the scaling and so counts in widget pixels. It is zero up to a width
    // of 360; at 400 the factor would stay 1 and the shift be 20.
    painter.translate((width() - DiaryShareCard::kWidth * factor) / 2, 0);
    painter.scale(factor, factor);
    m_card->paint(painter);
}

DiaryShareScreen::DiaryShareScreen(CruisesData cruise,
                                   DiaryEntriesData entry,
                                   QList<PicturesData> pictures,
                                   QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_entry(std::move(entry))
    , m_pictures(std::move(pictures))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::diary))
    , m_progress(new ShareSpinner())
    , m_scroll(new QScrollArea())
    , m_cardView(new DiaryShareCardView())
    , m_shareButton(new QPushButton())
{
    setObjectName(QStringLiteral("diaryShareScreen"));

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(m_appBar);
    auto *body = new PageBackground();
    page->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    m_appBar->setActions({m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    // The spinner and the scroll area share this place in the layout; refreshBody() shows exactly
    // one of them.
    bodyLayout->addWidget(m_progress, 1);

    m_scroll->setObjectName(QStringLiteral("diaryShareScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#diaryShareScroll { background: transparent; }"));
    auto *scrolled = new QWidget();
    scrolled->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(scrolled);
    row->setContentsMargins(kShareMargin, kShareMargin, kShareMargin, kShareMargin);
    // The card and the button make one column as wide as the card, or the width there is.
    auto *column = new QWidget();
    column->setObjectName(QStringLiteral("diaryShareColumn"));
    column->setMaximumWidth(int(DiaryShareCard::kWidth));
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(kShareMargin);
    columnLayout->addWidget(m_cardView);
    auto *shadow = new QGraphicsDropShadowEffect(m_cardView);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 80));
    m_cardView->setGraphicsEffect(shadow);
    m_shareButton->setObjectName(QStringLiteral("diaryShareButton"));
    m_shareButton->setCursor(Qt::PointingHandCursor);
    m_shareButton->setIconSize(QSize(20, 20));
    m_shareButton->setMinimumHeight(48);
    columnLayout->addWidget(m_shareButton);
    columnLayout->addStretch(1);
    row->addStretch(0);
    row->addWidget(column, 1);
    row->addStretch(0);
    row->setAlignment(column, Qt::AlignHCenter);
    m_scroll->setWidget(scrolled);
    bodyLayout->addWidget(m_scroll, 1);
    m_scroll->hide();

    connect(m_shareButton, &QPushButton::clicked, this, [this] {
        startDetached(_share());
    });

    // The loading starts last, when all widgets exist and have their texts and state, because it
    // ends by filling the card view and switching the body.
    retranslate();
    refreshBody();
    restyle();
    startDetached(_loadImages());
}

DiaryShareScreen::~DiaryShareScreen() = default;

QString DiaryShareScreen::caption(const DiaryEntriesData &entry)
{
    // An app state without a brand counts as the first brand.
    return diaryShareCaption(entry, AppState::instance().brand.value_or(AppBrand::velmar));
}

const DiaryShareCard *DiaryShareScreen::shareCard() const
{
    return m_card.get();
}

QCoro::Task<> DiaryShareScreen::_loadImages()
{
    QPointer<DiaryShareScreen> self(this);
    // A local copy, so the loop reads no member after a wait. The cut comes before decoding: if
    // one of the first four fails, a fifth picture does not take its place.
    const QList<PicturesData> pictures = m_pictures.mid(0, kShareMaxPictures);
    QList<QImage> images;
    for (const PicturesData &picture : pictures) {
        // Each picture has its own try block, so one that fails is logged and left out while the
        // others keep their order. With none decoded the card is still built, just without
        // pictures.
        try {
            auto decoding = shareDecodedPicture(picture);
            images.append(co_await std::move(decoding));
        } catch (...) {
            shareLogger().warning(QStringLiteral("DiaryShareScreen - decode failed: ")
                                  + errorText(std::current_exception()));
        }
        if (!self) {
            // The screen has closed: the pictures decoded so far go with this frame.
            co_return;
        }
    }
    self->m_images = std::move(images);
    // Must be set before _buildCard(), which returns early without it.
    self->m_ready = true;
    self->_buildCard();
    self->refreshBody();
    Q_EMIT self->imagesLoaded();
}

void DiaryShareScreen::_buildCard()
{
    // retranslate() also runs from the constructor, before the pictures are there; the card is
    // then left to _loadImages().
    if (!m_ready) {
        return;
    }
    m_card = std::make_shared<const DiaryShareCard>(DiaryShareCardContent::of(m_cruise, m_entry, m_images));
    m_cardView->setCard(m_card);
}

QCoro::Task<> DiaryShareScreen::_share()
{
    // A second call during a running share returns at once and emits nothing; the running one
    // still reports its end.
    if (m_sharing) {
        co_return;
    }
    QPointer<DiaryShareScreen> self(this);
    m_sharing = true;
    refreshBody();
    const QString prefix = QStringLiteral("DiaryShareScreen - _share: ");
    try {
        const std::shared_ptr<const DiaryShareCard> card = m_card;
        // Without a card, before the pictures are ready, the bytes stay empty and the whole block
        // is skipped; the share still ends with its signal.
        const QByteArray png = card ? pngBytes(card->render(DiaryShareCard::kSharePixelRatio)) : QByteArray();
        if (!png.isEmpty()) {
            const std::optional<QString> fileName = diaryShareFileName(m_entry.id);
            if (!fileName) {
                throw AppError(QStringLiteral("the entry id \"") + m_entry.id
                               + QStringLiteral("\" is no UUID; the card is not written"));
            }
            const QString folder = privateTempFolder();
            if (folder.isEmpty()) {
                throw AppError(QStringLiteral("no private folder for temporary files in ") + QDir::tempPath());
            }
            QString error;
            if (!writeFileFlushed(QDir(folder).filePath(*fileName), png, &error)) {
                throw AppError(error);
            }
            // Reached only after the private file is written, so a failed write leaves the user's
            // clipboard as it was.
            QGuiApplication::clipboard()->setText(caption(m_entry));
            SnackBar::hideCurrent(this);
            SnackBar::show(this, AppState::instance().texts.captionCopiedClipboardPasteInto, kShareNoticeDuration);
            // The desktop has no share sheet: the user saves the picture where the post is made from.
            auto ask = askSaveAsPath(this, *fileName);
            // The screen may close while the dialog is open. From here to the check of `self` only
            // locals are used: the target, the bytes, the error text and the log prefix.
            const std::optional<QString> target = co_await std::move(ask);
            // No target means the user cancelled, which is no error; the private file and the
            // copied caption stay.
            if (target && !writeFileFlushed(*target, png, &error)) {
                throw AppError(error);
            }
        }
    } catch (...) {
        shareLogger().error(prefix + errorText(std::current_exception()));
    }
    // Runs after success, cancel and failure alike, so the button is always enabled again while
    // the screen lives.
    if (self) {
        self->m_sharing = false;
        self->refreshBody();
        Q_EMIT self->shareFinished();
    }
}

void DiaryShareScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.sharePost);
    m_shareButton->setText(texts.shareLogbook);
    m_shareButton->setAccessibleName(texts.shareLogbook);
    // The card holds its texts as laid out, so a new language needs a new card, not just a
    // repaint.
    _buildCard();
}

void DiaryShareScreen::refreshBody()
{
    // m_ready never goes back to false, so the spinner does not return once the card is shown.
    m_progress->setVisible(!m_ready);
    m_scroll->setVisible(m_ready);
    m_shareButton->setEnabled(!m_sharing);
}

void DiaryShareScreen::restyle()
{
    const AppColors &colors = AppState::instance().colors;
    // A filled button; on the dark page a lighter blue keeps it apart from the background.
    const QColor fill =
        colors.brightness == Brightness::dark ? QColor(0xFF4F7CC0) : colorOr(colors.primary, 0xFF1A2E52);
    // All shades derive from the one fill: hover 15 percent lighter, pressed darker by the same
    // factor, disabled the same colour partly transparent.
    m_shareButton->setStyleSheet(
        QStringLiteral("QPushButton#diaryShareButton { background: %1; color: white; border: none; border-radius: 12px;"
                       " font-size: 15px; font-weight: 700; padding: 10px 20px; }"
                       "QPushButton#diaryShareButton:hover { background: %2; }"
                       "QPushButton#diaryShareButton:pressed { background: %3; }"
                       "QPushButton#diaryShareButton:disabled { background: %4; color: %5; }"
                       "QPushButton#diaryShareButton:focus { border: 2px solid %6; }")
            .arg(cssRgba(fill),
                 cssRgba(fill.lighter(115)),
                 cssRgba(fill.darker(115)),
                 cssRgba(withAlpha(fill, 110)),
                 cssRgba(withAlpha(QColor(Qt::white), 170)),
                 cssRgba(QColor(0xFFFFC107))));
    m_shareButton->setIcon(materialIcon(u"share", Qt::white, 20));
    // The badge reads the theme's colours while painting, so a repaint is enough and the card
    // keeps its layout.
    m_cardView->update();
}

void DiaryShareScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void DiaryShareScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A screen can be shown more than once, so the flag handed over here is a member and lasts
    // from one show to the next.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

} // namespace velmar
