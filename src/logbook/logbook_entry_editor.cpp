/*
 * Builds and runs the form on which the logbook entry of one day is edited. The constructor lays
 * out the cards, copies the entry into the fields, takes the day's routes from the cruise and
 * starts loading the pictures. Typed fields go back into the entry only on leaving, whereas
 * events, radio messages, pictures, the audio note and the date change it at once and then redraw
 * their part. Cruise and entry belong to the caller, so the coroutines test after waiting whether
 * page and data still exist. Leaving by the arrow or Escape saves first and then closes the page.
 */
#include "logbook/logbook_entry_editor.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/tappable_widget.h"
#include "app/widgets/time_picker.h"
#include "backend/database_backend_supabase.h"
#include "cruises/pdf_image_service.h"
#include "cruises/picture_pager.h"
#include "cruises/storage_image_view.h"
#include "logbook/audio_note_player.h"
#include "logbook/custom_audio_recorder_dialog.h"
#include "logbook/day_map_card.h"
#include "logbook/logbook_editor_joins.h"
#include "logbook/logbook_entry_editor_logic.h"
#include "logbook/radio_message_dialog.h"
#include "logbook/special_event_dialog.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"
#include "utils/time_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSet>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace velmar
{
namespace
{

constexpr int kEntryCardRadius = 10;
constexpr int kEntryCardMaxWidth = 820;
constexpr int kEntrySectionPadding = 8;
// Has to hold one page of the pager: 310 less 16 for the page's margins, 260 for the picture and 4
// of spacing leaves 30 for the user's name and the dots. A higher picture needs a higher carousel.
constexpr int kEntryCarouselHeight = 310;
constexpr int kEntryPictureHeight = 260;
// How much each kind of card darkens the page's plain colour.
constexpr double kEntrySectionDarken = 0.08;
constexpr double kEntryRowDarken = 0.12;
constexpr double kEntryCarouselDarken = 0.2;
// Where new pictures are uploaded. The carousel and the gallery read each picture from the bucket
// named in its own record instead.
const QString kEntryPicturesBucket = QStringLiteral("logbookPictures");
// The header's date and time with two blanks between them.
const QString kEntryHeaderFormat = QStringLiteral("dd.MM.yyyy  HH:mm");
const QString kEntryRowTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm");

Logger &entryEditorLog()
{
    return AppState::instance().logger();
}

// How a field takes input; the switch in the constructor turns it into a keyboard, a character
// filter and the read-only state. The filters name single permitted characters, so making sense of
// the whole text is left to the parsing in copyFormIntoEntry().
enum class EntryInput { text, decimal, hours, display };

// One field of the form: its label, its lines and what may be typed.
struct EntryFieldRow {
    LogbookEntryField field;
    // A pointer to the member instead of the text itself: the language can change while the page
    // is open, and retranslate() then reads the label again through it.
    QString AppTexts::*label;
    EntryInput input;
    // The height up to which the field grows, starting from one line. More than 1 also selects the
    // multi-line keyboard.
    int lines;
};

// The rows must stand in the order of the LogbookEntryField values, because the constructor
// appends one field per row and the fields are later fetched by the enum's number. Two rows
// swapped would compile, but each of the two values would appear in the other's field.
const EntryFieldRow kEntryFieldRows[] = {
    {LogbookEntryField::name, &AppTexts::logbookName, EntryInput::text, 1},
    {LogbookEntryField::description, &AppTexts::descriptionLogbook, EntryInput::text, 5},
    {LogbookEntryField::remarks, &AppTexts::remarks, EntryInput::text, 5},
    {LogbookEntryField::nauticalCourse, &AppTexts::courseDeg, EntryInput::decimal, 1},
    {LogbookEntryField::speed, &AppTexts::speedKn, EntryInput::decimal, 1},
    {LogbookEntryField::distanceTravelled, &AppTexts::distanceTravelledNm, EntryInput::decimal, 1},
    {LogbookEntryField::timeUnderWay, &AppTexts::timeUnderWayHhMm, EntryInput::display, 1},
    {LogbookEntryField::machineRunningTime, &AppTexts::engineRunningTimeHhMm, EntryInput::hours, 1},
    {LogbookEntryField::sailConfiguration, &AppTexts::sailConfiguration, EntryInput::text, 1},
    {LogbookEntryField::guardRythm, &AppTexts::watchRhythm, EntryInput::text, 1},
    {LogbookEntryField::securityBriefings, &AppTexts::safetyBriefings, EntryInput::text, 5},
    {LogbookEntryField::fuelInPercent, &AppTexts::fuelPercent, EntryInput::decimal, 1},
    {LogbookEntryField::batterySoC, &AppTexts::batterySocPercent, EntryInput::decimal, 1},
    {LogbookEntryField::engineHours, &AppTexts::engineHoursH, EntryInput::decimal, 1},
    {LogbookEntryField::generatorHours, &AppTexts::generatorHoursH, EntryInput::decimal, 1},
    {LogbookEntryField::checks, &AppTexts::checks, EntryInput::text, 5},
    {LogbookEntryField::maintenance, &AppTexts::maintenance, EntryInput::text, 5},
};

// Catches a row added or dropped on one side only. The order of the rows is not checked here.
// refreshTabOrder() waits for the same count before it touches the fields.
static_assert(std::size(kEntryFieldRows) == LogbookEntryAddChangeScreen::kFieldCount);

// A rounded card in the page's plain colour darkened by `darken`, read at every paint so that it follows the
// theme.
class EntryEditorCard : public QWidget
{
public:
    EntryEditorCard(double darken, int radius, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_darken(darken)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(darkenColor(themeSurfaceColor(), m_darken));
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    double m_darken;
    int m_radius;
};

// At elevation 5 the blur is 12.5 and the shadow lies 2.5 lower. The widget owns the effect, and
// setting another one deletes the one before.
void entryEditorShadow(QWidget *widget, int elevation)
{
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(2.5 * elevation);
    shadow->setOffset(0, elevation / 2.0);
    shadow->setColor(QColor(0, 0, 0, 70));
    widget->setGraphicsEffect(shadow);
}

// A turning ring of 22 × 22 with a stroke of 2 in the text colour: the weather button while it fetches.
class EntryEditorRing : public QWidget
{
public:
    explicit EntryEditorRing(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(22, 22);
        // The ring lies on top of the weather button as its child; clicks have to pass through to
        // the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // 30 degrees every 50 ms are 12 steps, so one turn takes 600 ms. The remainder keeps
            // the angle below 360.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer follows the visibility, so a hidden ring causes no repaints. refreshHeader()
    // therefore only has to show or hide it.
    void showEvent(QShowEvent *) override { m_timer.start(); }

    void hideEvent(QHideEvent *) override { m_timer.stop(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(themeTextColor(), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arcs in sixteenths of a degree and counter-clockwise, hence the factor 16 and
        // the minus that makes the ring turn clockwise. 270 degrees leave a quarter open. The
        // rectangle is drawn in by 1, half the pen's width, so that the stroke is not cut off at
        // the edges.
        painter.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The button is 16 larger than its icon, so an icon of 24 gives 40 × 40 with 8 on each side. It
// comes without a parent; the layout or field the caller puts it into takes it over.
QToolButton *entryIconButton(const QString &objectName, int iconSize)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setFixedSize(iconSize + 16, iconSize + 16);
    return button;
}

// One row of the events or radio-messages card: a delete button and a column of texts that scrolls sideways
// when too wide. A click on the row (or Enter and Space while it has the focus) runs `onTap`.
class EntryListRow : public TappableWidget
{
public:
    EntryListRow(QWidget *content, QToolButton *deleteButton, int gap, std::function<void()> onTap)
        : TappableWidget(std::move(onTap))
    {
        setObjectName(QStringLiteral("logbookEntryListRow"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(gap);
        // The delete button stands outside the scroll area: it stays in reach while the texts are
        // scrolled, and a click on it is not a tap on the row.
        row->addWidget(deleteButton, 0, Qt::AlignVCenter);
        auto *scroll = new QScrollArea();
        scroll->setObjectName(QStringLiteral("logbookEntryListRowScroll"));
        scroll->setProperty("velmarNoDragScroll", true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->viewport()->setAutoFillBackground(false);
        m_scroll = scroll;
        m_content = content;
        content->setObjectName(QStringLiteral("logbookEntryListRowContent"));
        content->setStyleSheet(QStringLiteral("QWidget#logbookEntryListRowContent { background: transparent; }"));
        // A resizable scroll area would squeeze the texts to the width of the viewport. This
        // minimum makes it scroll instead, and fitHeight() compares the same minimum with the
        // viewport to see whether a bar is needed.
        content->setMinimumWidth(content->sizeHint().width());
        scroll->setWidget(content);
        // The mouse events over the texts go to the viewport and not to the row, so the tap has to
        // be picked up there by eventFilter().
        scroll->viewport()->installEventFilter(this);
        row->addWidget(scroll, 1);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        restyleScrollBar();
        fitHeight();
    }

    // The colours are fixed in the style sheet at this moment. A row follows a change of theme
    // because restyle() of the page builds the rows anew.
    void restyleScrollBar()
    {
        const QColor text = themeTextColor();
        m_scroll->setStyleSheet(
            QStringLiteral("QScrollArea { background: transparent; }"
                           "QScrollBar:horizontal { height: %1px; background: transparent; border: none; }"
                           "QScrollBar::handle:horizontal { background: %2; border-radius: 3px; min-width: 24px; }"
                           "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                           "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
                .arg(kBarHeight)
                .arg(cssRgba(withAlpha(text, 90))));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // A new width can make the texts fit or no longer fit. fitHeight() changes only the
        // height, and its test looks only at widths, so the two do not chase each other.
        fitHeight();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(darkenColor(themeSurfaceColor(), kEntryRowDarken));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                // The filter is installed on the viewport alone, so a left release seen here
                // belongs to the texts. Returning true ends the event, so it is handled once;
                // everything else goes on to the viewport.
                tap();
                return true;
            }
        }
        return false;
    }

private:
    static constexpr int kBarHeight = 6;

    // The texts' height, and room for the bar below them while they are wider than the row.
    void fitHeight()
    {
        // Texts 420 wide and 54 high in a viewport of 300 need 54 + 2 + 6 + 2 = 64; in a viewport
        // of 500 they need 56. While the area has no width yet, it counts as not scrolling.
        const bool scrolls = m_content->minimumWidth() > m_scroll->viewport()->width() && m_scroll->width() > 0;
        m_scroll->setFixedHeight(m_content->sizeHint().height() + 2 + (scrolls ? kBarHeight + 2 : 0));
    }

    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
};

QLabel *entryTextLabel(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    // Titles and messages are typed by people; as plain text a "<b>" in them is shown as it stands
    // and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    return label;
}

// The carousel of the entry's pictures: one picture per view, swiped or moved with the arrow keys; a click
// (or Enter) on a picture opens it in the gallery.
class EntryCarousel : public EntryEditorCard
{
public:
    EntryCarousel(PicturePager *pager, std::function<void(int)> onOpen)
        : EntryEditorCard(kEntryCarouselDarken, 12)
        , m_pager(pager)
        , m_onOpen(std::move(onOpen))
    {
        setObjectName(QStringLiteral("logbookEntryCarousel"));
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(kEntryCarouselHeight);
        entryEditorShadow(this, 5);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pager);
        // The filter only watches the pager's mouse events for taps and lets each of them through.
        pager->installEventFilter(this);
        // The dots are painted by the carousel, not by the pager, so a change of picture has to
        // trigger a repaint here.
        connect(pager, &PicturePager::currentChanged, this, [this] {
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        EntryEditorCard::paintEvent(event);
        // One dot per picture, the shown one filled: the way to the others is not hidden.
        const int count = m_pager->count();
        if (count < 2) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double dot = 6.0;
        const double gap = 6.0;
        // Three pictures take 3 × 6 + 2 × 6 = 30, which in a carousel 400 wide starts at x = 185.
        // The gaps are one fewer than the dots.
        const double width = count * dot + (count - 1) * gap;
        double x = (this->width() - width) / 2.0;
        const double y = height() - 12.0;
        const QColor text = themeTextColor();
        for (int i = 0; i < count; ++i) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(i == m_pager->currentIndex() ? text : withAlpha(text, 70));
            painter.drawEllipse(QRectF(x, y, dot, dot));
            x += dot + gap;
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Left:
            m_pager->animateTo(m_pager->currentIndex() - 1);
            break;
        case Qt::Key_Right:
            m_pager->animateTo(m_pager->currentIndex() + 1);
            break;
        default:
            if (isActivationKey(event)) {
                m_onOpen(m_pager->currentIndex());
                break;
            }
            // Keys not used here go on to the base class and are not accepted, so that Escape can
            // climb to the page, which saves and closes on it.
            EntryEditorCard::keyPressEvent(event);
            return;
        }
        event->accept();
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // A press and release that did not move is a tap; a longer way is the pager's swipe.
        if (event->type() == QEvent::MouseButtonPress) {
            m_pressAt = static_cast<QMouseEvent *>(event)->position();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const QPointF at = static_cast<QMouseEvent *>(event)->position();
            // The distance is the sum of both directions: a hand that slipped by (3, 4) gives 7
            // and still taps, (5, 3) gives 8 and does not. During an animation the shown picture
            // is about to change, so a release then opens nothing.
            if ((at - m_pressAt).manhattanLength() < 8 && !m_pager->isAnimating()) {
                m_onOpen(m_pager->currentIndex());
            }
        }
        // The pager needs the same press and release for its swipe, so nothing is held back.
        return false;
    }

private:
    PicturePager *m_pager;
    std::function<void(int)> m_onOpen;
    QPointF m_pressAt;
};

// The event dialog on a copy of `event`: the copy as confirmed, or none.
QCoro::Task<std::optional<LogbookSpecialEventsData>>
entryEventDialog(QWidget *context, CruisesData cruise, LogbookSpecialEventsData event)
{
    // The dialog gets the address of this coroutine's own parameter, which lives in the frame
    // until the coroutine ends and so outlasts the co_await. The pointer that comes back only
    // tells confirmed from cancelled; the edited values are read from the copy.
    auto asking = showSpecialEventDialog(context, std::move(cruise), &event);
    const LogbookSpecialEvent *confirmed = co_await std::move(asking);
    if (confirmed == nullptr) {
        co_return std::nullopt;
    }
    co_return event;
}

QCoro::Task<std::optional<RadioMessage>>
entryRadioMessageDialog(QWidget *context, CruisesData cruise, RadioMessage message)
{
    // Works like entryEventDialog(): the dialog edits a copy, so after a cancel the message in the
    // entry is untouched, whatever was typed before.
    auto asking = showRadioMessageDialog(context, std::move(cruise), &message);
    const RadioMessage *confirmed = co_await std::move(asking);
    if (confirmed == nullptr) {
        co_return std::nullopt;
    }
    co_return message;
}

} // namespace

// Cruise and entry are borrowed: they must not be null and are not deleted here. When an owner is
// given, its end is the sign that both may be gone (see dataAlive). The order in the body matters:
// the fields exist before the sections that place them, and the entry is shown before the day's
// routes overwrite some of its values.
LogbookEntryAddChangeScreen::LogbookEntryAddChangeScreen(
    CruisesData *cruise, LogbookData *entry, QWidget *owner, LogbookEntryEditorOptions options, QWidget *parent)
    : QWidget(parent)
    , m_cruise(cruise)
    , m_entry(entry)
    , m_owner(owner)
    , m_hasOwner(owner != nullptr)
    , m_options(std::move(options))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::logbook))
{
    Q_ASSERT(m_cruise != nullptr && m_entry != nullptr);
    setObjectName(QStringLiteral("logbookEntryAddChangeScreen"));
    // Each option left empty gets the application's own dialog, loader or gallery, so that after
    // this block none of them is empty. A caller can replace them one by one.
    if (!m_options.specialEventDialog) {
        m_options.specialEventDialog = &entryEventDialog;
    }
    if (!m_options.radioMessageDialog) {
        m_options.radioMessageDialog = &entryRadioMessageDialog;
    }
    if (!m_options.loadPictures) {
        m_options.loadPictures = &PicturesData::picturesDataLoadChecked;
    }
    if (!m_options.openGallery) {
        m_options.openGallery = &openFullScreenGallery;
    }
    if (!m_options.audioRecorderDialog) {
        m_options.audioRecorderDialog = [](QWidget *context) {
            return showAudioRecorderDialog(context);
        };
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    // Leaving saves first; the page closes itself after the save.
    m_appBar->setBackClosesPage(false);
    auto *title = new QLabel();
    title->setObjectName(QStringLiteral("logbookEntryTitle"));
    m_appBar->setTitleWidget(title);
    m_appBar->setActions({m_help});
    // Nobody waits for the save started here. A second press while it runs is harmless, as
    // _saveAndPop() returns at once when a save is under way.
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(_saveAndPop());
    });

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(8, 8, 8, 8);
    auto *card = new EntryEditorCard(0.0, kEntryCardRadius);
    card->setObjectName(QStringLiteral("logbookEntryCard"));
    card->setMaximumWidth(kEntryCardMaxWidth);
    entryEditorShadow(card, 5);
    auto *centred = new QHBoxLayout();
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(1);
    // With stretches of 1, 100 and 1 the card takes nearly the whole width until it reaches its
    // maximum of 820. What is left beyond that goes to both sides in equal parts and keeps it
    // centred.
    centred->addWidget(card, 100);
    centred->addStretch(1);
    bodyLayout->addLayout(centred);

    auto *cardLayout = new QVBoxLayout(card);
    // The right margin of 4 and the content's own 8 add up to the 12 of the other sides, with the
    // scroll bar between the two.
    cardLayout->setContentsMargins(12, 12, 4, 12);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("logbookEntryScroll"));
    // The form's texts keep their mouse selection, and the rows and the map their clicks.
    scroll->setProperty("velmarNoDragScroll", true);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#logbookEntryScroll { background: transparent; }"));
    cardLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("logbookEntryContent"));
    content->setStyleSheet(QStringLiteral("QWidget#logbookEntryContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 8, 0);
    form->setSpacing(0);

    // The fields, each with its input rules; the form places them below.
    static const QString decimalCharacters = QStringLiteral("[0-9.,]");
    static const QString hoursCharacters = QStringLiteral("[0-9:.,]");
    // One field per table row, appended in the table's order, so that a field's place in m_fields
    // is the number of its enum value.
    for (const EntryFieldRow &row : kEntryFieldRows) {
        AppTextFormFieldOptions options;
        // A field made without a label would stay without one; retranslate() keeps it in the language.
        options.label = AppState::instance().texts.*(row.label);
        options.minLines = 1;
        options.maxLines = row.lines;
        options.look.lineWidth = 1;
        switch (row.input) {
        case EntryInput::text:
            options.keyboardKind = row.lines > 1 ? KeyboardKind::multiline : KeyboardKind::text;
            break;
        case EntryInput::decimal:
            options.keyboardKind = KeyboardKind::number;
            options.inputFormatters = {allowCharacters(decimalCharacters)};
            break;
        case EntryInput::hours:
            options.keyboardKind = KeyboardKind::number;
            options.inputFormatters = {allowCharacters(hoursCharacters)};
            break;
        case EntryInput::display:
            options.readOnly = true;
            break;
        }
        // The buttons inside a field must exist before the field is made, since they go in through
        // its options. Their clicks are connected after the loop, once all four buttons are there.
        if (row.field == LogbookEntryField::nauticalCourse) {
            m_courseButton = entryIconButton(QStringLiteral("logbookEntryCourseButton"), 24);
            options.suffix = m_courseButton;
        } else if (row.field == LogbookEntryField::speed) {
            m_speedButton = entryIconButton(QStringLiteral("logbookEntrySpeedButton"), 24);
            options.suffix = m_speedButton;
        } else if (row.field == LogbookEntryField::distanceTravelled) {
            auto *buttons = new QWidget();
            auto *pair = new QHBoxLayout(buttons);
            pair->setContentsMargins(0, 0, 0, 0);
            pair->setSpacing(0);
            m_distanceButton = entryIconButton(QStringLiteral("logbookEntryDistanceButton"), 24);
            m_renewDistanceButton = entryIconButton(QStringLiteral("logbookEntryRenewDistanceButton"), 24);
            pair->addWidget(m_distanceButton);
            pair->addWidget(m_renewDistanceButton);
            options.suffix = buttons;
            // Runs on typing but not on setFieldText(), so a distance filled in from the routes
            // does not count as typed by hand.
            options.onChanged = [this](const QString &) {
                distanceEdited();
            };
        }
        auto *field = new AppTextFormField(std::move(options));
        field->setObjectName(QStringLiteral("logbookEntryField%1").arg(int(row.field)));
        m_fields.append(field);
    }
    connect(m_courseButton, &QToolButton::clicked, this, &LogbookEntryAddChangeScreen::recomputeCourse);
    connect(m_speedButton, &QToolButton::clicked, this, &LogbookEntryAddChangeScreen::recomputeSpeed);
    connect(m_distanceButton, &QToolButton::clicked, this, &LogbookEntryAddChangeScreen::recomputeDistance);
    connect(m_renewDistanceButton, &QToolButton::clicked, this, &LogbookEntryAddChangeScreen::renewDistanceFromRoutes);

    // A section: its title (with an optional control at the right end), 12 below what precedes it and 4
    // above its card.
    const auto addSection = [this, form](QWidget *control) {
        auto *row = new QHBoxLayout();
        row->setContentsMargins(0, 0, 0, 0);
        auto *title = new QLabel();
        title->setObjectName(QStringLiteral("logbookEntrySectionTitle"));
        // The titles are still without text. retranslate() gives the first title the first text of
        // its list and so on, so the order of the addSection() calls below and the order of that
        // list must stay the same.
        m_sectionTitles.append(title);
        row->addWidget(title, 1, Qt::AlignVCenter);
        if (control != nullptr) {
            row->addWidget(control, 0, Qt::AlignVCenter);
        }
        form->addSpacing(12);
        form->addLayout(row);
        form->addSpacing(4);
    };
    const auto sectionCard = [](const QString &objectName) {
        auto *card = new EntryEditorCard(kEntrySectionDarken, 8);
        card->setObjectName(objectName);
        auto *layout = new QVBoxLayout(card);
        layout->setContentsMargins(
            kEntrySectionPadding, kEntrySectionPadding, kEntrySectionPadding, kEntrySectionPadding);
        layout->setSpacing(6);
        return std::pair{card, layout};
    };
    const auto fieldOf = [this](LogbookEntryField which) {
        return m_fields.at(int(which));
    };

    // Makes the date, weather and pictures buttons. The refreshing and styling calls at the end of
    // the constructor use them without a null test, so the header has to be built before.
    form->addWidget(buildHeader());
    auto *divider = new QFrame();
    divider->setObjectName(QStringLiteral("logbookEntryDivider"));
    divider->setFixedHeight(2);
    form->addWidget(divider);

    addSection(nullptr);
    {
        auto [card, layout] = sectionCard(QStringLiteral("logbookEntryGeneralCard"));
        layout->addWidget(fieldOf(LogbookEntryField::name));
        layout->addWidget(fieldOf(LogbookEntryField::description));
        // The audio note's row, 4 above and below it.
        m_audioNoteRow = new QWidget();
        m_audioNoteRow->setObjectName(QStringLiteral("logbookEntryAudioNoteRow"));
        // Stays empty here; rebuildAudioRow() puts in either the row for recording or the player,
        // and exchanges them when the note changes.
        m_audioNoteLayout = new QVBoxLayout(m_audioNoteRow);
        m_audioNoteLayout->setContentsMargins(0, 4, 0, 4);
        layout->addWidget(m_audioNoteRow);
        layout->addWidget(fieldOf(LogbookEntryField::remarks));
        form->addWidget(card);
    }

    m_addEventButton = entryIconButton(QStringLiteral("logbookEntryAddEventButton"), 24);
    connect(m_addEventButton, &QToolButton::clicked, this, [this] {
        startDetached(_addSpecialEvent());
    });
    addSection(m_addEventButton);
    {
        auto [card, layout] = sectionCard(QStringLiteral("logbookEntryEventsCard"));
        // The card is kept because specialEventRows() looks for the rows among its children, the
        // layout because rebuildSpecialEvents() empties and refills it. The radio card below is
        // kept for the same two uses.
        m_eventsCard = card;
        m_eventsLayout = layout;
        form->addWidget(card);
    }

    m_addRadioButton = entryIconButton(QStringLiteral("logbookEntryAddRadioButton"), 24);
    connect(m_addRadioButton, &QToolButton::clicked, this, [this] {
        startDetached(_addRadioMessage());
    });
    addSection(m_addRadioButton);
    {
        auto [card, layout] = sectionCard(QStringLiteral("logbookEntryRadioCard"));
        m_radioCard = card;
        m_radioLayout = layout;
        form->addWidget(card);
    }

    // The pictures card, 8 below the previous card, while the entry has pictures.
    {
        auto [card, layout] = sectionCard(QStringLiteral("logbookEntryPicturesCard"));
        // This wrapper carries the gap of 8 above the card, so that hiding it removes the card and
        // its gap together.
        m_picturesCard = new QWidget();
        auto *spaced = new QVBoxLayout(m_picturesCard);
        spaced->setContentsMargins(0, 8, 0, 0);
        spaced->addWidget(card);
        m_picturesTitle = new QLabel();
        m_picturesTitle->setObjectName(QStringLiteral("logbookEntryPicturesTitle"));
        layout->addWidget(m_picturesTitle);
        // The pager calls this to build a page, which reads m_shownPictures at that moment. The
        // list must therefore be set before the pager is reset, as _loadPictures() does before it
        // calls rebuildPictures().
        m_pager = new PicturePager([this](int index) -> QWidget * {
            auto *page = new QWidget();
            page->setAutoFillBackground(false);
            auto *pageLayout = new QVBoxLayout(page);
            pageLayout->setContentsMargins(8, 8, 8, 8);
            pageLayout->setSpacing(4);
            // An index outside the list gives an empty page instead of an access beyond its end.
            if (index < 0 || index >= m_shownPictures.size()) {
                return page;
            }
            const PicturesData &picture = m_shownPictures.at(index);
            // Decoded for the widest the card can become, in device pixels: 820 × 2 = 1640 on a
            // screen with ratio 2. The width therefore does not depend on how wide the window is
            // when the page is built.
            const int decodeWidth = qMax(1, qRound(kEntryCardMaxWidth * devicePixelRatioF()));
            StorageImageView *view =
                PdfImageService::getImageFromStorage(storageObjectPath(picture.storageId, picture.nameUuid),
                                                     picture.storageName,
                                                     decodeWidth,
                                                     ImageFit::contain);
            view->setObjectName(QStringLiteral("logbookEntryPictureView"));
            view->setFixedHeight(kEntryPictureHeight);
            pageLayout->addWidget(view);
            auto *name = new ElidedLabel();
            name->setObjectName(QStringLiteral("logbookEntryPictureUser"));
            name->setFullText(picture.userName);
            name->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
            pageLayout->addWidget(name);
            pageLayout->addStretch(1);
            return page;
        });
        m_pager->setObjectName(QStringLiteral("logbookEntryPicturePager"));
        m_carousel = new EntryCarousel(m_pager, [this](int index) {
            startDetached(_openPictureGallery(index));
        });
        layout->addWidget(m_carousel);
        // Hidden until rebuildPictures() finds something to show, so an entry without pictures
        // never shows an empty card.
        m_picturesCard->setVisible(false);
        form->addWidget(m_picturesCard);
    }

    // The day map, 8 below the previous card, while the day's routes have points.
    m_dayMapHolder = new QWidget();
    m_dayMapHolder->setObjectName(QStringLiteral("logbookEntryDayMapHolder"));
    m_dayMapLayout = new QVBoxLayout(m_dayMapHolder);
    m_dayMapLayout->setContentsMargins(0, 8, 0, 0);
    m_dayMapHolder->setVisible(false);
    form->addWidget(m_dayMapHolder);

    addSection(nullptr);
    {
        auto [card, layout] = sectionCard(QStringLiteral("logbookEntryNavigationCard"));
        for (LogbookEntryField which : {LogbookEntryField::nauticalCourse,
                                        LogbookEntryField::speed,
                                        LogbookEntryField::distanceTravelled,
                                        LogbookEntryField::timeUnderWay,
                                        LogbookEntryField::machineRunningTime,
                                        LogbookEntryField::sailConfiguration}) {
            // refreshTabOrder() walks these fields in the order of the table, which is the order
            // on the page as well; a field moved here should be moved there too.
            layout->addWidget(fieldOf(which));
        }
        form->addWidget(card);
    }
    addSection(nullptr);
    {
        auto [card, layout] = sectionCard(QStringLiteral("logbookEntryCrewCard"));
        layout->addWidget(fieldOf(LogbookEntryField::guardRythm));
        layout->addWidget(fieldOf(LogbookEntryField::securityBriefings));
        form->addWidget(card);
    }
    addSection(nullptr);
    {
        auto [card, layout] = sectionCard(QStringLiteral("logbookEntryTechnicsCard"));
        for (LogbookEntryField which : {LogbookEntryField::fuelInPercent,
                                        LogbookEntryField::batterySoC,
                                        LogbookEntryField::engineHours,
                                        LogbookEntryField::generatorHours,
                                        LogbookEntryField::checks,
                                        LogbookEntryField::maintenance}) {
            layout->addWidget(fieldOf(which));
        }
        form->addWidget(card);
    }
    form->addSpacing(16);
    form->addStretch(1);

    // Set-up: the form from the entry, the day's routes and the values they give, then the pictures.
    showEntry();
    // Taken over before _fillFromRoutes() runs, which needs it to know whether the stored distance
    // may be replaced.
    m_distanceManual = m_entry->distanceManual;
    m_dayRoutes = CruisesData::routesOfDay(*m_cruise, m_entry->logbookDateTime.dateTime);
    if (!m_dayRoutes.isEmpty()) {
        buildRouteOverlays();
        // Only a sailed day replaces the stored course, speed and distance at once. With other
        // routes the stored values stay, and the buttons in the fields offer the calculation.
        if (daySailing()) {
            _fillFromRoutes();
        }
    }
    rebuildAudioRow();
    // Gives all labels their text and builds both lists for the first time; restyle() then builds
    // them again with the colours. The tab order comes last, when all the parts it chains exist.
    retranslate();
    restyle();
    refreshHeader();
    refreshRouteControls();
    refreshDayMap();
    refreshTabOrder();
    // The form can be used before the pictures arrive; their card appears when the load has ended.
    startDetached(_loadPictures());
    // After the first frame, the offline map chosen for the cruise.
    QTimer::singleShot(0, this, [this] {
        _restoreOfflineMap();
    });
}

LogbookEntryAddChangeScreen::~LogbookEntryAddChangeScreen()
{
    // Runs however the page ended. It reaches neither cruise nor entry, which may already be gone
    // by now.
    if (const auto &clear = logbookEditorJoins().clearOfflineMap) {
        clear();
    }
}

QWidget *LogbookEntryAddChangeScreen::buildHeader()
{
    auto *header = new QWidget();
    header->setObjectName(QStringLiteral("logbookEntryHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 6);
    row->setSpacing(4);
    m_dateHeader = new QToolButton();
    m_dateHeader->setObjectName(QStringLiteral("logbookEntryDateHeader"));
    m_dateHeader->setAutoRaise(true);
    m_dateHeader->setCursor(Qt::PointingHandCursor);
    m_dateHeader->setFocusPolicy(Qt::StrongFocus);
    m_dateHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_dateHeader->setIconSize(QSize(20, 20));
    connect(m_dateHeader, &QToolButton::clicked, this, [this] {
        startDetached(_pickEntryDate());
    });
    row->addWidget(m_dateHeader, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_weatherButton = entryIconButton(QStringLiteral("logbookEntryWeatherButton"), 24);
    // A child of the button and placed by hand, since no layout holds it: (40 − 22) / 2 = 9 from
    // the left and from the top.
    m_weatherRing = new EntryEditorRing(m_weatherButton);
    m_weatherRing->move((m_weatherButton->width() - m_weatherRing->width()) / 2,
                        (m_weatherButton->height() - m_weatherRing->height()) / 2);
    m_weatherRing->setVisible(false);
    connect(m_weatherButton, &QToolButton::clicked, this, [this] {
        startDetached(_fetchHistoricalWeatherForRoutes());
    });
    row->addWidget(m_weatherButton, 0, Qt::AlignVCenter);

    m_picturesButton = entryIconButton(QStringLiteral("logbookEntryPicturesButton"), 24);
    connect(m_picturesButton, &QToolButton::clicked, this, [this] {
        startDetached(_addPictures());
    });
    row->addWidget(m_picturesButton, 0, Qt::AlignVCenter);
    return header;
}

// ---- State and form ----

bool LogbookEntryAddChangeScreen::shown() const
{
    // closeWith() sets m_closed before the page is removed, so a page that is closing no longer
    // counts as shown even while its widget is still visible.
    return !m_closed && isVisible();
}

bool LogbookEntryAddChangeScreen::dataAlive() const
{
    // When an owner was given and has been destroyed, m_cruise and m_entry may point to nothing
    // and must not be followed. A null QPointer alone cannot tell an owner that has gone from one
    // never given, hence the separate flag. Without an owner the caller has to keep both objects
    // alive as long as the page.
    return !m_hasOwner || !m_owner.isNull();
}

bool LogbookEntryAddChangeScreen::daySailing() const
{
    return hasSailingRoute(m_dayRoutes);
}

void LogbookEntryAddChangeScreen::setFieldText(LogbookEntryField which, const QString &text)
{
    // setText is the page's own writing: it never counts as typing.
    field(which)->setText(text);
}

void LogbookEntryAddChangeScreen::showEntry()
{
    // The time under way is missing here because the entry does not store it; it comes from the
    // routes alone. The engine running time is held in decimal hours and shown as hours and
    // minutes, so 1.5 appears as 01:30.
    const LogbookData &entry = *m_entry;
    setFieldText(LogbookEntryField::name, entry.name);
    setFieldText(LogbookEntryField::description, entry.description);
    setFieldText(LogbookEntryField::remarks, entry.remarks);
    setFieldText(LogbookEntryField::nauticalCourse, decimalFieldText(entry.nauticalCourse));
    setFieldText(LogbookEntryField::speed, speedFieldText(entry.speed));
    setFieldText(LogbookEntryField::distanceTravelled, decimalFieldText(entry.distanceTravelled));
    setFieldText(LogbookEntryField::machineRunningTime, formatDecimalHours(entry.machineRunningTime));
    setFieldText(LogbookEntryField::sailConfiguration, entry.sailConfiguration);
    setFieldText(LogbookEntryField::guardRythm, entry.guardRythm);
    setFieldText(LogbookEntryField::securityBriefings, entry.securityBriefings);
    setFieldText(LogbookEntryField::fuelInPercent, decimalFieldText(entry.fuelInPercent));
    setFieldText(LogbookEntryField::batterySoC, decimalFieldText(entry.batterySoC));
    setFieldText(LogbookEntryField::engineHours, decimalFieldText(entry.engineHours));
    setFieldText(LogbookEntryField::generatorHours, decimalFieldText(entry.generatorHours));
    setFieldText(LogbookEntryField::checks, entry.checks);
    setFieldText(LogbookEntryField::maintenance, entry.maintenance);
}

void LogbookEntryAddChangeScreen::copyFormIntoEntry()
{
    // The reverse of showEntry(): a field added to one must be added to the other, or what is
    // typed there is lost. Date, events, messages, pictures and audio are not copied, since their
    // changes went straight into the entry. The caller must have checked dataAlive().
    LogbookData &entry = *m_entry;
    const auto text = [this](LogbookEntryField which) {
        return field(which)->text();
    };
    const auto number = [&text](LogbookEntryField which) {
        return parseDecimalFieldText(text(which));
    };
    entry.name = text(LogbookEntryField::name);
    entry.description = text(LogbookEntryField::description);
    entry.remarks = text(LogbookEntryField::remarks);
    entry.nauticalCourse = number(LogbookEntryField::nauticalCourse);
    entry.speed = number(LogbookEntryField::speed);
    entry.distanceTravelled = number(LogbookEntryField::distanceTravelled);
    // Stored together with the value. Without it the next opening would refill a distance typed by
    // hand from the routes.
    entry.distanceManual = m_distanceManual;
    entry.machineRunningTime = parseHoursText(text(LogbookEntryField::machineRunningTime));
    entry.sailConfiguration = text(LogbookEntryField::sailConfiguration);
    entry.guardRythm = text(LogbookEntryField::guardRythm);
    entry.securityBriefings = text(LogbookEntryField::securityBriefings);
    entry.fuelInPercent = number(LogbookEntryField::fuelInPercent);
    entry.batterySoC = number(LogbookEntryField::batterySoC);
    entry.engineHours = number(LogbookEntryField::engineHours);
    entry.generatorHours = number(LogbookEntryField::generatorHours);
    entry.checks = text(LogbookEntryField::checks);
    entry.maintenance = text(LogbookEntryField::maintenance);
}

void LogbookEntryAddChangeScreen::distanceEdited()
{
    // Only the first change has an effect. Later keystrokes end here and do not refresh the
    // controls again.
    if (m_distanceManual) {
        return;
    }
    m_distanceManual = true;
    // On a sailed day this brings up the button that returns to the calculated distance.
    refreshRouteControls();
}

// ---- Routes ----

void LogbookEntryAddChangeScreen::_fillFromRoutes()
{
    // The flag goes in with the routes, and a result without a distance leaves that field alone.
    // Course, speed and time under way are overwritten in any case; on a sailed day the first two
    // cannot be typed.
    const RouteFieldTexts texts = routeFieldTexts(m_dayRoutes, m_distanceManual);
    setFieldText(LogbookEntryField::nauticalCourse, texts.course);
    setFieldText(LogbookEntryField::speed, texts.speed);
    setFieldText(LogbookEntryField::timeUnderWay, texts.timeUnderWay);
    if (texts.distance) {
        setFieldText(LogbookEntryField::distanceTravelled, *texts.distance);
    }
}

void LogbookEntryAddChangeScreen::buildRouteOverlays()
{
    // The qualifier is needed because this method hides the free function of the same name. The
    // result is also kept in the member, since a map card made later gets its overlays from there.
    m_overlays = velmar::buildRouteOverlays(m_dayRoutes, themeSurfaceColor());
    if (m_dayMap != nullptr) {
        m_dayMap->setOverlays(m_overlays);
    }
}

void LogbookEntryAddChangeScreen::_storeRoutesInCruise()
{
    if (dataAlive()) {
        storeDayRoutesInCruise(*m_cruise, m_dayRoutes);
    }
}

void LogbookEntryAddChangeScreen::_applyEntryDate(const QDateTime &start, const std::optional<QDateTime> &end)
{
    if (!dataAlive()) {
        return;
    }
    // Asked before the routes are exchanged. After a move from a sailed day to one that was not,
    // the fields still show the values of the old day, so they are refilled when either of the two
    // days was sailed.
    const bool sailedBefore = daySailing();
    // Shifts the events and messages along with the entry, which is why both lists are drawn again
    // right after it.
    m_entry->moveTo(start, end);
    rebuildSpecialEvents();
    rebuildRadioMessages();
    // From here on the page is about the new day: overlays, field values, header, controls and map
    // follow from these routes, so they are all refreshed after this line.
    m_dayRoutes = CruisesData::routesOfDay(*m_cruise, start);
    buildRouteOverlays();
    if (sailedBefore || daySailing()) {
        _fillFromRoutes();
    }
    refreshHeader();
    refreshRouteControls();
    refreshDayMap();
}

void LogbookEntryAddChangeScreen::recomputeCourse()
{
    // Where the routes give no course, the field keeps what it shows. Speed and distance below
    // always get a text.
    if (const std::optional<QString> course = courseTextOverRoutes(m_dayRoutes)) {
        setFieldText(LogbookEntryField::nauticalCourse, *course);
    }
}

void LogbookEntryAddChangeScreen::recomputeSpeed()
{
    setFieldText(LogbookEntryField::speed, speedTextOverRoutes(m_dayRoutes));
}

void LogbookEntryAddChangeScreen::recomputeDistance()
{
    // Written by the page and not typed, so m_distanceManual stays as it was.
    setFieldText(LogbookEntryField::distanceTravelled, distanceTextOverRoutes(m_dayRoutes));
}

void LogbookEntryAddChangeScreen::renewDistanceFromRoutes()
{
    // The flag must fall first: _fillFromRoutes() passes it on, and while it is set the distance
    // would be left out.
    m_distanceManual = false;
    _fillFromRoutes();
    refreshRouteControls();
}

QCoro::Task<> LogbookEntryAddChangeScreen::_fetchHistoricalWeatherForRoutes()
{
    // `self` becomes null when the page is deleted. After a co_await it has to be tested before a
    // member is used, because `this` may no longer exist; the other coroutines of the page follow
    // the same rule.
    QPointer<LogbookEntryAddChangeScreen> self(this);
    // A copy of the function, so that it stays alive across the co_await even if the join is
    // assigned anew meanwhile.
    const auto enrich = logbookEditorJoins().enrichRoutesWithWeather;
    if (m_weatherLoading || m_dayRoutes.isEmpty() || !enrich || !dataAlive()) {
        co_return;
    }
    // Keeps a second click from starting another request, and makes refreshHeader() show the ring
    // in place of the icon.
    m_weatherLoading = true;
    refreshHeader();
    // The answer belongs to the day asked about; the date may be changed while it is on its way.
    const QDate day = m_entry->logbookDateTime.dateTime.toLocalTime().date();
    try {
        auto enriching = enrich(m_dayRoutes);
        const QList<RoutePolyline> enriched = co_await std::move(enriching);
        if (!self || !dataAlive()) {
            co_return;
        }
        if (m_entry->logbookDateTime.dateTime.toLocalTime().date() != day) {
            entryEditorLog().info(
                QStringLiteral("LogbookEntryAddChangeScreen: _fetchHistoricalWeatherForRoutes \u2014 the entry "
                               "moved from %1 meanwhile; its routes' weather is dropped")
                    .arg(day.toString(Qt::ISODate)));
        } else {
            m_dayRoutes = enriched;
            _storeRoutesInCruise();
            // The page is the context of the write, so the write is made only while it is shown.
            // The cruise in memory has received the routes either way.
            if (shown()) {
                auto persist = CruisesData::routesPersist(QPointer<QWidget>(this), *m_cruise, enriched);
                const CruisesData saved = co_await std::move(persist);
                if (!self) {
                    co_return;
                }
                // Asked once more, because the owner can also disappear during this second wait.
                // Only then does the cruise that came back replace the caller's.
                if (dataAlive()) {
                    *m_cruise = saved;
                }
            }
            buildRouteOverlays();
        }
    } catch (...) {
        entryEditorLog().error(
            QStringLiteral("LogbookEntryAddChangeScreen: _fetchHistoricalWeatherForRoutes failed \u2014 ")
            + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    // Success, a dropped answer and a failure all come through here, so the button is usable again
    // after each of them.
    m_weatherLoading = false;
    refreshHeader();
    refreshDayMap();
}

QCoro::Task<> LogbookEntryAddChangeScreen::_openDayMap()
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    const auto open = logbookEditorJoins().openDayMap;
    if (!open || !dataAlive() || !shown()) {
        co_return;
    }
    LogbookDayContent day;
    // The map works on copies of the three lists. What is changed there reaches the entry only
    // when the map has closed and its content replaces the lists below.
    day.routes = m_dayRoutes;
    day.specialEvents = m_entry->specialEvents;
    day.radioMessages = m_entry->radioMessages;
    // Read from the field and not from the entry, because typed values enter the entry only on
    // leaving the page.
    const double engineHours = parseHoursText(field(LogbookEntryField::machineRunningTime)->text());
    auto opening = open(this, *m_cruise, m_entry->id, day, engineHours);
    const LogbookDayContent after = co_await std::move(opening);
    if (!self || !dataAlive()) {
        co_return;
    }
    m_dayRoutes = after.routes;
    m_entry->specialEvents = after.specialEvents;
    m_entry->radioMessages = after.radioMessages;
    buildRouteOverlays();
    // The routes may have been changed on the map, so the values that depend on them are
    // calculated again; a distance typed by hand stays.
    if (daySailing()) {
        _fillFromRoutes();
    }
    refreshRouteControls();
    refreshDayMap();
    rebuildSpecialEvents();
    rebuildRadioMessages();
}

void LogbookEntryAddChangeScreen::_restoreOfflineMap()
{
    const auto activate = logbookEditorJoins().activateOfflineMap;
    if (!activate || !dataAlive()) {
        return;
    }
    QPointer<LogbookEntryAddChangeScreen> self(this);
    // With the page as context the callback is not run after its end. The map card is looked up
    // only when the activation has finished, since a change of date may have replaced or removed
    // it by then.
    QCoro::connect(activate(m_cruise->id), this, [self] {
        if (self) {
            if (self->m_dayMap != nullptr) {
                // This card may have been made before the offline map became active, so its layers
                // have to be built again.
                self->m_dayMap->rebuildMapLayers();
            }
            self->refreshDayMap();
        }
    });
}

// ---- Date ----

QCoro::Task<> LogbookEntryAddChangeScreen::_pickEntryDate()
{
    // Asks for the day, the start and the end in turn and changes the entry only after the last
    // answer, so giving up the day leaves everything as it was. A cancelled time is no abort: it
    // goes to movedEntryTimes() as none, along with the present times.
    QPointer<LogbookEntryAddChangeScreen> self(this);
    if (m_pickingDate || m_saving || m_closed || !dataAlive()) {
        co_return;
    }
    m_pickingDate = true;
    const AppTexts &texts = AppState::instance().texts;
    // The local calendar day, because the rule of one entry per day counts local days.
    const QDate entryDay = m_entry->logbookDateTime.dateTime.toLocalTime().date();
    DatePickRequest request;
    request.initial = entryDay;
    request.first = QDate(2000, 1, 1);
    request.last = QDate(2100, 1, 1);
    request.title = texts.date;
    auto pickingDay = pickDate(this, request);
    const std::optional<QDate> day = co_await std::move(pickingDay);
    if (!self) {
        co_return;
    }
    // Whatever ends the change below lets the next one start.
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_pickingDate = false;
        }
    });
    if (!day || !dataAlive()) {
        co_return;
    }
    // With the day unchanged the question to the backend is skipped, so that the times alone can
    // be changed offline too.
    if (*day != entryDay) {
        // One entry per day: the move needs the backend's word that the day holds no other entry.
        std::optional<QStringList> ids;
        if (!AppState::instance().offlineMode) {
            // Noon stands for the whole day. It exists on each date, also where the clocks change
            // at midnight.
            auto lookup = LogbookData::logbookDataIdsForDate(m_cruise->id, QDateTime(*day, QTime(12, 0)));
            ids = co_await std::move(lookup);
            if (!self || !dataAlive()) {
                co_return;
            }
        }
        // None covers both being offline and a question that failed. Without an answer the day
        // could hold another entry, so the move is refused.
        if (!ids) {
            co_await showInfoDialog(this, texts.noInternetConnection, texts.logbook);
            co_return;
        }
        // The entry itself may be among the ids and must not block its own move. Moved from the
        // 4th to the 5th on this page and not saved yet, it is still listed under the 4th in the
        // backend, and moving it back has to work.
        const QString ownId = m_entry->id;
        if (std::any_of(ids->cbegin(), ids->cend(), [&ownId](const QString &id) {
                return id != ownId;
            })) {
            co_await showInfoDialog(this, texts.logbookEntryAlreadyExistsDay, texts.logbook);
            co_return;
        }
    }
    const EntryTimeSpan defaults = entryTimeSpan(*m_entry, *m_cruise);
    // Only the end the entry itself holds. entryTimeSpan() looks at the cruise as well, so the end
    // among the defaults need not be the entry's own, and the two are handed over separately.
    const std::optional<QDateTime> previousEnd =
        m_entry->logbookEndDateTime ? std::optional<QDateTime>(m_entry->logbookEndDateTime->dateTime) : std::nullopt;
    TimePickRequest startRequest;
    startRequest.initial = defaults.start.toLocalTime().time();
    startRequest.title = texts.startTime;
    auto pickingStart = pickTime(this, startRequest);
    const std::optional<QTime> start = co_await std::move(pickingStart);
    if (!self) {
        co_return;
    }
    TimePickRequest endRequest;
    // Without an end the picker opens at the start time.
    endRequest.initial = defaults.end.value_or(defaults.start).toLocalTime().time();
    endRequest.title = texts.endTime;
    auto pickingEnd = pickTime(this, endRequest);
    const std::optional<QTime> end = co_await std::move(pickingEnd);
    if (!self || !dataAlive()) {
        co_return;
    }
    const EntryTimeSpan moved = movedEntryTimes(*day, defaults, start, end, previousEnd);
    _applyEntryDate(moved.start, moved.end);
}

// ---- Events and radio messages ----

QCoro::Task<> LogbookEntryAddChangeScreen::_addSpecialEvent()
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    // Once m_saving is set, the entry has been copied for the save, and an event added now would
    // not be part of it. The other editing methods refuse for the same reason.
    if (!m_options.specialEventDialog || !dataAlive() || m_saving) {
        co_return;
    }
    auto asking = m_options.specialEventDialog(this, *m_cruise, LogbookSpecialEventsData::initDefaults());
    const std::optional<LogbookSpecialEventsData> event = co_await std::move(asking);
    if (!self || !event || !dataAlive()) {
        co_return;
    }
    m_entry->specialEvents.append(*event);
    rebuildSpecialEvents();
}

QCoro::Task<> LogbookEntryAddChangeScreen::_editSpecialEvent(int index)
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    // An index outside the list is an expected case: a row whose event is no longer found passes
    // the size of the list, and the method ends here.
    if (!m_options.specialEventDialog || !dataAlive() || m_saving || index < 0
        || index >= m_entry->specialEvents.size()) {
        co_return;
    }
    // Noted before the dialog opens. The index alone would not do, since after a deletion another
    // event can stand at the same place.
    const QString id = m_entry->specialEvents.at(index).id;
    auto asking = m_options.specialEventDialog(this, *m_cruise, m_entry->specialEvents.at(index));
    const std::optional<LogbookSpecialEventsData> event = co_await std::move(asking);
    if (!self || !event || !dataAlive()) {
        co_return;
    }
    // The row may have gone meanwhile; the event stays where it is now.
    QList<LogbookSpecialEventsData> &events = m_entry->specialEvents;
    if (index >= events.size() || events.at(index).id != id) {
        co_return;
    }
    events[index] = *event;
    rebuildSpecialEvents();
}

void LogbookEntryAddChangeScreen::_deleteSpecialEvent(int index)
{
    if (!dataAlive() || m_saving || index < 0 || index >= m_entry->specialEvents.size()) {
        return;
    }
    const LogbookSpecialEventsData removed = m_entry->specialEvents.takeAt(index);
    // The pictures are not deleted yet, only their event's id is queued. If they went now and the
    // save failed, the backend would still list an event without its pictures; _saveAndPop()
    // deletes them once the entry has arrived.
    if (removed.pictureCount > 0) {
        m_eventPicturesToDelete.append(removed.id);
    }
    rebuildSpecialEvents();
}

QCoro::Task<> LogbookEntryAddChangeScreen::_addRadioMessage()
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    if (!m_options.radioMessageDialog || !dataAlive() || m_saving) {
        co_return;
    }
    auto asking = m_options.radioMessageDialog(this, *m_cruise, radioMessageInitDefaults());
    const std::optional<RadioMessage> message = co_await std::move(asking);
    if (!self || !message || !dataAlive()) {
        co_return;
    }
    m_entry->radioMessages.append(*message);
    rebuildRadioMessages();
}

QCoro::Task<> LogbookEntryAddChangeScreen::_editRadioMessage(int index)
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    // A row whose message is no longer in the list passes −1 and ends here.
    if (!m_options.radioMessageDialog || !dataAlive() || m_saving || index < 0
        || index >= m_entry->radioMessages.size()) {
        co_return;
    }
    const QString id = m_entry->radioMessages.at(index).id;
    auto asking = m_options.radioMessageDialog(this, *m_cruise, m_entry->radioMessages.at(index));
    const std::optional<RadioMessage> message = co_await std::move(asking);
    if (!self || !message || !dataAlive()) {
        co_return;
    }
    QList<RadioMessage> &messages = m_entry->radioMessages;
    // Place and id must both still match. If the second of three messages were edited and the
    // first deleted meanwhile, index 1 would be the former third message, and the answer would
    // overwrite it.
    if (index >= messages.size() || messages.at(index).id != id) {
        co_return;
    }
    messages[index] = *message;
    rebuildRadioMessages();
}

void LogbookEntryAddChangeScreen::_deleteRadioMessage(int index)
{
    if (!dataAlive() || m_saving || index < 0 || index >= m_entry->radioMessages.size()) {
        return;
    }
    m_entry->radioMessages.removeAt(index);
    rebuildRadioMessages();
}

QList<QWidget *> LogbookEntryAddChangeScreen::specialEventRows() const
{
    // Found by name among the card's direct children. Rows taken out by clearEntryList() have lost
    // that name and are not counted, although they exist until the event loop deletes them. The
    // label for an empty list has a name of its own.
    QList<QWidget *> rows;
    for (QWidget *row :
         m_eventsCard->findChildren<QWidget *>(QStringLiteral("logbookEntryListRow"), Qt::FindDirectChildrenOnly)) {
        rows.append(row);
    }
    return rows;
}

QList<QWidget *> LogbookEntryAddChangeScreen::radioMessageRows() const
{
    QList<QWidget *> rows;
    for (QWidget *row :
         m_radioCard->findChildren<QWidget *>(QStringLiteral("logbookEntryListRow"), Qt::FindDirectChildrenOnly)) {
        rows.append(row);
    }
    return rows;
}

namespace
{

// Empties a list card's layout, deleting its rows.
void clearEntryList(QVBoxLayout *layout)
{
    // Taking an item removes it from the layout only; its widget is still a child of the card and
    // needs the separate steps below.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Until it is deleted, a replaced row is no row of the list.
            widget->setObjectName(QString());
            widget->hide();
            // Deleted later and not at once: the rebuild can come from a click on the row's own
            // delete button, and that button is still working on the click.
            widget->deleteLater();
        }
        // An item taken out of the layout belongs to the caller, so it is freed here, apart from
        // its widget.
        delete item;
    }
}

QLabel *entryNoEntriesLabel(const QString &text, const QString &objectName)
{
    auto *label = entryTextLabel(text, objectName);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyItalic().css()));
    return label;
}

