/*
 * Shows one certificate as a form with three texts, two optional dates and a set of document
 * photos. The dates and photos are edited in copies held by the screen and the texts in their
 * fields; _save() alone writes them into the caller's certificate, so leaving without saving
 * changes nothing there. After each change to a date or the photos the matching refresh method
 * must run, since it rebuilds what is shown from those copies. Pickers, viewer and save are
 * coroutines the screen may not outlive, so code that touches it after an await checks a QPointer
 * first. A successful save closes the page with the result true, which
 * openSailingCertificateEditor() returns.
 */
#include "logbook/sailing_certificate_edit_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/tappable_widget.h"
#include "app/widgets/wrap_layout.h"
#include "cruises/full_screen_gallery.h"
#include "platform/async/async.h"
#include "platform/images/image_decoding.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace velmar
{
namespace
{

constexpr int kEditorMaxWidth = 640;
// The photo box in logical pixels; tile size, decoding size and the kept bitmap are all derived
// from it.
constexpr int kEditorPhotoWidth = 200;
constexpr int kEditorPhotoHeight = 150;
constexpr int kEditorRemoveSize = 26;
constexpr int kEditorGap = 8;
const QString kEditorDateFormat = QStringLiteral("dd.MM.yyyy");
constexpr auto kEditorNoticeTime = std::chrono::seconds(4);

// One document photo, shown whole within 200 × 150 in a frame; a click opens it.
class EditorPhotoTile : public TappableWidget
{
public:
    EditorPhotoTile(const QImage &image, std::function<void()> onTap)
        : TappableWidget(std::move(onTap))
    {
        setObjectName(QStringLiteral("certificatePhoto"));
        // The extra 4 pixels leave a 2 pixel margin on each side for the frame, giving a 204 × 154
        // tile.
        setFixedSize(kEditorPhotoWidth + 4, kEditorPhotoHeight + 4);
        if (!image.isNull()) {
            // The bitmap is kept at up to twice the shown size, so it stays sharp on high-density
            // displays without holding the full picture. A square photo of 1000 × 1000 is kept as
            // 300 × 300.
            m_image = image.scaled(
                kEditorPhotoWidth * 2, kEditorPhotoHeight * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Half a pixel inwards centres a 1 pixel pen on the pixel grid; on the plain rectangle the
        // outer half of the line would be cut off.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(withAlpha(themeTextColor(), hasFocus() ? 160 : 60), hasFocus() ? 2 : 1));
        painter.setBrush(darkenColor(themeSurfaceColor(), 0.06));
        painter.drawRoundedRect(frame, 6, 6);
        // A photo that could not be decoded still gets a tile with a broken-image icon, so it can
        // be seen and removed.
        if (m_image.isNull()) {
            const QPixmap icon = mdiPixmap(u"imageBrokenVariant", withAlpha(themeTextColor(), 120), 40);
            painter.drawPixmap((width() - 40) / 2, (height() - 40) / 2, icon);
            return;
        }
        // The size is fitted again, now to the box in logical pixels, and centred in the tile: the
        // 300 × 300 bitmap is drawn 150 × 150 at x = (204 - 150) / 2 = 27 and y = 2.
        QSizeF shown =
            QSizeF(m_image.size()).scaled(QSizeF(kEditorPhotoWidth, kEditorPhotoHeight), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

// Builds the shared look of the date and add-photo buttons, with every colour derived from the
// current text colour. The result is a snapshot, so restyle() has to set it again after a theme
// change.
QString editorButtonCss(int radius)
{
    const QColor text = themeTextColor();
    return QStringLiteral("QToolButton { %1 border: 1px solid %2; border-radius: %3px; background: transparent;"
                          " padding: 6px 12px; }"
                          "QToolButton:hover { background: %4; }"
                          "QToolButton:pressed { background: %5; }"
                          "QToolButton:focus { border: 2px solid %6; }")
        .arg(textStyleBody().css(), cssRgba(withAlpha(text, 90)))
        .arg(radius)
        .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 50)), cssRgba(withAlpha(text, 170)));
}

QToolButton *editorButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(20, 20));
    return button;
}

QToolButton *editorIconButton(const QString &objectName, int size)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(size, size);
    // Leaves 6 pixels around the icon box on each side: a 48 pixel button gets a 36 pixel box, a
    // 36 pixel one gets 24.
    button->setIconSize(QSize(size - 12, size - 12));
    return button;
}

} // namespace

