/*
 * Shows the diary of one cruise as a list of cards and takes care of loading, adding, editing,
 * deleting and saving its entries. m_entries is the working copy: changes are made there,
 * rebuild() makes all the cards anew from it, and a save hands over the whole list. Saving is
 * therefore allowed after a complete read and refused otherwise. The longer actions are coroutines
 * that check after their waits whether the screen still exists; the flags m_adding, m_editorOpen,
 * m_leaving and m_closed keep them from running into each other. Leaving saves first and closes
 * the page last.
 */
#include "logbook/cruises_diary_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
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
#include "logbook/diary_entry_editor.h"
#include "logbook/diary_joins.h"
#include "logbook/diary_values.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

constexpr int kDiaryListCardRadius = 10;
constexpr int kDiaryListMaxWidth = 760;
constexpr int kDiaryListActionIcon = 30;
constexpr int kDiaryListSmallIcon = 16;
constexpr int kDiaryListTextLines = 4;

Logger &diaryListLog()
{
    return AppState::instance().logger();
}

QLabel *diaryIconLabel(QStringView icon, const QColor &color, int size)
{
    auto *label = new QLabel();
    label->setPixmap(mdiPixmap(icon, color, size));
    label->setFixedSize(size, size);
    // Clicks on the icon pass through to the card beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLabel *diaryPlainLabel(const QString &text, const TextStyle &style)
{
    auto *label = new QLabel(text);
    // User text is shown as typed; with QLabel's automatic format, an entry containing markup
    // could be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// One entry of the list: a rounded card that opens the entry on a click, Enter or Space.
class DiaryListCard : public TappableWidget
{
public:
    explicit DiaryListCard(std::function<void()> onOpen)
        : TappableWidget(std::move(onOpen))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = themeSurfaceColor();
        // The card is a little darker under the pointer to show that it can be clicked.
        if (underMouse()) {
            fill = darkenColor(fill, 0.03);
        }
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), kDiaryListCardRadius, kDiaryListCardRadius);
    }
};

QToolButton *diaryBarButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(kDiaryListActionIcon, kDiaryListActionIcon));
    button->setFocusPolicy(Qt::StrongFocus);
    // The radius of 24 is half the button's 48 pixels, which makes the hover background a circle.
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 50); }"));
    return button;
}

} // namespace

// Oldest entry first. The sort is stable, so entries with the same time keep their order however
// often the list is sorted.
void sortDiaryEntries(QList<DiaryEntriesData> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const DiaryEntriesData &a, const DiaryEntriesData &b) {
        return a.entryDate < b.entryDate;
    });
}

CruisesDiaryScreen::CruisesDiaryScreen(CruisesData cruise, QString userId, bool loadAtStart, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_userId(std::move(userId))
    , m_appBar(new AppBar())
    , m_addButton(diaryBarButton(QStringLiteral("diaryAddButton")))
    , m_helpButton(new HelpButton(HelpTopic::diary))
    , m_emptyText(new QLabel())
    , m_scroll(new QScrollArea())
    , m_listHolder(new QWidget())
    , m_list(new QVBoxLayout())
{
    setObjectName(QStringLiteral("cruisesDiaryScreen"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    // Leaving saves first and may stay after a failed save: the screen closes itself.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(saveAndLeave());
    });
    m_helpButton->setIconSize(QSize(kDiaryListActionIcon, kDiaryListActionIcon));
    m_appBar->setActions({m_addButton, m_helpButton});
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(addEntry());
    });

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_emptyText->setObjectName(QStringLiteral("diaryEmptyText"));
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    m_emptyText->setContentsMargins(24, 0, 24, 0);
    bodyLayout->addWidget(m_emptyText, 1);

    m_scroll->setObjectName(QStringLiteral("diaryListScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#diaryListScroll { background: transparent; }"));
    bodyLayout->addWidget(m_scroll, 1);
    m_listHolder->setAutoFillBackground(false);
    auto *holderLayout = new QHBoxLayout(m_listHolder);
    holderLayout->setContentsMargins(10, 10, 10, 16);
    auto *listColumn = new QWidget();
    listColumn->setMaximumWidth(kDiaryListMaxWidth);
    // The layout was created without a parent; setLayout() gives it to listColumn, which also
    // becomes the parent of the cards added later.
    listColumn->setLayout(m_list);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
    holderLayout->addStretch(1);
    // With stretch factors of 1, 100 and 1 the column takes nearly the whole width until it
    // reaches 760 pixels; beyond that the outer stretches share the surplus and keep it centred.
    holderLayout->addWidget(listColumn, 100);
    holderLayout->addStretch(1);
    m_scroll->setWidget(m_listHolder);
    // Needed a second time: QScrollArea::setWidget() switches the background fill on, which would
    // hide the page background.
    m_listHolder->setAutoFillBackground(false);

    retranslate();
    rebuild();
    // After the set-up: the loader overlay of the page around the screen exists by then.
    if (loadAtStart) {
        // With the screen as the timer's context, the call is dropped if the screen is destroyed
        // first.
        QTimer::singleShot(0, this, [this] {
            startDetached(loadEntries());
        });
    }
}