QToolButton *entryDeleteButton(const QString &toolTip)
{
    // refreshTabOrder() looks for this name inside each row to place the button after it.
    QToolButton *button = entryIconButton(QStringLiteral("logbookEntryRowDelete"), 24);
    button->setIcon(materialIcon(u"delete", themeTextColor(), 24));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return button;
}

} // namespace

void LogbookEntryAddChangeScreen::rebuildSpecialEvents()
{
    // The whole list is made anew after each change. The same way serves a change of language or
    // theme, because texts and colours are fixed when a row is built.
    clearEntryList(m_eventsLayout);
    // The label it pointed to has just been given up for deletion.
    m_noEvents = nullptr;
    const AppTexts &texts = AppState::instance().texts;
    if (!dataAlive() || m_entry->specialEvents.isEmpty()) {
        m_noEvents = entryNoEntriesLabel(texts.noSpecialEvents, QStringLiteral("logbookEntryNoEvents"));
        m_eventsLayout->addWidget(m_noEvents);
        refreshTabOrder();
        return;
    }
    const QColor text = themeTextColor();
    for (int i = 0; i < m_entry->specialEvents.size(); ++i) {
        const LogbookSpecialEventsData &event = m_entry->specialEvents.at(i);
        auto *content = new QWidget();
        auto *lines = new QVBoxLayout(content);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto *first = new QHBoxLayout();
        first->setContentsMargins(0, 0, 0, 0);
        first->setSpacing(0);
        auto *icon = new QLabel();
        icon->setPixmap(event.icon(text, 18).pixmap(18, 18));
        first->addWidget(icon);
        first->addSpacing(6);
        QLabel *type = entryTextLabel(LogbookSpecialEventsData::typeLabel(event.eventType, event.customTypeName),
                                      QStringLiteral("logbookEntryEventType"));
        type->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css()));
        first->addWidget(type);
        if (event.pictureCount > 0) {
            first->addSpacing(8);
            auto *pictures = new QLabel();
            pictures->setPixmap(mdiIcon(u"imageMultiple", text, 16).pixmap(16, 16));
            first->addWidget(pictures);
            first->addSpacing(2);
            first->addWidget(
                entryTextLabel(QString::number(event.pictureCount), QStringLiteral("logbookEntryEventPictureCount")));
        }
        first->addStretch(1);
        lines->addLayout(first);
        lines->addWidget(entryTextLabel(event.eventDateTime.dateTime.toLocalTime().toString(kEntryRowTimeFormat),
                                        QStringLiteral("logbookEntryEventTime")));
        lines->addWidget(entryTextLabel(event.title, QStringLiteral("logbookEntryEventTitle")));
        QToolButton *remove = entryDeleteButton(texts.deleteLogbook);
        // The row remembers the event's id and not its position i, because an old row can outlive
        // a change of the list. The position is looked up when the row is used.
        const QString id = event.id;
        auto *row = new EntryListRow(content, remove, 8, [this, id] {
            // Without a match this is the size of the list, which _editSpecialEvent() refuses as
            // out of range.
            const int at = int(std::find_if(m_entry->specialEvents.cbegin(),
                                            m_entry->specialEvents.cend(),
                                            [&id](const LogbookSpecialEventsData &candidate) {
                                                return candidate.id == id;
                                            })
                               - m_entry->specialEvents.cbegin());
            startDetached(_editSpecialEvent(at));
        });
        connect(remove, &QToolButton::clicked, this, [this, id] {
            for (int at = 0; at < m_entry->specialEvents.size(); ++at) {
                if (m_entry->specialEvents.at(at).id == id) {
                    // Returns right after this call: it has shortened the list and replaced the
                    // rows, this button's own included, so the loop must not go on.
                    _deleteSpecialEvent(at);
                    return;
                }
            }
        });
        m_eventsLayout->addWidget(row);
    }
    // New rows stand at the end of the tab chain until they are put in their place.
    refreshTabOrder();
}