// `certificate` is not owned and must not be null: it is read here and written in _save(), so it
// has to stay alive while the screen can still save.
SailingCertificateEditScreen::SailingCertificateEditScreen(SailingCertificate *certificate,
                                                           SailingCertificateEditOptions options,
                                                           QWidget *parent)
    : QWidget(parent)
    , m_certificate(certificate)
    , m_options(std::move(options))
    , m_issueDate(certificate->issueDate)
    , m_expiryDate(certificate->expiryDate)
    , m_photos(certificate->documentImages)
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::settingsSailingCareer))
{
    setObjectName(QStringLiteral("sailingCertificateEditScreen"));
    // Options left empty get the production functions here, so the actions can call all three
    // without checking them.
    if (!m_options.save) {
        m_options.save = &SailingCertificate::sailingCertificateSaveAndChange;
    }
    if (!m_options.pickImages) {
        m_options.pickImages = &pickImages;
    }
    if (!m_options.openViewer) {
        m_options.openViewer = &openImageViewer;
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    m_saveButton = editorIconButton(QStringLiteral("certificateSave"), 48);
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        startDetached(_save());
    });
    m_appBar->setActions({m_saveButton, m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("certificateEditScroll"));
    // The form's texts keep their mouse selection.
    scroll->setProperty("velmarNoDragScroll", true);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and content paint no background, which lets the page background show through.
    // The stylesheets select by object name so that the transparency does not spread to the
    // widgets inside.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#certificateEditScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("certificateEditContent"));
    content->setStyleSheet(QStringLiteral("QWidget#certificateEditContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *centred = new QHBoxLayout(content);
    centred->setContentsMargins(16, 16, 16, 16);
    auto *formWidget = new QWidget();
    formWidget->setMaximumWidth(kEditorMaxWidth);
    centred->addStretch(1);
    // The stretch of 100 against 1 on each side gives the form nearly the whole width of a narrow
    // window. Once it reaches its 640 pixel maximum, the two outer stretches share the rest and
    // keep it centred.
    centred->addWidget(formWidget, 100);
    centred->addStretch(1);
    auto *form = new QVBoxLayout(formWidget);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);

    const auto textField = [](const QString &objectName, const QString &text) {
        AppTextFormFieldOptions fieldOptions;
        // A blank stands in until retranslate() sets the real label at the end of the constructor.
        fieldOptions.label = QStringLiteral(" ");
        fieldOptions.text = text;
        fieldOptions.maxLines = 1;
        fieldOptions.look.lineWidth = 1;
        auto *field = new AppTextFormField(std::move(fieldOptions));
        field->setObjectName(objectName);
        return field;
    };
    m_name = textField(QStringLiteral("certificateName"), certificate->name);
    m_number = textField(QStringLiteral("certificateNumber"), certificate->number);
    m_authority = textField(QStringLiteral("certificateAuthority"), certificate->issuingAuthority);
    form->addWidget(m_name);
    form->addWidget(m_number);
    form->addWidget(m_authority);

    // Builds the row for one date and stores its two buttons through the pointers, so both dates
    // share one layout. The click handlers capture `which` by value because they outlive this
    // call.
    const auto dateRow = [this, form](DateField which, QToolButton **button, QToolButton **clear) {
        auto *row = new QHBoxLayout();
        row->setSpacing(4);
        *button = editorButton(which == DateField::issue ? QStringLiteral("certificateIssueDate")
                                                         : QStringLiteral("certificateExpiryDate"));
        connect(*button, &QToolButton::clicked, this, [this, which] {
            startDetached(_pickDate(which));
        });
        *clear = editorIconButton(QStringLiteral("certificateClearDate"), 36);
        connect(*clear, &QToolButton::clicked, this, [this, which] {
            _clearDate(which);
        });
        row->addWidget(*button);
        row->addWidget(*clear);
        row->addStretch(1);
        form->addLayout(row);
    };
    dateRow(DateField::issue, &m_issueButton, &m_issueClear);
    dateRow(DateField::expiry, &m_expiryButton, &m_expiryClear);

    form->addSpacing(8);
    m_documentHeading = new QLabel();
    m_documentHeading->setObjectName(QStringLiteral("certificateDocumentHeading"));
    m_documentHeading->setTextFormat(Qt::PlainText);
    form->addWidget(m_documentHeading);
    m_photoArea = new QWidget();
    m_photoArea->setObjectName(QStringLiteral("certificatePhotos"));
    m_photoArea->setStyleSheet(QStringLiteral("QWidget#certificatePhotos { background: transparent; }"));
    // The layout attaches itself to m_photoArea; refreshPhotos() fetches it from there to fill and
    // empty it.
    new WrapLayout(m_photoArea, kEditorGap);
    form->addWidget(m_photoArea);
    m_addPhoto = editorButton(QStringLiteral("certificateAddPhoto"));
    connect(m_addPhoto, &QToolButton::clicked, this, [this] {
        startDetached(_pickPhotos());
    });
    auto *addRow = new QHBoxLayout();
    addRow->addWidget(m_addPhoto);
    addRow->addStretch(1);
    form->addLayout(addRow);
    form->addStretch(1);

    // These run last because they touch all the widgets made above; retranslate() also fills in
    // the dates through refreshDates().
    retranslate();
    restyle();
    refreshPhotos();
}

SailingCertificateEditScreen::~SailingCertificateEditScreen() = default;

QToolButton *SailingCertificateEditScreen::dateButton(DateField which) const
{
    return which == DateField::issue ? m_issueButton : m_expiryButton;
}

QToolButton *SailingCertificateEditScreen::clearDateButton(DateField which) const
{
    return which == DateField::issue ? m_issueClear : m_expiryClear;
}

// The date as edited so far, which can differ from the certificate's own until _save() has run.
std::optional<QDateTime> SailingCertificateEditScreen::date(DateField which) const
{
    return which == DateField::issue ? m_issueDate : m_expiryDate;
}

// ---- Actions ----

QCoro::Task<> SailingCertificateEditScreen::_pickDate(DateField which)
{
    // The screen can be destroyed while the picker is open; the pointer is then null and nothing
    // of the screen may be touched.
    QPointer<SailingCertificateEditScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const std::optional<QDateTime> current = date(which);
    DatePickRequest request;
    // Without a date the picker opens on today, but nothing is set unless the user picks.
    request.initial = current ? current->date() : QDate::currentDate();
    request.first = QDate(1950, 1, 1);
    request.last = QDate(2100, 1, 1);
    request.title = which == DateField::issue ? texts.issueDate : texts.expiryDate;
    auto picking = pickDate(this, request);
    const std::optional<QDate> picked = co_await std::move(picking);
    // No picked date means the picker was left without a choice, and the old date stays.
    if (!self || !picked) {
        co_return;
    }
    // The date is stored as local midnight, so it shows as the picked day here. The row holds UTC:
    // 05.03.2024 picked at UTC+1 is written as 23:00 on 4 March.
    const QDateTime value(*picked, QTime(0, 0), Qt::LocalTime);
    (which == DateField::issue ? m_issueDate : m_expiryDate) = value;
    refreshDates();
}

// Only the screen's copy is cleared; the stored date goes when the certificate is saved.
void SailingCertificateEditScreen::_clearDate(DateField which)
{
    (which == DateField::issue ? m_issueDate : m_expiryDate).reset();
    refreshDates();
}

QCoro::Task<> SailingCertificateEditScreen::_pickPhotos()
{
    QPointer<SailingCertificateEditScreen> self(this);
    auto picking = m_options.pickImages(this, kCertificatePhotoLimits);
    const QList<QByteArray> picked = co_await std::move(picking);
    // An empty result leaves the photos as they are and spares decoding them all again.
    if (!self || picked.isEmpty()) {
        co_return;
    }
    for (const QByteArray &bytes : picked) {
        // New photos go after the existing ones, in the order picked and without a check for
        // duplicates. Base64 is the form the certificate stores, and it keeps the file bytes
        // unchanged.
        m_photos.append(QString::fromLatin1(bytes.toBase64()));
    }
    refreshPhotos();
}

// An index outside the list is ignored. Removal shifts the later photos down by one, so the tiles
// must be rebuilt: their handlers hold the old indices.
void SailingCertificateEditScreen::_removePhoto(int index)
{
    if (index < 0 || index >= m_photos.size()) {
        return;
    }
    m_photos.removeAt(index);
    refreshPhotos();
}

QCoro::Task<> SailingCertificateEditScreen::_openPhoto(int index)
{
    if (index < 0 || index >= m_photos.size()) {
        co_return;
    }
    // The viewer gets all photos with `index` as the starting one, built from the stored bytes and
    // not from the reduced tile bitmaps.
    QList<ImageViewerSource> images;
    for (const QString &photo : std::as_const(m_photos)) {
        images.append(ImageViewerSource::encoded(QByteArray::fromBase64(photo.toLatin1())));
    }
    auto viewing = m_options.openViewer(this, std::move(images), index);
    // Nothing of the screen is used after this await, so no QPointer is needed here.
    co_await std::move(viewing);
}

QCoro::Task<> SailingCertificateEditScreen::_save()
{
    // A second click while a save is running is ignored, so one edit is not saved twice at the
    // same time.
    if (m_saving) {
        co_return;
    }
    QPointer<SailingCertificateEditScreen> self(this);
    m_saving = true;
    // Clears the flag on every way out, including a failed save, so the user can try again. It
    // goes through the QPointer because the screen may be gone by then.
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_saving = false;
        }
    });
    // The caller's certificate is filled before the save starts, so it holds the edited values
    // even when the save then fails. Trimming turns a text of spaces alone into an empty one.
    m_certificate->name = m_name->text().trimmed();
    m_certificate->number = m_number->text().trimmed();
    m_certificate->issuingAuthority = m_authority->text().trimmed();
    m_certificate->issueDate = m_issueDate;
    m_certificate->expiryDate = m_expiryDate;
    m_certificate->documentImages = m_photos;
    bool saved = false;
    try {
        auto saving = m_options.save(*m_certificate, QPointer<QWidget>(this));
        co_await std::move(saving);
        saved = true;
    } catch (...) {
        // Logged by the data access.
    }
    // The save has run its course even if the screen was closed meanwhile; only the notice and the
    // closing are skipped.
    if (!self) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    // The notice from an earlier attempt is taken down first, so the message shown belongs to this
    // save.
    SnackBar::hideCurrent(this);
    SnackBar::show(this, saved ? texts.certificateSaved : texts.couldNotSaveCertificate, kEditorNoticeTime);
    // After a failure the page stays open with everything the user entered.
    if (!saved) {
        co_return;
    }
    if (Navigator *navigator = Navigator::of(this)) {
        // The pushed page is the overlay host around this screen, so the page is looked up instead
        // of passing `this`. The value true becomes the result that pushPage() delivers to the
        // opener.
        navigator->remove(Navigator::pageOf(this), QVariant(true));
    }
}

