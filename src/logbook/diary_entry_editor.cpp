/*
 * Edits one diary entry: a form for date, title, text and place, derived weather and miles lines,
 * and a strip of pictures. Typed text and the picked date stay in the widgets and m_editedDate
 * until copyFormToEntry() writes them, while position, weather, miles and picture ids go straight
 * into the entry. The form appears once loadPictures() has handed the gallery to showGallery().
 * The back arrow and Escape both run saveAndLeave(), which copies the form, awaits the save
 * callback and closes the page. The entry is a raw pointer whose life is tied to an owner widget,
 * which entryAlive() tests.
 */
#include "logbook/diary_entry_editor.h"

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
#include "cruises/full_screen_gallery.h"
#include "cruises/pdf_image_service.h"
#include "cruises/storage_image_view.h"
#include "logbook/diary_joins.h"
#include "logbook/diary_share_screen.h"
#include "logbook/diary_values.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

constexpr int kDiaryEditorCardRadius = 10;
constexpr int kDiaryEditorMaxWidth = 760;
constexpr int kDiaryEditorBarIcon = 28;
constexpr int kDiaryEditorRowIcon = 20;
constexpr int kDiaryTileRadius = 10;
constexpr int kDiaryStripGap = 8;
// Largest side of a square in the choice dialog. It also sets the decode width in
// thumbnailSource(), so raising it makes the images of the strip larger in memory too.
constexpr int kDiaryChoiceSide = 120;
constexpr int kDiaryChoiceGap = 4;
constexpr int kDiaryChoiceColumns = 3;
const QString kDiaryPicturesBucket = QStringLiteral("cruisesPictures");

Logger &diaryEditorLog()
{
    return AppState::instance().logger();
}

// Builds one rich-text line with a bold caption. Both parts are escaped first, so a "<" or "&" in
// a place or a translation is shown as typed and not read as markup.
QString diaryInfoLine(const QString &caption, const QString &value)
{
    // Rich text folds runs of blanks; the weather line's wide separators keep theirs.
    QString shown = value.toHtmlEscaped();
    // Has to come after the escaping, which would otherwise turn the "&" of "&nbsp;" into visible
    // text. It works on pairs: three blanks become two fixed ones and a plain one.
    shown.replace(QStringLiteral("  "), QStringLiteral("&nbsp;&nbsp;"));
    // The two-argument arg() fills both places in one pass, so a "%2" inside the caption is not
    // taken for a placeholder.
    return QStringLiteral("<b>%1: </b>%2").arg(caption.toHtmlEscaped(), shown);
}

// Returns a button without parent or style sheet. The callers set a border radius of half the
// side, such as 24 for a side of 48 or 18 for 36, so a changed side needs a changed radius there
// to stay round.
QToolButton *diaryRoundButton(const QString &objectName, int side, int icon)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(side, side);
    button->setIconSize(QSize(icon, icon));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// The card that holds the form.
class DiaryEditorCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is fetched while painting, so a change of theme needs no more than a repaint
        // of the card.
        painter.setBrush(themeSurfaceColor());
        painter.drawRoundedRect(QRectF(rect()), kDiaryEditorCardRadius, kDiaryEditorCardRadius);
    }
};

// Where the picture goes: from the gallery, or uploaded; none for cancel.
QCoro::Task<QString> askDiaryPictureSource(QWidget *context)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("diaryPictureSourceSheet"));
    dialog->setContentWidth(340);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const QColor text = themeTextColor();

    struct SourceRow {
        QString name;
        QStringView icon;
        QString label;
    };

    // The first field is the answer as well as the stem of the object name: "gallery" gives
    // gallerySource. An empty one marks the cancel row.
    const QList<SourceRow> rows{
        {QStringLiteral("gallery"), u"imageMultipleOutline", texts.chooseFromGallery},
        {QStringLiteral("upload"), u"imagePlus", texts.uploadNew},
        {QString(), u"close", texts.cancel},
    };
    for (const SourceRow &row : rows) {
        auto *button = new QPushButton(mdiIcon(row.icon, text, 24), QStringLiteral("  ") + row.label);
        button->setObjectName(row.name.isEmpty() ? QStringLiteral("cancelSource")
                                                 : row.name + QStringLiteral("Source"));
        button->setIconSize(QSize(24, 24));
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(48);
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 12px; border: none; "
                                             "border-radius: 8px; background: transparent; %1 }"
                                             "QPushButton:hover, QPushButton:pressed { background: %2; }")
                                  .arg(TextStyle{text, 16 * fontScale()}.css(), cssRgba(withAlpha(text, 28))));
        // The click handler keeps its own copy of the name, so it depends on neither the list nor
        // the loop variable.
        const QString name = row.name;
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, name] {
            if (name.isEmpty()) {
                dialog->closeWith(QVariant());
                return;
            }
            dialog->closeWith(name);
        });
        column->addWidget(button);
    }
    dialog->setContent(content, AppDialog::ContentHeight::content);
    const QVariant chosen = co_await openDialog(dialog);
    // The invalid QVariant of the cancel row becomes an empty string here, and addPhotos() matches
    // that with neither source.
    co_return chosen.toString();
}

} // namespace

// ---- DiaryPictureTile ----

DiaryPictureTile::DiaryPictureTile(StorageImageView *source, int side, QWidget *parent)
    : QWidget(parent)
    , m_source(source)
{
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The image may still be loading when the tile is made, so the end of the load triggers a
    // repaint. The source may also be null; the tile then keeps showing its placeholder.
    if (source != nullptr) {
        connect(source, &StorageImageView::finished, this, [this] {
            update();
        });
    }
}