void LogbookEntryAddChangeScreen::rebuildRadioMessages()
{
    clearEntryList(m_radioLayout);
    // Cleared for the same reason as m_noEvents: its label is about to be deleted.
    m_noRadioMessages = nullptr;
    const AppTexts &texts = AppState::instance().texts;
    if (!dataAlive() || m_entry->radioMessages.isEmpty()) {
        m_noRadioMessages = entryNoEntriesLabel(texts.noRadioMessages, QStringLiteral("logbookEntryNoRadioMessages"));
        m_radioLayout->addWidget(m_noRadioMessages);
        refreshTabOrder();
        return;
    }
    for (int i = 0; i < m_entry->radioMessages.size(); ++i) {
        const RadioMessage &message = m_entry->radioMessages.at(i);
        auto *content = new QWidget();
        auto *lines = new QVBoxLayout(content);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        QLabel *body = entryTextLabel(message.radioMessage, QStringLiteral("logbookEntryRadioText"));
        body->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css()));
        lines->addWidget(body);
        // The message time as held: in UTC.
        lines->addWidget(entryTextLabel(message.messageTimeUtc.dateTime.toString(kEntryRowTimeFormat),
                                        QStringLiteral("logbookEntryRadioTime")));
        lines->addWidget(entryTextLabel(radioMessageKindText(message, texts), QStringLiteral("logbookEntryRadioKind")));
        QToolButton *remove = entryDeleteButton(texts.deleteLogbook);
        const QString id = message.id;
        // Copied into both closures below, together with the id. Its −1 for a missing message is
        // refused by the edit and the delete method alike, so neither closure needs a test.
        const auto indexOf = [this, id] {
            for (int at = 0; at < m_entry->radioMessages.size(); ++at) {
                if (m_entry->radioMessages.at(at).id == id) {
                    return at;
                }
            }
            return -1;
        };
        auto *row = new EntryListRow(content, remove, 0, [this, indexOf] {
            startDetached(_editRadioMessage(indexOf()));
        });
        connect(remove, &QToolButton::clicked, this, [this, indexOf] {
            _deleteRadioMessage(indexOf());
        });
        m_radioLayout->addWidget(row);
    }
    refreshTabOrder();
}