// ---- What the screen shows ----

void SailingCertificateEditScreen::refreshDates()
{
    const AppTexts &texts = AppState::instance().texts;
    const auto show =
        [](QToolButton *button, QToolButton *clear, const QString &label, const std::optional<QDateTime> &value) {
            button->setText(value ? label + QStringLiteral(": ") + value->toString(kEditorDateFormat) : label);
            // The accessible name repeats the full text, so a screen reader also announces the
            // date.
            button->setAccessibleName(button->text());
            clear->setVisible(value.has_value());
        };
    show(m_issueButton, m_issueClear, texts.issueDate, m_issueDate);
    show(m_expiryButton, m_expiryClear, texts.expiryDate, m_expiryDate);
}

// Discards all tiles and builds one per entry of m_photos, so that position and captured index
// agree again. Each run decodes every photo anew.
void SailingCertificateEditScreen::refreshPhotos()
{
    QLayout *layout = m_photoArea->layout();
    // Cleared before the old tiles go, so the list never holds pointers to deleted widgets.
    m_photoTiles.clear();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Deletion is deferred because this can run inside the click of a remove button that
            // belongs to one of these tiles; deleting it at once would destroy the sender during
            // its own signal. Hiding takes the tile off the screen right away.
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which is separate from its widget and has to be
        // deleted here.
        delete item;
    }
    const AppTexts &texts = AppState::instance().texts;
    for (int index = 0; index < m_photos.size(); ++index) {
        // The decoder is asked for 400, the same width limit the tile applies to its kept bitmap.
        const QImage image = decodeImage(QByteArray::fromBase64(m_photos.at(index).toLatin1()), kEditorPhotoWidth * 2);
        auto *tile = new EditorPhotoTile(image, [this, index] {
            startDetached(_openPhoto(index));
        });
        tile->setAccessibleName(texts.documentPhotoScan + QStringLiteral(" %1").arg(index + 1));
        // As a child of the tile the button receives its own clicks, so removing a photo does not
        // also open it, and it is destroyed together with the tile.
        auto *remove = new QToolButton(tile);
        remove->setObjectName(QStringLiteral("certificatePhotoRemove"));
        remove->setCursor(Qt::PointingHandCursor);
        remove->setFocusPolicy(Qt::StrongFocus);
        remove->setFixedSize(kEditorRemoveSize, kEditorRemoveSize);
        remove->setIconSize(QSize(16, 16));
        remove->setIcon(mdiIcon(u"close", Qt::white, 16));
        remove->setToolTip(texts.deleteLogbook);
        remove->setAccessibleName(texts.deleteLogbook);
        remove->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: %1px; background: rgba(0, 0, 0, 170); }"
                           "QToolButton:hover { background: rgba(180, 30, 30, 220); }"
                           "QToolButton:focus { border: 2px solid white; }")
                .arg(kEditorRemoveSize / 2));
        // Puts the button 4 pixels from the top right corner, at x = 204 - 26 - 4 = 174. The tile
        // has a fixed size, so the position needs no update later.
        remove->move(tile->width() - kEditorRemoveSize - 4, 4);
        connect(remove, &QToolButton::clicked, this, [this, index] {
            _removePhoto(index);
        });
        layout->addWidget(tile);
        m_photoTiles.append(tile);
    }
    // An empty photo area is hidden, so it takes no space between the heading and the add button.
    m_photoArea->setVisible(!m_photos.isEmpty());
}