// Takes the list as a complete diary, which also unlocks adding and saving. The flags are set
// before rebuild(), which reads them.
void CruisesDiaryScreen::showEntries(QList<DiaryEntriesData> entries)
{
    m_entries = std::move(entries);
    sortDiaryEntries(m_entries);
    m_loaded = true;
    m_loadFailed = false;
    rebuild();
}

QList<QWidget *> CruisesDiaryScreen::cards() const
{
    QList<QWidget *> found;
    for (int at = 0; at < m_list->count(); ++at) {
        // The stretch that rebuild() puts at the end has no widget and is skipped: with three
        // cards the layout counts four items.
        if (QWidget *card = m_list->itemAt(at)->widget()) {
            found.append(card);
        }
    }
    return found;
}

// Asked after a wait, before an editor or a question is opened: the page may have been closed or
// hidden in the meantime.
bool CruisesDiaryScreen::shown() const
{
    return !m_closed && isVisible();
}

// Reads the diary and either shows it or marks the read as failed. In both cases m_loaded becomes
// true, meaning that the read has ended; whether the list may be used also depends on
// m_loadFailed.
QCoro::Task<> CruisesDiaryScreen::loadEntries()
{
    QPointer<CruisesDiaryScreen> self(this);
    auto read = DiaryEntriesData::diaryEntriesLoadChecked(QPointer<QWidget>(this), m_cruise.id, m_userId);
    const DiaryEntriesLoad loaded = co_await std::move(read);
    if (!self || m_closed) {
        co_return;
    }
    if (loaded.complete) {
        showEntries(loaded.entries);
    } else {
        // Entries read before the failure are not the diary: shown and saved, they would replace it.
        m_entries.clear();
        m_loadFailed = true;
        m_loaded = true;
        rebuild();
    }
    // The local variable of the same name hides the signal, hence the this->. It is sent after a
    // failed read too.
    Q_EMIT this->loaded();
}

// Writes the whole list. An unread or partly read diary is refused with an error, because writing
// it would replace the stored entries; errors from the write also reach the caller.
QCoro::Task<> CruisesDiaryScreen::saveEntries()
{
    if (!m_loaded || m_loadFailed) {
        throw AppError(QStringLiteral("the diary was not read, so it is not written"));
    }
    auto save = DiaryEntriesData::diaryEntriesSaveAndChange(QPointer<QWidget>(this), m_cruise.id, m_entries, m_userId);
    co_await std::move(save);
}