// ---- Pictures ----

QCoro::Task<> LogbookEntryAddChangeScreen::_loadPictures()
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    if (!dataAlive()) {
        co_return;
    }
    // Each load takes a number, and only the newest may use its answer. With loads 1 and 2 under
    // way the member is 2, so the answer to 1 is dropped, whichever arrives first.
    const quint64 load = ++m_pictureLoads;
    const QString entryId = m_entry->id;
    auto reading = m_options.loadPictures(QPointer<QWidget>(this), entryId);
    const PicturesLoad read = co_await std::move(reading);
    // A later load, or the gallery working on its copies, has the newer state.
    if (!self || load != m_pictureLoads || m_galleryOpen || !dataAlive()) {
        co_return;
    }
    if (read.complete) {
        QList<PicturesData> pictures = read.pictures;
        sortPicturesByDate(pictures);
        // The entry may also list pictures stored elsewhere (under another owner); their links stay.
        QSet<QString> loadedIds;
        for (const PicturesData &picture : std::as_const(pictures)) {
            loadedIds.insert(picture.id);
        }
        // Suppose the entry lists p1, p2 and p3 and the load gives p1 and p4. p2, stored under
        // another owner, is kept; p3, recorded under this entry but no longer read, is dropped.
        // The result is p1, p4, p2, while the carousel shows only p1 and p4.
        QList<PicturesData> listed = pictures;
        for (const PicturesData &picture : std::as_const(m_entry->picturesDataList)) {
            if (!loadedIds.contains(picture.id) && picture.storageId != entryId) {
                listed.append(picture);
            }
        }
        m_entry->picturesDataList = listed;
        m_shownPictures = pictures;
    } else {
        // The rows read before the failure are not the entry's pictures; its list stays as it was.
        entryEditorLog().warning(
            QStringLiteral("LogbookEntryAddChangeScreen - _loadPictures: the pictures of entry %1 could not be read")
                .arg(entryId));
        m_shownPictures.clear();
    }
    rebuildPictures();
    // Sent after a failed read as well, but not for an answer that was dropped above.
    Q_EMIT picturesLoaded();
}