void DiaryPictureTile::setSelected(bool selected)
{
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

void DiaryPictureTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kDiaryTileRadius, kDiaryTileRadius);
    // The clip rounds what is drawn from here on: the background, the image and the veil of a
    // selected tile alike.
    painter.setClipPath(clip);
    const QColor text = themeTextColor();
    painter.fillRect(rect(), withAlpha(text, 25));
    const QImage image = m_source ? m_source->image() : QImage();
    if (!image.isNull()) {
        // Cut to fill the square, centred.
        const QSizeF target = QSizeF(size());
        // The larger of the two ratios makes the image reach the edges in both directions. An
        // image of 400 x 200 in a tile of 100 gives max(0.25, 0.5) = 0.5, so shown is 200 x 200
        // image pixels and sourceRect starts at x = 100, y = 0: both sides lose the same amount.
        // The null test above also keeps the divisors from being zero.
        const double scale = std::max(target.width() / image.width(), target.height() / image.height());
        const QSizeF shown(target.width() / scale, target.height() / scale);
        const QRectF sourceRect((image.width() - shown.width()) / 2.0,
                                (image.height() - shown.height()) / 2.0,
                                shown.width(),
                                shown.height());
        painter.drawImage(QRectF(rect()), image, sourceRect);
    } else {
        // A failed load gets its own mark. A load that is still running and a missing source share
        // the outline mark.
        const bool failed = m_source && m_source->state() == StorageImageView::State::failed;
        const QPixmap mark = mdiPixmap(failed ? u"imageBrokenVariant" : u"imageOutline", withAlpha(text, 120), 32);
        painter.drawPixmap((width() - 32) / 2, (height() - 32) / 2, mark);
    }
    // Painted last, so that the veil and the tick lie over the image or the placeholder. The tick
    // is 30 wide and starts at width - 36, which leaves 6 pixels on the right, as many as above
    // it.
    if (m_selected) {
        painter.fillRect(rect(), QColor(0, 0, 0, 110));
        const QPixmap check = mdiPixmap(u"checkCircle", QColor(Qt::white), 30);
        painter.drawPixmap(width() - 36, 6, check);
    }
}

void DiaryPictureTile::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap counts when the left button is let go inside the tile, so sliding off before the
    // release cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DiaryPictureTile::keyPressEvent(QKeyEvent *event)
{
    // Return, the keypad's Enter and Space act like a tap. Other keys go to the base class, which
    // ignores them so that they travel up through the parents; that is how Escape on a thumbnail
    // reaches the editor's keyPressEvent().
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        event->accept();
        Q_EMIT tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- DiaryGalleryChoiceDialog ----

DiaryGalleryChoiceDialog::DiaryGalleryChoiceDialog(QWidget *context,
                                                   const QList<PicturesData> &pictures,
                                                   const QList<StorageImageView *> &sources)
    : AppDialog(context)
{
    const AppTexts &texts = AppState::instance().texts;
    setObjectName(QStringLiteral("diaryGalleryChoiceDialog"));
    setTitle(texts.chooseFromGallery);
    // Three a row also in a narrow window: the squares shrink with the room the dialog has.
    const QWidget *window = context != nullptr ? context->window() : nullptr;
    // Three full squares and the two gaps between them: 3 * 120 + 2 * 4 = 368.
    const int widest = kDiaryChoiceColumns * kDiaryChoiceSide + (kDiaryChoiceColumns - 1) * kDiaryChoiceGap;
    // Without a window the full width is taken as the room, which gives the largest square: (368 -
    // 8) / 3 = 120.
    const int room = window != nullptr ? window->width() - 2 * kWindowMarginX - 64 : widest;
    // Takes the gaps off before dividing, and rounds down: a room of 250 gives (250 - 8) / 3 = 80.
    // Below a room of 188 the side stays at 60 and no longer follows the window.
    const int side =
        std::clamp((room - (kDiaryChoiceColumns - 1) * kDiaryChoiceGap) / kDiaryChoiceColumns, 60, kDiaryChoiceSide);
    // The last 4 pixels are the grid's own margins of 2 on the left and the right. Without them
    // the third column would not quite fit.
    setContentWidth(kDiaryChoiceColumns * side + (kDiaryChoiceColumns - 1) * kDiaryChoiceGap + 4);
    auto *grid = new QWidget();
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(kDiaryChoiceGap);
    for (int index = 0; index < pictures.size(); ++index) {
        // m_ids and m_tiles grow in step, one element for each picture. toggle() relies on this
        // when it uses one index for both.
        m_ids.append(pictures.at(index).id);
        // value() gives null where the list of sources is shorter than the list of pictures, and
        // the tile copes with null; at() would run past the end.
        auto *tile = new DiaryPictureTile(sources.value(index), side);
        tile->setObjectName(QStringLiteral("diaryChoiceTile"));
        tile->setAccessibleName(pictures.at(index).name);
        connect(tile, &DiaryPictureTile::tapped, this, [this, index] {
            toggle(index);
        });
        m_tiles.append(tile);
        layout->addWidget(tile, index / kDiaryChoiceColumns, index % kDiaryChoiceColumns);
    }
    // An empty row below the tiles takes up spare height, so the rows above stay together at the
    // top.
    layout->setRowStretch(layout->rowCount(), 1);
    setContent(grid, ContentHeight::content);

    QPushButton *cancel = addTextAction(texts.cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        closeWith(QVariant());
    });
    m_confirm = addTextAction(texts.yes);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    QFont bold = m_confirm->font();
    bold.setBold(true);
    m_confirm->setFont(bold);
    // With nothing selected this sends an empty list, which chooseFromGallery() treats like the
    // cancel button.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        closeWith(m_selection);
    });
}

// Flips one picture and keeps the selection in the order of tapping, which is also the order in
// which the pictures join the entry. Tapping A, B and A again leaves B; one more tap on A puts it
// behind B.
void DiaryGalleryChoiceDialog::toggle(int index)
{
    if (index < 0 || index >= m_ids.size()) {
        return;
    }
    const QString &id = m_ids.at(index);
    // removeAll() returns how many it took out, so 0 means that the picture was not selected
    // before.
    if (m_selection.removeAll(id) == 0) {
        m_selection.append(id);
    }
    m_tiles.at(index)->setSelected(m_selection.contains(id));
}

// ---- DiaryEntryAddChangeScreen ----