// Creates an entry from the current surroundings and opens it in the editor. Position, place name
// and weather are looked up one after the other, since the last two need the position. Each lookup
// may be absent or fail without stopping the rest: with no place and no weather found, the entry
// still gets its date, position and miles.
QCoro::Task<> CruisesDiaryScreen::addEntry()
{
    QPointer<CruisesDiaryScreen> self(this);
    if (!m_loaded || m_loadFailed || m_adding || m_editorOpen || m_leaving || m_closed) {
        co_return;
    }
    // Set before the first wait, so a second click during the lookups returns at the check above.
    m_adding = true;
    m_addButton->setEnabled(false);
    SafeLoaderOverlay::forContext(this).show();
    // Held in the coroutine's frame, so the functions stay alive through the waits even if the
    // screen goes.
    const DiaryJoins joins = diaryJoins();

    GeoPosition position = AppState::instance().lastPosition;
    if (joins.capturePosition) {
        try {
            auto capture = joins.capturePosition();
            const PositionFix fix = co_await std::move(capture);
            position = GeoPosition{fix.latitude, fix.longitude};
        } catch (...) {
            diaryListLog().warning(QStringLiteral("CruisesDiaryScreen - position capture failed: ")
                                   + positionFailureText(std::current_exception()));
            // Read again, because the last known position may have changed while the capture was
            // running.
            position = AppState::instance().lastPosition;
        }
    }

    QString placeName;
    if (joins.searchNearby) {
        try {
            auto search = joins.searchNearby(position);
            const QList<PlaceData> places = co_await std::move(search);
            // The first place found gives the name; with none it stays empty and the card leaves
            // it out.
            if (!places.isEmpty()) {
                placeName = places.first().name;
            }
        } catch (...) {
            diaryListLog().warning(QStringLiteral("CruisesDiaryScreen - place lookup failed: ")
                                   + errorText(std::current_exception()));
        }
    }

    // Stays empty when the lookup is absent or fails; the entry's weather fields then keep their
    // defaults.
    std::optional<DiaryWeather> weather;
    if (joins.fetchCurrentForPoint) {
        try {
            auto fetch = joins.fetchCurrentForPoint(position);
            weather = co_await std::move(fetch);
        } catch (...) {
            diaryListLog().warning(QStringLiteral("CruisesDiaryScreen - weather lookup failed: ")
                                   + errorText(std::current_exception()));
        }
    }

    // One check is enough for all three lookups, as they use the coroutine's own variables and
    // AppState but no member of the screen.
    if (!self) {
        co_return;
    }
    DiaryEntriesData entry;
    // The id is what finds the entry again after sorting; indexes change.
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.entryDate = QDateTime::currentDateTime();
    entry.placeName = placeName;
    entry.latitude = position.latitude;
    entry.longitude = position.longitude;
    if (weather) {
        entry.temperatureC = weather->temperatureC;
        entry.windSpeedKnots = weather->windSpeedKnots;
        entry.windGustKnots = weather->windGustKnots;
        entry.windDirectionDegrees = weather->windDirectionDegrees;
        entry.conditionCode = weather->conditionCode;
    }
    entry.milesOfDay = diaryMilesOfDay(m_cruise, entry.entryDate);

    SafeLoaderOverlay::forContext(this).hide();
    // Lowered before rebuild(), which works out from it whether the add button is enabled.
    m_adding = false;
    // Nobody is looking at the list any more, so the new entry is dropped; rebuild() brings the
    // add button back.
    if (!shown() || m_leaving) {
        rebuild();
        co_return;
    }
    m_entries.append(entry);
    sortDiaryEntries(m_entries);
    rebuild();
    // Sorting may have moved the new entry: between one from yesterday and one from tomorrow it
    // ends up at index 1, not at the end. So it is found by its id.
    const auto at = std::find_if(m_entries.cbegin(), m_entries.cend(), [&entry](const DiaryEntriesData &listed) {
        return listed.id == entry.id;
    });
    co_await openEntry(int(at - m_entries.cbegin()));
}