// Sets the texts of the lasting widgets only. Photo tiles get theirs when they are built, so a
// language change also needs refreshPhotos().
void SailingCertificateEditScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.certificate);
    m_saveButton->setToolTip(texts.save);
    m_saveButton->setAccessibleName(texts.save);
    m_name->setLabel(texts.certificateName);
    m_number->setLabel(texts.number);
    m_authority->setLabel(texts.issuingAuthority);
    for (QToolButton *clear : {m_issueClear, m_expiryClear}) {
        clear->setToolTip(texts.cancel);
        clear->setAccessibleName(texts.cancel);
    }
    m_documentHeading->setText(texts.documentPhotoScan);
    m_addPhoto->setText(texts.addPhotoScan);
    m_help->retranslate();
    // The date buttons mix a translated label with a value, so their text is composed again and
    // not just set.
    refreshDates();
}

// Makes icons and stylesheets again from the current theme, since both hold fixed colours. The
// photo tiles are left out because they read the theme each time they paint.
void SailingCertificateEditScreen::restyle()
{
    m_appBar->restyle();
    const QColor text = themeTextColor();
    // White is used here whatever the page's text colour, because this button sits in the app bar.
    m_saveButton->setIcon(mdiIcon(u"checkCircle", Qt::white, 28));
    m_saveButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 60); }"
                       "QToolButton:focus { border: 2px solid white; }"));
    for (QToolButton *button : {m_issueButton, m_expiryButton}) {
        button->setIcon(mdiIcon(u"calendar", text, 20));
        button->setStyleSheet(editorButtonCss(8));
    }
    for (QToolButton *clear : {m_issueClear, m_expiryClear}) {
        clear->setIcon(mdiIcon(u"close", text, 20));
        clear->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 18px; background: transparent; }"
                           "QToolButton:hover { background: %1; }"
                           "QToolButton:focus { border: 2px solid %2; }")
                .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 140))));
    }
    m_addPhoto->setIcon(mdiIcon(u"imagePlus", text, 20));
    m_addPhoto->setStyleSheet(editorButtonCss(8));
    m_documentHeading->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css()));
    for (AppTextFormField *field : {m_name, m_number, m_authority}) {
        field->restyle();
    }
    update();
}

void SailingCertificateEditScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The callback captures `this` and renews colours, font styles and photo tiles; texts are
    // renewed in changeEvent() instead.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        refreshPhotos();
    });
}

void SailingCertificateEditScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // refreshPhotos() follows because the tooltips and accessible names of the tiles are set
        // only while they are built.
        retranslate();
        refreshPhotos();
    }
}

// `certificate` is edited in place and must stay valid until this task completes. The result is
// true only after a successful save.
QCoro::Task<bool> openSailingCertificateEditor(QWidget *context, SailingCertificate *certificate)
{
    // The host around the screen gives the save, which gets the screen as its context, a place for
    // the loading overlay.
    auto *page = new LoaderOverlayHost(new SailingCertificateEditScreen(certificate));
    page->setObjectName(QStringLiteral("sailingCertificateEditPage"));
    const QVariant result = co_await pushPage(context, page);
    // A page closed without a result gives an empty QVariant, which converts to false, so going
    // back counts as not saved.
    co_return result.toBool();
}

} // namespace velmar