DiaryEntryAddChangeScreen::DiaryEntryAddChangeScreen(
    CruisesData cruise, DiaryEntriesData *entry, QWidget *owner, SaveCallback save, bool loadAtStart, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_entry(entry)
    , m_owner(owner)
    , m_hasOwner(owner != nullptr)
    , m_save(std::move(save))
    , m_editedDate(entry->entryDate)
    , m_appBar(new AppBar())
    , m_shareButton(diaryRoundButton(QStringLiteral("diaryShareButton"), 48, kDiaryEditorBarIcon))
    , m_helpButton(new HelpButton(HelpTopic::diary))
    , m_card(new DiaryEditorCard())
    , m_dateLabel(new QLabel())
    , m_dateButton(diaryRoundButton(QStringLiteral("diaryDateButton"), 40, 22))
    , m_titleField(nullptr)
    , m_textField(nullptr)
    , m_placeField(nullptr)
    , m_weatherRow(new QWidget())
    , m_weatherLabel(new QLabel())
    , m_milesRow(new QWidget())
    , m_milesLabel(new QLabel())
    , m_photosHeading(new QLabel())
    , m_addPhotosButton(diaryRoundButton(QStringLiteral("diaryAddPhotosButton"), 40, 24))
    , m_strip(new QWidget())
    , m_stripLayout(new QHBoxLayout())
    , m_noPhotos(new QLabel())
{
    Q_ASSERT(m_entry != nullptr);
    setObjectName(QStringLiteral("diaryEntryAddChangeScreen"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    // Leaving saves first and may stay after a failed save: the editor closes itself.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(saveAndLeave());
    });
    // These hover colours do not depend on the theme, so they are set once here. The icon's colour
    // does, and is set in restyle().
    m_shareButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 50); }"));
    connect(m_shareButton, &QToolButton::clicked, this, [this] {
        startDetached(openShare());
    });
    m_helpButton->setIconSize(QSize(kDiaryEditorBarIcon, kDiaryEditorBarIcon));
    m_appBar->setActions({m_shareButton, m_helpButton});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(8, 8, 8, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("diaryEditorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The selector names this one scroll area. Without it the transparent background would also
    // apply to the widgets inside.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#diaryEditorScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);
    auto *holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(4, 4, 4, 12);
    auto *centred = new QHBoxLayout();
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(1);
    // The card gets 100 of 102 shares of the width until it meets its maximum of 760. After that
    // the two stretches share what is left and centre it: a row of 1020 leaves 260, so 130 on
    // either side.
    centred->addWidget(m_card, 100);
    centred->addStretch(1);
    holderLayout->addLayout(centred);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    // Needed a second time: QScrollArea::setWidget() switches the background fill on, and the
    // holder would then cover the page background.
    holder->setAutoFillBackground(false);

    m_card->setObjectName(QStringLiteral("diaryEditorCard"));
    m_card->setMaximumWidth(kDiaryEditorMaxWidth);
    // Stays hidden until showGallery() has filled the fields, which would overwrite anything typed
    // before that.
    m_card->hide();
    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(14, 10, 14, 14);
    cardLayout->setSpacing(8);

    // Makes a label that has no picture yet and records it in m_rowIcons. The callers put the
    // icon's name into the diaryIcon property, from which restyle() draws it in the current text
    // colour; a label without that property would stay without its icon.
    const auto iconLabel = [this](QWidget *parent) {
        auto *label = new QLabel(parent);
        label->setFixedSize(kDiaryEditorRowIcon, kDiaryEditorRowIcon);
        m_rowIcons.append(label);
        return label;
    };

    // 1. The date.
    auto *dateRow = new QHBoxLayout();
    dateRow->setSpacing(8);
    QLabel *dateIcon = iconLabel(nullptr);
    dateIcon->setProperty("diaryIcon", QStringLiteral("calendar"));
    dateRow->addWidget(dateIcon);
    m_dateLabel->setObjectName(QStringLiteral("diaryDateLine"));
    m_dateLabel->setTextFormat(Qt::RichText);
    dateRow->addWidget(m_dateLabel, 1);
    dateRow->addWidget(m_dateButton);
    connect(m_dateButton, &QToolButton::clicked, this, [this] {
        startDetached(pickDate());
    });
    cardLayout->addLayout(dateRow);

    // 2–4. Title, text and place.
    const AppTexts &texts = AppState::instance().texts;
    AppTextFormFieldOptions titleOptions;
    titleOptions.label = texts.titleLogbook;
    titleOptions.maxLines = 1;
    m_titleField = new AppTextFormField(std::move(titleOptions));
    m_titleField->setObjectName(QStringLiteral("diaryTitleField"));
    cardLayout->addWidget(m_titleField);

    AppTextFormFieldOptions textOptions;
    textOptions.label = texts.entry;
    textOptions.keyboardKind = KeyboardKind::multiline;
    textOptions.minLines = 3;
    textOptions.maxLines = 12;
    m_textField = new AppTextFormField(std::move(textOptions));
    m_textField->setObjectName(QStringLiteral("diaryTextField"));
    cardLayout->addWidget(m_textField);

    AppTextFormFieldOptions placeOptions;
    placeOptions.label = texts.place;
    placeOptions.maxLines = 1;
    // The button exists only if a position picker is supplied when the editor is built.
    // retranslate() and restyle() therefore test m_mapButton for null.
    if (diaryJoins().pickPosition) {
        m_mapButton = diaryRoundButton(QStringLiteral("diaryMapButton"), 36, 22);
        connect(m_mapButton, &QToolButton::clicked, this, [this] {
            startDetached(chooseOnMap());
        });
        placeOptions.suffix = m_mapButton;
    }
    m_placeField = new AppTextFormField(std::move(placeOptions));
    m_placeField->setObjectName(QStringLiteral("diaryPlaceField"));
    cardLayout->addWidget(m_placeField);

    // 5–6. Weather and miles.
    const auto infoRow = [&iconLabel](QWidget *row, QLabel *label, const QString &icon) {
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(8);
        QLabel *rowIcon = iconLabel(nullptr);
        rowIcon->setProperty("diaryIcon", icon);
        layout->addWidget(rowIcon);
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        layout->addWidget(label, 1);
    };
    m_weatherRow->setObjectName(QStringLiteral("diaryWeatherRow"));
    m_weatherLabel->setObjectName(QStringLiteral("diaryWeatherLine"));
    infoRow(m_weatherRow, m_weatherLabel, QStringLiteral("weatherCloudy"));
    cardLayout->addWidget(m_weatherRow);
    m_milesRow->setObjectName(QStringLiteral("diaryMilesRow"));
    m_milesLabel->setObjectName(QStringLiteral("diaryMilesLine"));
    infoRow(m_milesRow, m_milesLabel, QStringLiteral("ruler"));
    cardLayout->addWidget(m_milesRow);

    // 7–8. The pictures.
    auto *photosRow = new QHBoxLayout();
    photosRow->setContentsMargins(0, 6, 0, 0);
    m_photosHeading->setObjectName(QStringLiteral("diaryPhotosHeading"));
    m_photosHeading->setTextFormat(Qt::PlainText);
    photosRow->addWidget(m_photosHeading, 1);
    photosRow->addWidget(m_addPhotosButton);
    connect(m_addPhotosButton, &QToolButton::clicked, this, [this] {
        startDetached(addPhotos());
    });
    cardLayout->addLayout(photosRow);

    auto *stripScroll = new QScrollArea();
    stripScroll->setObjectName(QStringLiteral("diaryPictureStrip"));
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setWidgetResizable(true);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // One thumbnail plus 14 pixels. The vertical scroll bar is off, so content taller than this
    // would be cut off.
    stripScroll->setFixedHeight(kThumbnailSide + 14);
    stripScroll->viewport()->setAutoFillBackground(false);
    stripScroll->setStyleSheet(QStringLiteral("QScrollArea#diaryPictureStrip { background: transparent; }"));
    m_strip->setAutoFillBackground(false);
    m_strip->setLayout(m_stripLayout);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(kDiaryStripGap);
    stripScroll->setWidget(m_strip);
    // Again after setWidget(), which has just switched the fill on, so that the card's surface
    // shows through between the thumbnails.
    m_strip->setAutoFillBackground(false);
    cardLayout->addWidget(stripScroll);
    m_noPhotos->setObjectName(QStringLiteral("diaryNoPhotos"));
    m_noPhotos->setTextFormat(Qt::PlainText);
    cardLayout->addWidget(m_noPhotos);

    // Both calls use the fields, labels and buttons made above, and retranslate() also fills the
    // date, weather and miles lines, so they belong at the end of the set-up.
    retranslate();
    restyle();
    // After the set-up: the loader overlay of the page around the screen exists by then.
    if (loadAtStart) {
        // Passing this as the context drops the call if the screen is destroyed first. Without
        // loadAtStart the card stays hidden until someone calls showGallery().
        QTimer::singleShot(0, this, [this] {
            startDetached(loadPictures());
        });
    }
}

// Asked after a wait, before a dialog is opened or the form is changed: the page may have been
// closed or hidden meanwhile.
bool DiaryEntryAddChangeScreen::shown() const
{
    return !m_closed && isVisible();
}

// Tells whether m_entry may still be used. If an owner was given, its destruction ends the entry's
// life as well; m_hasOwner tells that case from an editor opened without an owner, where the entry
// has to outlive the screen.
bool DiaryEntryAddChangeScreen::entryAlive() const
{
    return !m_hasOwner || !m_owner.isNull();
}

// Picture ids in the entry's order, without repeats and limited to pictures the gallery knows. Ids
// a, x, b, a with a gallery of a and b give a, b; x stays in the entry and is just not shown. The
// strip and openPicture() both count in this list, which is why a thumbnail's index fits the
// viewer.
QStringList DiaryEntryAddChangeScreen::shownPictureIds() const
{
    QStringList ids;
    if (!entryAlive()) {
        return ids;
    }
    for (const QString &id : std::as_const(m_entry->pictureIds)) {
        if (m_gallery.contains(id) && !ids.contains(id)) {
            ids.append(id);
        }
    }
    return ids;
}

// Fills the form from the entry and opens it for editing. Text typed but not yet copied to the
// entry is lost if this runs again.
void DiaryEntryAddChangeScreen::showGallery(QList<PicturesData> pictures)
{
    if (!entryAlive()) {
        return;
    }
    m_titleField->setText(m_entry->title);
    m_textField->setText(m_entry->text);
    m_placeField->setText(m_entry->placeName);
    m_editedDate = m_entry->entryDate;
    sortPicturesByDate(pictures);
    // m_galleryOrder keeps the sorted order for the choice dialog and m_gallery finds the same
    // pictures by id. They have to change together, as they do in uploadNew().
    m_galleryOrder = pictures;
    m_gallery.clear();
    for (const PicturesData &picture : std::as_const(pictures)) {
        m_gallery.insert(picture.id, picture);
    }
    // From here on addPhotos() and openShare() react; before that they return at once.
    m_loaded = true;
    m_card->show();
    rebuildDerived();
    rebuildPictures();
}

QCoro::Task<> DiaryEntryAddChangeScreen::loadPictures()
{
    // The screen can be deleted while the coroutine waits. This guard lives in the coroutine's own
    // frame and turns null then, so it is tested before members are used again. The other
    // coroutines of this class keep one for the same reason.
    QPointer<DiaryEntryAddChangeScreen> self(this);
    if (!entryAlive()) {
        co_return;
    }
    // The cruise's gallery and the pictures uploaded for this entry, which lie in a folder of the entry's own
    // that only its writer reaches.
    const QString entryId = m_entry->id;
    QList<PicturesData> pictures;
    // The two reads run one after the other, over copies of the ids, so the second does not need
    // the entry for its id.
    for (const QString &owner : {m_cruise.id, entryId}) {
        auto read = PicturesData::picturesDataLoadChecked(QPointer<QWidget>(this), owner);
        const PicturesLoad loaded = co_await std::move(read);
        if (!self || m_closed || !entryAlive()) {
            co_return;
        }
        // A failed read offers none of its pictures; the entry's ids stay as they are.
        if (loaded.complete) {
            pictures.append(loaded.pictures);
        }
    }
    // Runs even if both reads failed: the text can then still be edited, and the strip is empty.
    showGallery(pictures);
    Q_EMIT picturesLoaded();
}

// Carries the title, the text and the date into the entry, with blanks at both ends of the texts
// removed; the fields themselves keep theirs. openShare() and saveAndLeave() call it first, since
// the entry still holds the old values until then.
void DiaryEntryAddChangeScreen::copyFormToEntry()
{
    if (!entryAlive()) {
        return;
    }
    m_entry->title = m_titleField->text().trimmed();
    m_entry->text = m_textField->text().trimmed();
    m_entry->placeName = m_placeField->text().trimmed();
    m_entry->entryDate = m_editedDate;
}

QCoro::Task<> DiaryEntryAddChangeScreen::pickDate()
{
    QPointer<DiaryEntryAddChangeScreen> self(this);
    if (m_busy || m_closed) {
        co_return;
    }
    DatePickRequest request;
    // A date that is invalid or lies before 1901 opens the picker at today instead.
    request.initial =
        m_editedDate.isValid() && m_editedDate.date().year() >= 1901 ? m_editedDate.date() : QDate::currentDate();
    request.first = QDate(2000, 1, 1);
    request.last = QDate(2100, 1, 1);
    request.title = AppState::instance().texts.date;
    // The qualified name is needed: inside this class a plain pickDate would find this member and
    // not the function that opens the picker.
    auto pick = velmar::pickDate(this, request);
    const std::optional<QDate> picked = co_await std::move(pick);
    if (!self || !picked || !shown()) {
        co_return;
    }
    // The picker gives the day: the entry's time of day becomes 00:00.
    m_editedDate = QDateTime(*picked, QTime(0, 0), Qt::LocalTime);
    // Shows the new day at once. Miles and weather still belong to the old day until
    // refreshDerived() has finished.
    rebuildDerived();
    co_await refreshDerived();
}

// Works out miles and weather anew for the date in the editor, which the entry may not have yet.
// The miles come from the cruise at once; the weather is fetched only if the entry has a position
// and a weather function is supplied. If the fetch fails or lacks the main values, the entry keeps
// the weather it had.
QCoro::Task<> DiaryEntryAddChangeScreen::refreshDerived()
{
    QPointer<DiaryEntryAddChangeScreen> self(this);
    if (!entryAlive()) {
        co_return;
    }
    m_entry->milesOfDay = diaryMilesOfDay(m_cruise, m_editedDate);
    // A copy held by the coroutine, so the function called below stays alive during the wait.
    const DiaryJoins joins = diaryJoins();
    if (diaryHasPosition(*m_entry) && joins.fetchPointForDate) {
        // While this is set, requests for the date, the map, new pictures and leaving return at
        // once, so the entry is not saved in the middle of a refresh.
        m_busy = true;
        SafeLoaderOverlay::forContext(this).show();
        const GeoPosition position{m_entry->latitude, m_entry->longitude};
        try {
            auto fetch = joins.fetchPointForDate(m_editedDate, position);
            const std::optional<DiaryWeather> weather = co_await std::move(fetch);
            if (weather && weather->hasMainValues() && entryAlive()) {
                m_entry->temperatureC = weather->temperatureC;
                m_entry->windSpeedKnots = weather->windSpeedKnots;
                m_entry->windGustKnots = weather->windGustKnots;
                m_entry->windDirectionDegrees = weather->windDirectionDegrees;
                m_entry->conditionCode = weather->conditionCode;
            }
        } catch (...) {
            // The error ends here: passed on, it would skip the lines below and leave m_busy set
            // and the loader showing.
            diaryEditorLog().warning(QStringLiteral("DiaryEntryAddChangeScreen - weather refresh failed: ")
                                     + errorText(std::current_exception()));
        }
        if (!self) {
            co_return;
        }
        m_busy = false;
        SafeLoaderOverlay::forContext(this).hide();
    }
    if (shown()) {
        rebuildDerived();
    }
}

QCoro::Task<> DiaryEntryAddChangeScreen::chooseOnMap()
{
    QPointer<DiaryEntryAddChangeScreen> self(this);
    const DiaryJoins joins = diaryJoins();
    if (!joins.pickPosition || m_busy || m_closed || !entryAlive()) {
        co_return;
    }
    const bool hasPosition = diaryHasPosition(*m_entry);
    const GeoPosition entryPosition{m_entry->latitude, m_entry->longitude};
    // The map opens at the start of the cruise. A start of exactly 0/0 counts as not set; then the
    // entry's own position is taken, and failing that the app's last position.
    GeoPosition centre = m_cruise.startPlace.location;
    if (centre.latitude == 0.0 && centre.longitude == 0.0) {
        centre = hasPosition ? entryPosition : AppState::instance().lastPosition;
    }
    // Gives the map a mark only if the entry already has a position.
    const std::optional<GeoPosition> marked = hasPosition ? std::optional<GeoPosition>(entryPosition) : std::nullopt;
    auto pick = joins.pickPosition(this, centre, marked, AppState::instance().texts.place);
    const std::optional<GeoPosition> picked = co_await std::move(pick);
    if (!self || !picked || !shown()) {
        co_return;
    }
    QString name;
    // The name is an extra. Without a search function, with no place found or after a failed
    // search it stays empty, and the picked position is still used.
    if (joins.searchNearby) {
        try {
            auto search = joins.searchNearby(*picked);
            const QList<PlaceData> places = co_await std::move(search);
            if (!places.isEmpty()) {
                name = places.first().name;
            }
        } catch (...) {
            diaryEditorLog().warning(QStringLiteral("DiaryEntryAddChangeScreen - place lookup failed: ")
                                     + errorText(std::current_exception()));
        }
    }
    // The search was a second wait, so the checks are repeated. If the page was closed meanwhile,
    // the entry keeps its old position.
    if (!self || !shown() || !entryAlive()) {
        co_return;
    }
    m_entry->latitude = picked->latitude;
    m_entry->longitude = picked->longitude;
    // No place found keeps the name: the position moves all the same.
    if (!name.isEmpty()) {
        // The field is set along with the entry: copyFormToEntry() writes the field back later and
        // would otherwise restore the old name.
        m_entry->placeName = name;
        m_placeField->setText(name);
    }
    // Comes last because it reads the position just stored, for which it fetches the weather.
    co_await refreshDerived();
}

QCoro::Task<> DiaryEntryAddChangeScreen::addPhotos()
{
    QPointer<DiaryEntryAddChangeScreen> self(this);
    // Before the gallery is loaded, the choice dialog would have nothing to offer, and a later
    // showGallery() would replace the lists an upload had added to.
    if (!m_loaded || m_busy || m_closed) {
        co_return;
    }
    auto ask = askDiaryPictureSource(this);
    const QString source = co_await std::move(ask);
    if (!self || !shown()) {
        co_return;
    }
    if (source == QLatin1String("gallery")) {
        co_await chooseFromGallery();
    } else if (source == QLatin1String("upload")) {
        co_await uploadNew();
    }
}

QCoro::Task<> DiaryEntryAddChangeScreen::chooseFromGallery()
{
    QPointer<DiaryEntryAddChangeScreen> self(this);
    if (!entryAlive() || m_closed) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    QList<PicturesData> candidates;
    QList<StorageImageView *> sources;
    // Offers the pictures not yet in the entry. Both lists grow in the same step, because the
    // dialog pairs them by index.
    for (const PicturesData &picture : std::as_const(m_galleryOrder)) {
        if (!m_entry->pictureIds.contains(picture.id)) {
            candidates.append(picture);
            sources.append(thumbnailSource(picture));
        }
    }
    // Also the case for an empty gallery, for instance after both reads failed.
    if (candidates.isEmpty()) {
        co_await showInfoDialog(this, texts.noFurtherImagesAvailableCruise, texts.chooseFromGallery);
        co_return;
    }
    auto *dialog = new DiaryGalleryChoiceDialog(this, candidates, sources);
    const QVariant chosen = co_await openDialog(dialog);
    if (!self || !entryAlive()) {
        co_return;
    }
    // Cancel sends an invalid QVariant, which gives an empty list like a confirmation without a
    // selection.
    const QStringList ids = chosen.toStringList();
    if (ids.isEmpty()) {
        co_return;
    }
    for (const QString &id : ids) {
        // Tested again, so that an id which joined the entry while the dialog was open is not
        // added twice.
        if (!m_entry->pictureIds.contains(id)) {
            m_entry->pictureIds.append(id);
        }
    }
    rebuildPictures();
}

QCoro::Task<> DiaryEntryAddChangeScreen::uploadNew()
{
    QPointer<DiaryEntryAddChangeScreen> self(this);
    if (m_closed) {
        co_return;
    }
    if (!entryAlive()) {
        co_return;
    }
    // A diary's pictures are its writer's alone: they go into the entry's own folder, not the cruise's gallery.
    const QString entryId = m_entry->id;
    QStringList names;
    for (const PicturesData &picture : std::as_const(m_galleryOrder)) {
        names.append(picture.name);
    }
    QList<PicturesData> added;
    // A co_await is not allowed inside a catch block, so the failure is only noted there and the
    // dialog is opened afterwards.
    bool uploadFailed = false;
    try {
        auto upload = PdfImageService::pickAndUploadMultipleImages(
            QPointer<QWidget>(this), entryId, entryId, kDiaryPicturesBucket, names);
        added = co_await std::move(upload);
    } catch (...) {
        diaryEditorLog().error(QStringLiteral("DiaryEntryAddChangeScreen - _uploadNew: ")
                               + errorText(std::current_exception()));
        uploadFailed = true;
    }
    if (uploadFailed) {
        if (self && shown()) {
            const AppTexts &texts = AppState::instance().texts;
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
        co_return;
    }
    if (added.isEmpty()) {
        co_return;
    }
    // The files are stored already: their rows are written even when the editor has gone meanwhile. A failed
    // write is logged by the backend; the pictures still join the entry, whose ids are kept.
    auto record = PicturesData::picturesDataSaveAndChange(QPointer<QWidget>(self.data()), added, entryId, false);
    const bool recorded = co_await std::move(record);
    Q_UNUSED(recorded);
    if (!self || m_closed || !entryAlive()) {
        co_return;
    }
    for (const PicturesData &picture : std::as_const(added)) {
        // A picture already known keeps its place in the order and just gets its data replaced. A
        // new one goes to the end; it is not sorted in by date until showGallery() runs again.
        if (!m_gallery.contains(picture.id)) {
            m_galleryOrder.append(picture);
        }
        m_gallery.insert(picture.id, picture);
        if (!m_entry->pictureIds.contains(picture.id)) {
            m_entry->pictureIds.append(picture.id);
        }
    }
    rebuildPictures();
}

QCoro::Task<> DiaryEntryAddChangeScreen::openPicture(int index)
{
    // Taken afresh at the click. The strip is rebuilt after each change to the entry's ids in this
    // class, so the index a thumbnail carries still fits; the range test covers a mismatch.
    const QStringList ids = shownPictureIds();
    if (index < 0 || index >= ids.size()) {
        co_return;
    }
    QList<ImageViewerSource> images;
    for (const QString &id : ids) {
        // The ids have passed the gallery test in shownPictureIds(), so the brackets find an
        // existing element and do not insert an empty one.
        const PicturesData &picture = m_gallery[id];
        images.append(
            ImageViewerSource::stored(storageObjectPath(picture.storageId, picture.nameUuid), picture.storageName));
    }
    co_await openImageViewer(this, images, index);
}

// Takes the picture out of the entry, not out of the gallery or the storage. It is therefore
// offered again by chooseFromGallery().
void DiaryEntryAddChangeScreen::removePicture(const QString &pictureId)
{
    if (!entryAlive()) {
        return;
    }
    m_entry->pictureIds.removeAll(pictureId);
    rebuildPictures();
}

QCoro::Task<> DiaryEntryAddChangeScreen::openShare()
{
    if (!m_loaded || m_closed || !entryAlive()) {
        co_return;
    }
    // The focus is dropped before the fields are read, so whatever a field does on losing it has
    // happened by then. saveAndLeave() does the same.
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    // Changes the entry itself, although nothing is saved here: the shared values and the form
    // then agree.
    copyFormToEntry();
    QList<PicturesData> pictures;
    // Goes through the entry's ids, so the pictures are shared in that order. Ids the gallery does
    // not know are passed over.
    for (const QString &id : std::as_const(m_entry->pictureIds)) {
        const auto known = m_gallery.constFind(id);
        if (known != m_gallery.cend()) {
            pictures.append(*known);
        }
    }
    // A place, weather or miles alone are not enough to share. Blanks do not count as text either,
    // since the copy above has trimmed them.
    if (m_entry->title.isEmpty() && m_entry->text.isEmpty() && pictures.isEmpty()) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.entryNothingShareYet, texts.sharePost);
        co_return;
    }
    // A copy in the coroutine's frame, so the share screen does not depend on the entry outliving
    // it.
    const DiaryEntriesData entry = *m_entry;
    co_await openDiaryShare(this, m_cruise, entry, pictures);
}