// Opens the entry at this index in the editor and returns when the editor is done. An index
// outside the list is ignored, as is a call while another editor is open or the screen is being
// left.
QCoro::Task<> CruisesDiaryScreen::openEntry(int index)
{
    QPointer<CruisesDiaryScreen> self(this);
    if (index < 0 || index >= m_entries.size() || m_editorOpen || m_leaving || m_closed) {
        co_return;
    }
    // The editor changes the entry in place; the list does not change while it is open.
    m_editorOpen = true;
    rebuild();
    // The lambda is no coroutine itself: it returns the task of saveEntries(), so the error for a
    // screen that has gone is thrown by the call and not by the task.
    std::function<QCoro::Task<>()> save = [self]() -> QCoro::Task<> {
        if (!self) {
            throw AppError(QStringLiteral("the diary is no longer open"));
        }
        return self->saveEntries();
    };
    // The pointer leads into the storage of m_entries, so adding or removing an entry now could
    // leave it dangling. The m_editorOpen checks in addEntry() and deleteEntry() hold both off.
    auto editor = openDiaryEntryEditor(this, m_cruise, &m_entries[index], this, save);
    co_await std::move(editor);
    if (!self) {
        co_return;
    }
    m_editorOpen = false;
    // The date may have been changed in the editor, so the entry may belong elsewhere in the list.
    sortDiaryEntries(m_entries);
    rebuild();
}

// Removes the entry from the working copy and nothing more; the stored diary changes with the next
// save, at the latest on leaving. An index outside the list is ignored.
void CruisesDiaryScreen::deleteEntry(int index)
{
    if (index < 0 || index >= m_entries.size() || m_editorOpen || m_leaving || m_closed) {
        return;
    }
    m_entries.removeAt(index);
    rebuild();
}

// Saves the diary and closes the page. If the save fails, the user decides between leaving without
// it and staying. Calls are ignored while an entry is being added or when leaving has already
// begun.
QCoro::Task<> CruisesDiaryScreen::saveAndLeave()
{
    QPointer<CruisesDiaryScreen> self(this);
    if (m_leaving || m_closed || m_adding) {
        co_return;
    }
    m_leaving = true;
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    // Without a complete read the list is not the diary: leaving writes nothing.
    if (m_loaded && !m_loadFailed) {
        // Carries the error text out of the handler, because C++ does not allow co_await inside a
        // catch block and the question below has to be awaited.
        std::optional<QString> failure;
        try {
            auto save = saveEntries();
            co_await withTimeout(std::move(save), kSaveBound, QStringLiteral("diaryEntriesSaveAndChange"));
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (failure) {
            diaryListLog().warning(QStringLiteral("CruisesDiaryScreen - _saveAndLeave: ") + *failure);
            if (!self || !shown()) {
                co_return;
            }
            SafeLoaderOverlay::forContext(this).hide();
            // Discarding falls through to close() without a save. Staying lowers m_leaving, which
            // unlocks the list again with its entries unchanged.
            const bool discard = co_await confirmDiscardAfterSaveFailure(this);
            if (!self) {
                co_return;
            }
            if (!discard) {
                m_leaving = false;
                co_return;
            }
        }
    }
    if (!self) {
        co_return;
    }
    close();
}

// Takes the page off the navigator. The flag is raised first, so a repeated call does nothing and
// coroutines still waiting see that the screen is finished.
void CruisesDiaryScreen::close()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant(true));
    }
}