QCoro::Task<> LogbookEntryAddChangeScreen::_addPictures()
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    if (!dataAlive() || m_saving) {
        co_return;
    }
    // Copied because it is needed after the waits, when the entry itself may be gone.
    const QString entryId = m_entry->id;
    auto picking =
        PdfImageService::pickAndUploadMultipleImages(QPointer<QWidget>(this), entryId, entryId, kEntryPicturesBucket);
    const QList<PicturesData> added = co_await std::move(picking);
    if (added.isEmpty()) {
        co_return;
    }
    if (self && dataAlive()) {
        // Added at once, so that a save before the reload below already lists the new pictures.
        m_entry->picturesDataList.append(added);
    }
    // The files are stored already: their rows are written even when the page has gone meanwhile, so that
    // the pictures are not lost.
    auto saving = PicturesData::picturesDataSaveAndChange(self.data(), added, entryId, self != nullptr);
    // The list and the id are the coroutine's own, so this step does not depend on the page; one
    // that has gone is passed on as a null context.
    const bool saved = co_await std::move(saving);
    if (!saved) {
        entryEditorLog().error(
            QStringLiteral("LogbookEntryAddChangeScreen - _addPictures: %1 picture record(s) of entry %2 were not "
                           "written")
                .arg(added.size())
                .arg(entryId));
        if (self) {
            const AppTexts &texts = AppState::instance().texts;
            // Not awaited, so that the open message does not hold up the reload below.
            startDetached(showInfoDialog(self.data(), texts.dataCouldNotSavedCheck, texts.saveFailed));
        }
    }
    if (!self || !shown()) {
        co_return;
    }
    // Done after a failed write too, so that the carousel shows what is stored and not what was
    // picked.
    co_await self->_loadPictures();
}