QCoro::Task<> DiaryEntryAddChangeScreen::saveAndLeave()
{
    QPointer<DiaryEntryAddChangeScreen> self(this);
    // Drops a second press of the arrow or Escape while the save is running, and a request to
    // leave during a weather refresh.
    if (m_leaving || m_closed || m_busy) {
        co_return;
    }
    m_leaving = true;
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    copyFormToEntry();
    SafeLoaderOverlay::forContext(this).show();
    // Stays empty if the save succeeds. The error is kept here because the question to the user
    // needs a co_await, which a catch block does not allow, and because the loader has to be
    // hidden first.
    std::optional<QString> failure;
    try {
        // A missing callback takes the same path as a failed save, so the user is asked and the
        // page does not close as if the entry were stored.
        if (!m_save) {
            throw AppError(QStringLiteral("no save"));
        }
        auto save = m_save();
        co_await withTimeout(std::move(save), kSaveBound, QStringLiteral("diaryEntriesSaveAndChange"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) {
        // Written before the test of self: the logger belongs to the app state and not to the
        // screen, so a failure is recorded even after the screen has gone.
        diaryEditorLog().warning(QStringLiteral("DiaryEntryAddChangeScreen - _saveAndLeave: ") + *failure);
    }
    if (!self) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    if (failure) {
        if (!shown()) {
            co_return;
        }
        const bool discard = co_await confirmDiscardAfterSaveFailure(this);
        if (!self) {
            co_return;
        }
        if (!discard) {
            // The user stays, so the arrow and Escape have to work again.
            m_leaving = false;
            co_return;
        }
    }
    // Reached after a successful save or when the user discards. In the second case the entry
    // object still holds what copyFormToEntry() wrote into it.
    close();
}

void DiaryEntryAddChangeScreen::close()
{
    if (m_closed) {
        return;
    }
    // Set before the page is removed, so coroutines that resume later see it and stop. It also
    // makes a second call do nothing.
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant(true));
    }
}