// Builds the card for one entry from its current values; it does not follow later changes, so
// rebuild() replaces it. The click handlers hold the entry's id and not its index, which sorting
// or deleting could have shifted by the time of the click.
QWidget *CruisesDiaryScreen::buildCard(int index)
{
    const DiaryEntriesData &entry = m_entries.at(index);
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    const QColor muted = withAlpha(text, 170);
    const QString entryId = entry.id;
    QPointer<CruisesDiaryScreen> self(this);

    auto *card = new DiaryListCard([self, entryId] {
        if (!self) {
            return;
        }
        // The id is turned into an index at the moment of the click. If the entry is no longer
        // listed, nothing happens.
        for (int at = 0; at < self->m_entries.size(); ++at) {
            if (self->m_entries.at(at).id == entryId) {
                startDetached(self->openEntry(at));
                return;
            }
        }
    });
    card->setObjectName(QStringLiteral("diaryCard"));
    card->setProperty("entryId", entryId);
    card->setAccessibleName(diaryHeading(entry, texts.untitled));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 6, 12);
    row->setSpacing(8);
    auto *texts_ = new QVBoxLayout();
    texts_->setSpacing(4);
    row->addLayout(texts_, 1);

    auto *dateLine = new QHBoxLayout();
    dateLine->setSpacing(6);
    const QString date = diaryDateText(entry.entryDate);
    dateLine->addWidget(diaryIconLabel(u"calendar", muted, kDiaryListSmallIcon));
    auto *dateLabel = diaryPlainLabel(date, TextStyle{muted, 13 * fontScale()});
    dateLabel->setObjectName(QStringLiteral("diaryCardDate"));
    dateLine->addWidget(dateLabel);
    // The picture symbol and count appear when the entry has at least one picture.
    if (!entry.pictureIds.isEmpty()) {
        dateLine->addSpacing(10);
        dateLine->addWidget(diaryIconLabel(u"imageOutline", muted, kDiaryListSmallIcon));
        auto *count = diaryPlainLabel(QString::number(entry.pictureIds.size()), TextStyle{muted, 13 * fontScale()});
        count->setObjectName(QStringLiteral("diaryCardPictureCount"));
        dateLine->addWidget(count);
    }
    dateLine->addStretch(1);
    texts_->addLayout(dateLine);

    TextStyle headingStyle = textStyleBodyBold();
    headingStyle.color = text;
    headingStyle.size = 16 * fontScale();
    auto *heading = diaryPlainLabel(diaryHeading(entry, texts.untitled), headingStyle);
    heading->setObjectName(QStringLiteral("diaryCardHeading"));
    heading->setWordWrap(true);
    texts_->addWidget(heading);

    if (!entry.text.isEmpty()) {
        auto *body = new ElidedLabel();
        body->setObjectName(QStringLiteral("diaryCardText"));
        body->setMaxLines(kDiaryListTextLines);
        body->setStyleSheet(
            QStringLiteral("QLabel { %1 background: transparent; }").arg(TextStyle{text, 14 * fontScale()}.css()));
        body->setAttribute(Qt::WA_TransparentForMouseEvents);
        body->setFullText(entry.text);
        texts_->addWidget(body);
    }

    // The line is left out when it would be empty. Zero miles count as nothing to show, so an
    // entry with a place and 0 miles shows the place alone.
    if (!entry.placeName.isEmpty() || entry.milesOfDay > 0.0) {
        auto *placeLine = new QHBoxLayout();
        placeLine->setSpacing(6);
        if (!entry.placeName.isEmpty()) {
            placeLine->addWidget(diaryIconLabel(u"mapMarker", muted, kDiaryListSmallIcon));
            auto *place = diaryPlainLabel(entry.placeName, TextStyle{muted, 13 * fontScale()});
            place->setObjectName(QStringLiteral("diaryCardPlace"));
            place->setToolTip(entry.placeName);
            // As wide as its text while the line has room; a long name is clipped rather than widening the card.
            place->setMinimumWidth(1);
            placeLine->addWidget(place);
        }
        if (entry.milesOfDay > 0.0) {
            placeLine->addSpacing(6);
            placeLine->addWidget(diaryIconLabel(u"ruler", muted, kDiaryListSmallIcon));
            auto *miles = diaryPlainLabel(diaryMilesText(entry.milesOfDay, 1), TextStyle{muted, 13 * fontScale()});
            miles->setObjectName(QStringLiteral("diaryCardMiles"));
            placeLine->addWidget(miles);
        }
        placeLine->addStretch(1);
        texts_->addLayout(placeLine);
    }

    auto *remove = new QToolButton();
    remove->setObjectName(QStringLiteral("diaryCardDelete"));
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setFixedSize(44, 44);
    remove->setIconSize(QSize(24, 24));
    remove->setIcon(mdiIcon(u"trashCanOutline", text, 24));
    remove->setToolTip(texts.deleteEntry);
    remove->setAccessibleName(texts.deleteEntry);
    remove->setFocusPolicy(Qt::StrongFocus);
    remove->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 22px; background: transparent; }"
                                         "QToolButton:hover, QToolButton:pressed { background: %1; }")
                              .arg(cssRgba(withAlpha(text, 28))));
    connect(remove, &QToolButton::clicked, this, [self, entryId] {
        if (!self) {
            return;
        }
        for (int at = 0; at < self->m_entries.size(); ++at) {
            if (self->m_entries.at(at).id == entryId) {
                // After the click has been handled: the button goes with its card.
                QTimer::singleShot(0, self.data(), [self, at] {
                    if (self) {
                        self->deleteEntry(at);
                    }
                });
                return;
            }
        }
    });
    row->addWidget(remove, 0, Qt::AlignTop);
    return card;
}