QCoro::Task<> LogbookEntryAddChangeScreen::_openPictureGallery(int index)
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    if (m_galleryOpen || !dataAlive() || index < 0 || index >= m_shownPictures.size()) {
        co_return;
    }
    // While this is set, _loadPictures() drops the answers of loads still under way, and a second
    // tap opens nothing.
    m_galleryOpen = true;
    // The gallery works on these lists; the coroutine holds them, so they outlive the gallery even when the
    // page goes first. The views are its thumbnails, decoded small.
    auto pictures = std::make_shared<QList<PicturesData>>(m_shownPictures);
    auto views = std::make_shared<QList<StorageImageView *>>();
    // The same views once more, but watched. A view the gallery has already deleted is null here,
    // so the clean-up below cannot delete it twice.
    QList<QPointer<StorageImageView>> made;
    // Thumbnails of 96, which is 192 device pixels at ratio 2.
    const int decodeWidth = qMax(1, qRound(96 * devicePixelRatioF()));
    for (const PicturesData &picture : std::as_const(*pictures)) {
        StorageImageView *view = PdfImageService::getImageFromStorage(
            storageObjectPath(picture.storageId, picture.nameUuid), picture.storageName, decodeWidth);
        views->append(view);
        made.append(view);
    }
    auto opening = m_options.openGallery(this, views.get(), pictures.get(), index, m_cruise->hasSkipperRights, {});
    co_await std::move(opening);
    for (const QPointer<StorageImageView> &view : std::as_const(made)) {
        // Views still alive after the gallery has closed are removed here; deleting a null pointer
        // does nothing. This happens before the test of `self`, so it is done even when the page
        // has gone.
        delete view.data();
    }
    if (!self) {
        co_return;
    }
    // Must fall before the reload, whose answer would otherwise be dropped.
    m_galleryOpen = false;
    co_await self->_loadPictures();
}

void LogbookEntryAddChangeScreen::rebuildPictures()
{
    const bool any = !m_shownPictures.isEmpty();
    m_picturesCard->setVisible(any);
    // Keeps the shown place as far as the new list allows: at index 4 of five pictures, a list of
    // three gives 2. For an empty list the upper bound is held at 0 instead of −1.
    const int current = qBound(0, m_pager->currentIndex(), qMax(0, int(m_shownPictures.size()) - 1));
    m_pager->reset(int(m_shownPictures.size()), current);
}