// Keeps one hidden image view for each picture id, shared by the strip and the choice dialog.
// Rebuilding the strip therefore does not load an image again, and a picture taken off the entry
// keeps its view for the next time it is offered.
StorageImageView *DiaryEntryAddChangeScreen::thumbnailSource(const PicturesData &picture)
{
    auto known = m_thumbnailSources.constFind(picture.id);
    if (known != m_thumbnailSources.cend()) {
        return *known;
    }
    // Counts in device pixels: on a display with a ratio of 1.5 this is 180. The lower bound of 1
    // rules out a width of zero.
    const int decodeWidth = std::max(1, qRound(kDiaryChoiceSide * devicePixelRatioF()));
    StorageImageView *view =
        PdfImageService::getImageFromStorage(storageObjectPath(picture.storageId, picture.nameUuid),
                                             picture.storageName,
                                             decodeWidth,
                                             ImageFit::cover,
                                             this);
    // Only its image is used, which the tiles paint themselves, so the view must not appear on the
    // screen.
    view->hide();
    m_thumbnailSources.insert(picture.id, view);
    return view;
}

// Shows the edited date, which can be ahead of the entry's own, together with the entry's weather
// and miles. The weather row disappears when its line is empty, the miles row when the miles are
// not above zero.
void DiaryEntryAddChangeScreen::rebuildDerived()
{
    if (!entryAlive()) {
        return;
    }
    const AppTexts &texts = AppState::instance().texts;
    m_dateLabel->setText(diaryInfoLine(texts.date, diaryDateText(m_editedDate)));
    const QString weather = diaryWeatherLine(*m_entry);
    m_weatherRow->setVisible(!weather.isEmpty());
    m_weatherLabel->setText(diaryInfoLine(texts.diaryWeather, weather));
    m_milesRow->setVisible(m_entry->milesOfDay > 0.0);
    m_milesLabel->setText(diaryInfoLine(texts.milesOfTheDay, diaryMilesText(m_entry->milesOfDay, 2)));
}