// Empties the list and builds a card for each entry, then sets the visibility of list, empty text
// and add button to match the state. It has to run after any change to the entries or to the flags
// it reads.
void CruisesDiaryScreen::rebuild()
{
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, because the rebuild may have been set off by one
            // of these cards. Hiding makes the old card disappear at once.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so the two are
        // deleted separately.
        delete item;
    }
    const bool listed = m_loaded && !m_entries.isEmpty();
    for (int index = 0; listed && index < m_entries.size(); ++index) {
        m_list->addWidget(buildCard(index));
    }
    // Takes up the spare height, so a few cards stay at the top instead of spreading out.
    m_list->addStretch(1);
    m_scroll->setVisible(listed);
    // While the first read runs and after a failed one the body stays empty.
    m_emptyText->setVisible(!listed);
    m_emptyText->setText(m_loaded && !m_loadFailed ? AppState::instance().texts.noDiaryEntriesYetTap : QString());
    m_addButton->setEnabled(m_loaded && !m_loadFailed && !m_adding);
}

// Sets the texts of the bar. The cards and the empty text get theirs in rebuild(), which
// changeEvent() therefore calls afterwards.
void CruisesDiaryScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.tripDiary);
    m_addButton->setToolTip(texts.add);
    m_addButton->setAccessibleName(texts.add);
    m_helpButton->retranslate();
}

// Renews everything drawn in theme colours. The cards take their colours and font sizes when they
// are built, so the rebuild at the end is what restyles them.
void CruisesDiaryScreen::restyle()
{
    m_appBar->restyle();
    const QColor onBar = colorOr(AppState::instance().colors.iconOnPrimary, Qt::white);
    m_addButton->setIcon(mdiIcon(u"plus", onBar, kDiaryListActionIcon));
    m_helpButton->setIcon(materialIcon(u"help_outline", onBar, kDiaryListActionIcon));
    TextStyle empty = textStyleLarge();
    empty.color = themeTextColor();
    m_emptyText->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(empty.css()));
    rebuild();
}

void CruisesDiaryScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
}

void CruisesDiaryScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void CruisesDiaryScreen::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves like the arrow: with a save.
    if (event->key() == Qt::Key_Escape) {
        // Accepted and not passed to the base class, which would let Escape travel on to the
        // parent widgets.
        event->accept();
        startDetached(saveAndLeave());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Opens the diary of a cruise as a page of its own. The user id is read once here, and the screen
// uses it for both loading and saving. The host around the screen provides the loader overlay.
QCoro::Task<> openTripDiary(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    const QString userId = AppState::instance().user.id;
    auto *page = new LoaderOverlayHost(new CruisesDiaryScreen(std::move(cruise), userId));
    page->setObjectName(QStringLiteral("cruisesDiaryPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