// ---- Audio note ----

void LogbookEntryAddChangeScreen::rebuildAudioRow()
{
    // An entry that is gone counts as one without a note, which leads to the row for recording.
    const QString name = dataAlive() ? m_entry->audioName : QString();
    // The same note keeps its card, with its copy and its place in the playback.
    if (m_audioRowBuilt && name == m_audioRowName) {
        return;
    }
    // Needed besides the name: at the first call of an entry without a note both names are empty,
    // and by the comparison alone the row would never be built.
    m_audioRowBuilt = true;
    m_audioRowName = name;
    while (QLayoutItem *item = m_audioNoteLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // The player's own buttons lead here through onDelete and onRecord, so it must not be
            // deleted while its click is still being handled.
            widget->deleteLater();
        }
        delete item;
    }
    // Only one of the two variants is built below. The styling, the translation and the tab order
    // test these pointers to learn which one is there.
    m_audioNoteLabel = nullptr;
    m_recordAudioButton = nullptr;
    m_audioPlayer = nullptr;
    const AppTexts &texts = AppState::instance().texts;
    if (name.isEmpty()) {
        auto *row = new QWidget();
        row->setObjectName(QStringLiteral("logbookEntryAudioRecordRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        auto *microphone = new QLabel();
        microphone->setObjectName(QStringLiteral("logbookEntryAudioNoteIcon"));
        microphone->setPixmap(mdiPixmap(u"microphoneOutline", themeTextColor(), 24));
        line->addWidget(microphone, 0, Qt::AlignVCenter);
        line->addSpacing(8);
        m_audioNoteLabel = entryTextLabel(texts.audioNote, QStringLiteral("logbookEntryAudioNoteLabel"));
        line->addWidget(m_audioNoteLabel, 0, Qt::AlignVCenter);
        line->addStretch(1);
        m_recordAudioButton = new QToolButton();
        m_recordAudioButton->setObjectName(QStringLiteral("logbookEntryRecordAudioButton"));
        m_recordAudioButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_recordAudioButton->setAutoRaise(true);
        m_recordAudioButton->setCursor(Qt::PointingHandCursor);
        m_recordAudioButton->setFocusPolicy(Qt::StrongFocus);
        m_recordAudioButton->setIconSize(QSize(24, 24));
        m_recordAudioButton->setText(texts.record);
        connect(m_recordAudioButton, &QToolButton::clicked, this, [this] {
            startDetached(_recordAudio());
        });
        line->addWidget(m_recordAudioButton, 0, Qt::AlignVCenter);
        m_audioNoteLayout->addWidget(row);
    } else {
        AudioNotePlayerOptions options;
        // The note is found by the entry's id and the file name; _recordAudio() stores it under
        // the same path.
        options.bucket = kLogbookAudioBucket;
        options.storagePath = storageObjectPath(m_entry->id, name);
        options.storedDurationMs = m_entry->audioDurationMs;
        options.onRecord = [this] {
            startDetached(_recordAudio());
        };
        options.onDelete = [this] {
            startDetached(_deleteAudio());
        };
        m_audioPlayer = new AudioNotePlayer(std::move(options));
        m_audioNoteLayout->addWidget(m_audioPlayer);
    }
    restyleAudioRow();
    refreshTabOrder();
}

void LogbookEntryAddChangeScreen::restyleAudioRow()
{
    // Without this button the player is shown, and there is nothing to style here.
    if (m_recordAudioButton == nullptr) {
        return;
    }
    const QColor text = themeTextColor();
    m_recordAudioButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 6px; background: transparent; padding: 2px 6px; %1 }"
                       "QToolButton:hover { background: %2; }"
                       "QToolButton:pressed { background: %3; }")
            .arg(textStyleBody().css(), cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 50))));
    m_recordAudioButton->setIcon(materialIcon(u"mic", swatches::redAccent().primary, 24));
    if (auto *microphone = m_audioNoteRow->findChild<QLabel *>(QStringLiteral("logbookEntryAudioNoteIcon"))) {
        microphone->setPixmap(mdiPixmap(u"microphoneOutline", text, 24));
    }
    if (m_audioNoteLabel != nullptr) {
        m_audioNoteLabel->setStyleSheet(
            QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    }
}

QCoro::Task<> LogbookEntryAddChangeScreen::_recordAudio()
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    if (m_audioBusy || m_saving || m_closed || !dataAlive()) {
        co_return;
    }
    // Keeps recording and deleting from overlapping. Each way out from here on has to clear it
    // while the page lives, or the buttons of the note would do nothing any more.
    m_audioBusy = true;
    auto asking = m_options.audioRecorderDialog(this);
    const std::optional<AudioNoteResult> result = co_await std::move(asking);
    if (!self) {
        if (result) {
            // The dialog hands over the recording as a file. Where it is not going to be uploaded,
            // it is removed here.
            QFile::remove(result->path);
        }
        co_return;
    }
    // Recording takes time, so saving and closing are tested again: a save that has begun no
    // longer takes in a new note.
    if (!result || !dataAlive() || m_saving || m_closed) {
        if (result) {
            QFile::remove(result->path);
        }
        m_audioBusy = false;
        co_return;
    }
    // Id and old name are read before the upload, because the entry may be gone or changed when it
    // returns.
    const QString entryId = m_entry->id;
    const QString oldName = m_entry->audioName;
    // The recorded file's own name: a new UUID and ".m4a".
    const QString newName = QFileInfo(result->path).fileName();
    const QString newPath = storageObjectPath(entryId, newName);
    DataAccessCall call;
    call.context = this;
    // The new note is stored first; the old one goes only once the new one is there.
    auto uploading = DatabaseBackendSupabase::instance().documentSaveStorage(
        call, result->path, newPath, kLogbookAudioBucket, UploadDataType::document);
    const bool uploaded = co_await std::move(uploading);
    if (!uploaded) {
        QFile::remove(result->path);
        if (!self) {
            co_return;
        }
        m_audioBusy = false;
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_return;
    }
    if (!self || !dataAlive() || m_saving || m_closed) {
        // The page went (or its save began) meanwhile: the entry names its old note still, so the new
        // object would belong to nothing.
        DataAccessCall background;
        // This removal is nothing the user asked for or waits for, so it runs without the loading
        // overlay.
        background.showLoader = false;
        background.background = true;
        auto removing =
            DatabaseBackendSupabase::instance().documentDeleteStorage(background, newPath, kLogbookAudioBucket);
        const bool removed = co_await std::move(removing);
        Q_UNUSED(removed);
        if (self) {
            m_audioBusy = false;
        }
        co_return;
    }
    // Name and duration change together with no wait between them, so a save copies either the old
    // pair or the new one, never a mixture.
    m_entry->audioName = newName;
    m_entry->audioDurationMs = result->durationMs;
    rebuildAudioRow();
    // If both names were the same, this removal would take away the note just stored.
    if (!oldName.isEmpty() && oldName != newName) {
        auto removing = DatabaseBackendSupabase::instance().documentDeleteStorage(
            call, storageObjectPath(entryId, oldName), kLogbookAudioBucket);
        const bool removed = co_await std::move(removing);
        Q_UNUSED(removed);
    }
    if (self) {
        m_audioBusy = false;
    }
}

QCoro::Task<> LogbookEntryAddChangeScreen::_deleteAudio()
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    if (m_audioBusy || m_saving || m_closed || !dataAlive()) {
        co_return;
    }
    const QString entryId = m_entry->id;
    // Kept before the entry's name is cleared, since the path of the object is still needed for
    // the removal.
    const QString name = m_entry->audioName;
    // The entry lets go of the note before its object goes, so that a save meanwhile never names a removed
    // object; a failed removal (logged by the backend) leaves the object behind, unnamed.
    m_entry->audioName.clear();
    m_entry->audioDurationMs = 0;
    rebuildAudioRow();
    // Without a note there is no object to remove; the row has merely been brought up to date.
    if (name.isEmpty()) {
        co_return;
    }
    // Set only now, because nothing before this line waits and so nothing could come between.
    m_audioBusy = true;
    DataAccessCall call;
    call.context = this;
    auto removing = DatabaseBackendSupabase::instance().documentDeleteStorage(
        call, storageObjectPath(entryId, name), kLogbookAudioBucket);
    const bool removed = co_await std::move(removing);
    Q_UNUSED(removed);
    if (self) {
        m_audioBusy = false;
    }
}

// ---- Refreshing ----

void LogbookEntryAddChangeScreen::refreshHeader()
{
    if (dataAlive()) {
        // Once the data is gone the last text stays.
        m_dateHeader->setText(entryTimeSpanText(*m_entry, *m_cruise, kEntryHeaderFormat));
    }
    // Only while the day has routes and the weather of the past can be fetched.
    m_weatherButton->setVisible(!m_dayRoutes.isEmpty() && bool(logbookEditorJoins().enrichRoutesWithWeather));
    m_weatherRing->setVisible(m_weatherLoading);
    // The ring is drawn over the button, so the icon makes room for it while the weather is
    // fetched.
    m_weatherButton->setIcon(m_weatherLoading ? QIcon() : mdiIcon(u"weatherPartlyCloudy", themeTextColor(), 24));
}

void LogbookEntryAddChangeScreen::refreshRouteControls()
{
    // There are three cases. Without routes all values are typed and no button shows. With routes
    // of which none was sailed the fields stay writable and three buttons offer the calculation.
    // On a sailed day course and speed are read-only, the time under way appears, and the button
    // for a new calculation shows only while the distance was typed by hand.
    const bool sailing = daySailing();
    const bool anyRoute = !m_dayRoutes.isEmpty();
    field(LogbookEntryField::nauticalCourse)->lineEdit()->setReadOnly(sailing);
    field(LogbookEntryField::speed)->lineEdit()->setReadOnly(sailing);
    field(LogbookEntryField::timeUnderWay)->setVisible(sailing);
    m_courseButton->setVisible(anyRoute && !sailing);
    m_speedButton->setVisible(anyRoute && !sailing);
    m_distanceButton->setVisible(anyRoute && !sailing);
    m_renewDistanceButton->setVisible(sailing && m_distanceManual);
    // The weather button depends on the day's routes too, so the header follows here.
    refreshHeader();
}

void LogbookEntryAddChangeScreen::refreshDayMap()
{
    // A day whose routes hold no point has nothing to centre a map on: no card.
    const bool shownMap = anyRouteHasPoints(m_dayRoutes);
    // A new day gives a new map.
    const QString identity =
        dataAlive() ? m_entry->logbookDateTime.dateTime.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"))
                    : QString();
    // The card goes when there is nothing to show or when it belongs to another day. Its deletion
    // is deferred, so the pointer is cleared at once; the next block takes null as the sign to
    // build a new one.
    if (m_dayMap != nullptr && (!shownMap || identity != m_dayMapIdentity)) {
        m_dayMap->hide();
        m_dayMap->deleteLater();
        m_dayMap = nullptr;
    }
    if (shownMap && m_dayMap == nullptr) {
        m_dayMap = new DayMapCard();
        m_dayMap->setObjectName(QStringLiteral("logbookEntryDayMap"));
        m_dayMapIdentity = identity;
        connect(m_dayMap, &DayMapCard::tapped, this, [this] {
            startDetached(_openDayMap());
        });
        m_dayMapLayout->addWidget(m_dayMap);
    }
    if (m_dayMap != nullptr) {
        // A new card has no overlays yet, and one that was kept may have old ones, so both get the
        // current set.
        m_dayMap->setOverlays(m_overlays);
    }
    m_dayMapHolder->setVisible(shownMap);
    refreshTabOrder();
}