void DiaryEntryAddChangeScreen::rebuildPictures()
{
    for (DiaryPictureTile *tile : std::as_const(m_thumbnails)) {
        // Hidden at once, since deleteLater() leaves the old tiles alive until control returns to
        // the event loop and they would show beside the new ones.
        tile->hide();
        tile->deleteLater();
    }
    m_thumbnails.clear();
    // takeAt() hands the layout item over, so it is deleted here; the tile behind it is not
    // deleted with it. This also clears the stretch of the last run, which would otherwise pile
    // up.
    while (QLayoutItem *item = m_stripLayout->takeAt(0)) {
        delete item;
    }
    const QStringList ids = shownPictureIds();
    const QColor text = themeTextColor();
    const AppTexts &texts = AppState::instance().texts;
    for (int index = 0; index < ids.size(); ++index) {
        const QString id = ids.at(index);
        auto *tile = new DiaryPictureTile(thumbnailSource(m_gallery[id]), kThumbnailSide, m_strip);
        tile->setObjectName(QStringLiteral("diaryThumbnail"));
        tile->setProperty("pictureId", id);
        tile->setAccessibleName(m_gallery[id].name);
        connect(tile, &DiaryPictureTile::tapped, this, [this, index] {
            startDetached(openPicture(index));
        });
        // A child of the tile, so it is deleted along with it, and a click on it does not count as
        // a tap that opens the picture.
        auto *remove = new QToolButton(tile);
        remove->setObjectName(QStringLiteral("diaryThumbnailRemove"));
        remove->setCursor(Qt::PointingHandCursor);
        remove->setFixedSize(26, 26);
        // The button is 26 wide, so this leaves 4 pixels to the right edge, as many as above it.
        remove->move(kThumbnailSide - 30, 4);
        remove->setIcon(mdiIcon(u"close", QColor(Qt::white), 18));
        remove->setIconSize(QSize(18, 18));
        remove->setToolTip(texts.deleteEntry);
        remove->setAccessibleName(texts.deleteEntry);
        remove->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 13px; "
                                             "background: rgba(0, 0, 0, 140); }"
                                             "QToolButton:hover { background: rgba(0, 0, 0, 200); }"));
        connect(remove, &QToolButton::clicked, this, [this, id] {
            // After the click has been handled: the button goes with its tile.
            QTimer::singleShot(0, this, [this, id] {
                removePicture(id);
            });
        });
        m_thumbnails.append(tile);
        m_stripLayout->addWidget(tile);
    }
    // Takes up the spare width, so that a few thumbnails stay together at the start of the strip.
    m_stripLayout->addStretch(1);
    const bool any = !ids.isEmpty();
    // No member holds this scroll area, so it is found by name. The name has to match the one set
    // in the constructor, or the empty strip would keep its height above the "no photos" text.
    if (auto *stripScroll = findChild<QScrollArea *>(QStringLiteral("diaryPictureStrip"))) {
        stripScroll->setVisible(any);
    }
    m_noPhotos->setVisible(!any);
    Q_UNUSED(text);
}

void DiaryEntryAddChangeScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.tripDiary);
    m_shareButton->setToolTip(texts.shareAsInstagramPost);
    m_shareButton->setAccessibleName(texts.shareAsInstagramPost);
    m_helpButton->retranslate();
    m_dateButton->setToolTip(texts.date);
    m_dateButton->setAccessibleName(texts.date);
    m_titleField->setLabel(texts.titleLogbook);
    m_textField->setLabel(texts.entry);
    m_placeField->setLabel(texts.place);
    if (m_mapButton != nullptr) {
        m_mapButton->setToolTip(texts.chooseOnMap);
        m_mapButton->setAccessibleName(texts.chooseOnMap);
    }
    m_photosHeading->setText(texts.photos);
    m_addPhotosButton->setToolTip(texts.addPictures);
    m_addPhotosButton->setAccessibleName(texts.addPictures);
    m_noPhotos->setText(texts.noPhotosAddedYet);
    // These lines contain translated captions too, so they are put together again.
    rebuildDerived();
}

// Renews what depends on the theme or the font scale: icons, style sheets and fields. Texts are
// left to retranslate(), so either can run without the other.
void DiaryEntryAddChangeScreen::restyle()
{
    m_appBar->restyle();
    const QColor onBar = colorOr(AppState::instance().colors.iconOnPrimary, Qt::white);
    m_shareButton->setIcon(mdiIcon(u"shareVariant", onBar, kDiaryEditorBarIcon));
    m_helpButton->setIcon(materialIcon(u"help_outline", onBar, kDiaryEditorBarIcon));
    const QColor text = themeTextColor();
    // %1 takes the corner radius, half the button's side, and %2 the hover colour made from the
    // text colour.
    const QString buttonCss =
        QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: %2; }");
    m_dateButton->setIcon(mdiIcon(u"pencil", text, 22));
    m_dateButton->setStyleSheet(buttonCss.arg(20).arg(cssRgba(withAlpha(text, 28))));
    m_addPhotosButton->setIcon(mdiIcon(u"imagePlus", text, 24));
    m_addPhotosButton->setStyleSheet(buttonCss.arg(20).arg(cssRgba(withAlpha(text, 28))));
    if (m_mapButton != nullptr) {
        m_mapButton->setIcon(mdiIcon(u"mapSearchOutline", text, 22));
        m_mapButton->setStyleSheet(buttonCss.arg(18).arg(cssRgba(withAlpha(text, 28))));
    }
    // Each row icon names its glyph in the diaryIcon property, so a new row needs no line of its
    // own here.
    for (QLabel *icon : std::as_const(m_rowIcons)) {
        icon->setPixmap(mdiPixmap(icon->property("diaryIcon").toString(), text, kDiaryEditorRowIcon));
    }
    TextStyle body = textStyleBody();
    body.color = text;
    const QString bodyCss = QStringLiteral("QLabel { %1 background: transparent; }").arg(body.css());
    m_dateLabel->setStyleSheet(bodyCss);
    m_weatherLabel->setStyleSheet(bodyCss);
    m_milesLabel->setStyleSheet(bodyCss);
    TextStyle heading = textStyleBodyBold();
    heading.color = text;
    heading.size = 17 * fontScale();
    m_photosHeading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(heading.css()));
    TextStyle italic = textStyleBodyItalic();
    italic.color = text;
    m_noPhotos->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(italic.css()));
    m_titleField->restyle();
    m_textField->restyle();
    m_placeField->restyle();
    // The card and the picture tiles fetch their colours while painting, so a repaint is enough
    // for them.
    update();
}

void DiaryEntryAddChangeScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The remove buttons carry translated tooltips and are made only in rebuildPictures().
        // Before the gallery is loaded this just leaves the strip empty.
        rebuildPictures();
    }
}

void DiaryEntryAddChangeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void DiaryEntryAddChangeScreen::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves like the arrow: with a save.
    if (event->key() == Qt::Key_Escape) {
        // Accepting the key keeps Escape from travelling on to the parents as well.
        event->accept();
        startDetached(saveAndLeave());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Opens the editor as a page of its own. The entry is changed in place, so it has to live as long
// as owner, or as long as the editor if owner is null. The screen is built before the host that
// wraps it, which is why its constructor puts off the loading.
QCoro::Task<> openDiaryEntryEditor(QWidget *context,
                                   CruisesData cruise,
                                   DiaryEntriesData *entry,
                                   QWidget *owner,
                                   DiaryEntryAddChangeScreen::SaveCallback save)
{
    auto *screen = new DiaryEntryAddChangeScreen(std::move(cruise), entry, owner, std::move(save));
    auto *page = new LoaderOverlayHost(screen);
    page->setObjectName(QStringLiteral("diaryEntryEditorPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