void LogbookEntryAddChangeScreen::refreshTabOrder()
{
    // Called while the page is being built, too: the parts made later join once they exist.
    if (m_fields.size() != kFieldCount || m_eventsLayout == nullptr || m_radioLayout == nullptr) {
        return;
    }
    QList<QWidget *> order{m_dateHeader, m_weatherButton, m_picturesButton};
    const auto addField = [this, &order](LogbookEntryField which) {
        AppTextFormField *form = field(which);
        order.append(form->editor());
        // Takes in the buttons inside the field: the distance is followed by its two buttons.
        // Hidden ones are chained as well, and Qt passes over them when the focus moves.
        for (QToolButton *button : form->findChildren<QToolButton *>()) {
            order.append(button);
        }
    };
    const auto addRows = [&order](const QList<QWidget *> &rows) {
        for (QWidget *row : rows) {
            order.append(row);
            // The row comes first and its delete button second, so each event or message takes two
            // steps.
            if (auto *remove = row->findChild<QToolButton *>(QStringLiteral("logbookEntryRowDelete"))) {
                order.append(remove);
            }
        }
    };
    addField(LogbookEntryField::name);
    addField(LogbookEntryField::description);
    if (m_recordAudioButton != nullptr) {
        order.append(m_recordAudioButton);
    }
    if (m_audioPlayer != nullptr) {
        order.append(m_audioPlayer->playButton());
        order.append(m_audioPlayer->slider());
        order.append(m_audioPlayer->recordButton());
        order.append(m_audioPlayer->deleteButton());
    }
    addField(LogbookEntryField::remarks);
    order.append(m_addEventButton);
    addRows(specialEventRows());
    order.append(m_addRadioButton);
    addRows(radioMessageRows());
    order.append(m_carousel);
    if (m_dayMap != nullptr) {
        order.append(m_dayMap);
    }
    // The three excluded fields were placed above, between the audio note and the lists.
    for (const EntryFieldRow &row : kEntryFieldRows) {
        if (row.field != LogbookEntryField::name && row.field != LogbookEntryField::description
            && row.field != LogbookEntryField::remarks) {
            addField(row.field);
        }
    }
    // Each call puts the second widget right behind the first, so the pairs must be worked through
    // from front to back for the chain to hold together.
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
    }
}

void LogbookEntryAddChangeScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    if (auto *title = qobject_cast<QLabel *>(m_appBar->findChild<QLabel *>(QStringLiteral("logbookEntryTitle")))) {
        title->setText(texts.logbook);
    }
    for (const EntryFieldRow &row : kEntryFieldRows) {
        field(row.field)->setLabel(texts.*(row.label));
    }
    // In the order in which the constructor adds the sections, because title and text are matched
    // by position only.
    const QString sectionTexts[] = {texts.general,
                                    texts.specialEvents,
                                    texts.radioMessages,
                                    texts.navigationLogbook,
                                    texts.crewLogbook,
                                    texts.technics};
    for (int i = 0; i < m_sectionTitles.size() && i < int(std::size(sectionTexts)); ++i) {
        m_sectionTitles.at(i)->setText(sectionTexts[i]);
    }
    m_picturesTitle->setText(texts.pictures);
    m_picturesButton->setToolTip(texts.pictures);
    m_picturesButton->setAccessibleName(texts.pictures);
    m_weatherButton->setToolTip(texts.fetchWeatherData);
    m_weatherButton->setAccessibleName(texts.fetchWeatherData);
    m_renewDistanceButton->setToolTip(texts.calculateDistanceRouteAgainAutomatically);
    m_renewDistanceButton->setAccessibleName(texts.calculateDistanceRouteAgainAutomatically);
    m_courseButton->setAccessibleName(texts.courseDeg);
    m_speedButton->setAccessibleName(texts.speedKn);
    m_distanceButton->setAccessibleName(texts.distanceTravelledNm);
    m_addEventButton->setAccessibleName(texts.specialEvents);
    m_addRadioButton->setAccessibleName(texts.radioMessages);
    m_dateHeader->setAccessibleName(texts.date);
    if (m_audioNoteLabel != nullptr) {
        m_audioNoteLabel->setText(texts.audioNote);
    }
    if (m_recordAudioButton != nullptr) {
        m_recordAudioButton->setText(texts.record);
    }
    // The rows hold the type names, kinds and tool tips of the old language, so they are made
    // again.
    rebuildSpecialEvents();
    rebuildRadioMessages();
}

void LogbookEntryAddChangeScreen::restyle()
{
    const QColor text = themeTextColor();
    m_appBar->restyle();
    QToolButton *back = m_appBar->backButton();
    // Set after the app bar has styled itself, so that the page's own arrow is the one that stays.
    back->setIcon(mdiIcon(u"arrowLeft", QColor(Qt::white), 32));
    back->setIconSize(QSize(32, 32));
    if (auto *title = m_appBar->findChild<QLabel *>(QStringLiteral("logbookEntryTitle"))) {
        title->setStyleSheet(
            QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitleAccent().css()));
    }
    const QString buttonCss =
        QStringLiteral("QToolButton { border: none; border-radius: 6px; background: transparent; %1 }"
                       "QToolButton:hover { background: %2; }"
                       "QToolButton:pressed { background: %3; }")
            .arg(textStyleBody().css(), cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 50)));
    // The delete buttons of the rows are missing here because they are made anew with their rows
    // below.
    for (QToolButton *button : {m_dateHeader,
                                m_weatherButton,
                                m_picturesButton,
                                m_addEventButton,
                                m_addRadioButton,
                                m_courseButton,
                                m_speedButton,
                                m_distanceButton,
                                m_renewDistanceButton}) {
        button->setStyleSheet(buttonCss);
    }
    m_dateHeader->setIcon(mdiIcon(u"clockOutline", text, 20));
    m_picturesButton->setIcon(materialIcon(u"upload", text, 24));
    m_addEventButton->setIcon(materialIcon(u"add_circle", text, 24));
    m_addRadioButton->setIcon(materialIcon(u"add_circle", text, 24));
    m_courseButton->setIcon(mdiIcon(u"compass", text, 24));
    m_speedButton->setIcon(mdiIcon(u"speedometer", text, 24));
    m_distanceButton->setIcon(mdiIcon(u"mapMarkerDistance", text, 24));
    m_renewDistanceButton->setIcon(materialIcon(u"autorenew", text, 24));
    restyleAudioRow();
    for (QLabel *title : std::as_const(m_sectionTitles)) {
        TextStyle style = textStyleBody();
        style.weight = 700;
        title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    }
    m_picturesTitle->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyItalic().css()));
    if (auto *divider = findChild<QFrame *>(QStringLiteral("logbookEntryDivider"))) {
        divider->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }").arg(cssRgba(text)));
    }
    // The map's colours come from the plain colour.
    buildRouteOverlays();
    refreshHeader();
    // Icons and style sheets in the rows hold the old colours as fixed values; building them again
    // is how they take the new ones. The cards read their colour at each paint and need nothing
    // more than a repaint.
    rebuildSpecialEvents();
    rebuildRadioMessages();
    // The same count and place only make the pager build its pages again with the present text
    // style. Without pictures there is no page to renew.
    if (m_pager->count() > 0) {
        m_pager->reset(m_pager->count(), m_pager->currentIndex());
    }
    update();
}

void LogbookEntryAddChangeScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The texts are read from AppState, so they must already be in the new language when this
        // event arrives.
        retranslate();
    }
}

void LogbookEntryAddChangeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void LogbookEntryAddChangeScreen::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves like the arrow: with a save.
    if (event->key() == Qt::Key_Escape) {
        // Accepted, so that the key does not travel on to the parents of the page.
        event->accept();
        startDetached(_saveAndPop());
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Leaving ----

QCoro::Task<> LogbookEntryAddChangeScreen::_saveAndPop()
{
    QPointer<LogbookEntryAddChangeScreen> self(this);
    // One save, one close: a second back while the save runs would close the page below.
    if (m_saving || m_closed || !dataAlive()) {
        co_return;
    }
    // From here on the editing methods refuse changes to the entry. The flag is not cleared again,
    // because each run that gets this far ends with the page closed.
    m_saving = true;
    // Brings the typed values into the entry before the copy for the save is taken.
    copyFormIntoEntry();
    // A copy of the entry and one of the queue, since both originals can disappear with the page
    // or its owner while the save runs.
    const LogbookData entry = *m_entry;
    const QStringList queued = m_eventPicturesToDelete;
    try {
        auto saving = LogbookData::logbookDataSaveAndChange(QPointer<QWidget>(this), entry);
        const bool reached = co_await std::move(saving);
        if (reached) {
            for (const QString &eventId : queued) {
                auto deleting = LogbookSpecialEventsData::picturesDeleteForEvent(eventId);
                // One event after the other. The result is not looked at: pictures that could not
                // be deleted do not keep the page open.
                co_await std::move(deleting);
            }
        } else if (!queued.isEmpty()) {
            // The backend still lists the removed events until the cached entry is sent; their pictures stay
            // so that discarding the cached entry loses nothing.
            entryEditorLog().warning(QStringLiteral("LogbookEntryAddChangeScreen - _saveAndPop: entry %1 was cached; "
                                                    "the pictures of %2 removed event(s) are kept")
                                         .arg(entry.id)
                                         .arg(queued.size()));
        }
        if (self) {
            m_eventPicturesToDelete.clear();
        }
    } catch (...) {
        entryEditorLog().error(QStringLiteral("LogbookEntryAddChangeScreen - _saveAndPop: ")
                               + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    // The save may have shown the loading overlay over this page; it is taken away while the page
    // still exists.
    SafeLoaderOverlay::forContext(this).hide();
    closeWith(true);
}

void LogbookEntryAddChangeScreen::closeWith(bool result)
{
    if (m_closed) {
        return;
    }
    // Set before the navigator is called, so that a second call during the removal ends at the
    // test above.
    m_closed = true;
    // Outside a navigator there is no page to remove, and the screen is only marked as closed.
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant(result));
    }
}

QCoro::Task<bool>
openLogbookEntryEditor(QWidget *context, CruisesData *cruise, LogbookData *entry, LogbookEntryEditorOptions options)
{
    // `context` doubles as the owner: when it is destroyed, the editor stops touching cruise and
    // entry. Both must therefore live at least as long as `context`.
    auto *screen = new LogbookEntryAddChangeScreen(cruise, entry, context, std::move(options));
    // The host around the screen is what gets pushed, which is why closeWith() asks the navigator
    // for the page of the screen and does not remove the screen itself.
    auto *page = new LoaderOverlayHost(screen);
    page->setObjectName(QStringLiteral("logbookEntryEditorPage"));
    const QVariant result = co_await pushPage(context, page);
    // A page that ends without a result gives an empty QVariant, which reads as false; closing
    // after the save gives true, also when the entry was only cached.
    co_return result.toBool();
}

} // namespace velmar
