#pragma once

#include "cruises/cruises_data.h"
#include "cruises/full_screen_gallery.h"
#include "logbook/audio_note.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_route_overlays.h"
#include "routes/route_polyline.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class AppTextFormField;
class AudioNotePlayer;
class DayMapCard;
class PicturePager;

// The fields of the entry form, in the order the form shows them.
enum class LogbookEntryField {
    name,
    description,
    remarks,
    nauticalCourse,
    speed,
    distanceTravelled,
    timeUnderWay, // shown only, filled from the day's sailing routes; never stored
    machineRunningTime,
    sailConfiguration,
    guardRythm,
    securityBriefings,
    fuelInPercent,
    batterySoC,
    engineHours,
    generatorHours,
    checks,
    maintenance,
};

// The screens the editor opens; tests put their own in place.
struct LogbookEntryEditorOptions {
    // The event dialog over `context` for `event`; the changed event when it was confirmed, else none.
    std::function<QCoro::Task<std::optional<LogbookSpecialEventsData>>(
        QWidget *context, CruisesData cruise, LogbookSpecialEventsData event)>
        specialEventDialog;
    // The radio-message dialog, likewise.
    std::function<QCoro::Task<std::optional<RadioMessage>>(QWidget *context, CruisesData cruise, RadioMessage message)>
        radioMessageDialog;
    // The entry's stored pictures (PicturesData::picturesDataLoadChecked's contract).
    std::function<QCoro::Task<PicturesLoad>(QPointer<QWidget> context, QString storageId)> loadPictures;
    // The full-screen gallery (openFullScreenGallery's contract).
    std::function<QCoro::Task<>(QWidget *context,
                                QList<StorageImageView *> *views,
                                QList<PicturesData> *pictures,
                                int startIndex,
                                bool canEdit,
                                SetCoverHandler setCover)>
        openGallery;
    // The audio recorder dialog over `context` (showAudioRecorderDialog's contract).
    std::function<QCoro::Task<std::optional<AudioNoteResult>>(QWidget *context)> audioRecorderDialog;
};

// The page on which the crew edits one logbook entry: the record of one cruise day. It edits the entry it is
// given in place: events, radio messages and pictures at once, the form's texts when the page is left. The
// day's recorded routes fill course, speed, distance and time under way and are drawn on a map of the day.
//
// There is no cancel: the back arrow and Escape copy the form into the entry, save it (to the backend, or
// to the local cache when offline or when the backend fails), then delete the pictures of the events that
// were removed, and close the page with true. A second back while that runs is ignored.
class LogbookEntryAddChangeScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFieldCount = 17;

    // `cruise` and `entry` must outlive the screen, or live as long as `owner` does: once `owner` is gone the
    // screen leaves them alone. The cruise's route list is written when the day's routes get weather.
    LogbookEntryAddChangeScreen(CruisesData *cruise,
                                LogbookData *entry,
                                QWidget *owner = nullptr,
                                LogbookEntryEditorOptions options = {},
                                QWidget *parent = nullptr);
    ~LogbookEntryAddChangeScreen() override;

    // ---- What the controls run ----
    QCoro::Task<> _saveAndPop();
    QCoro::Task<> _pickEntryDate();
    QCoro::Task<> _addSpecialEvent();
    QCoro::Task<> _editSpecialEvent(int index);
    void _deleteSpecialEvent(int index);
    QCoro::Task<> _addRadioMessage();
    QCoro::Task<> _editRadioMessage(int index);
    void _deleteRadioMessage(int index);
    QCoro::Task<> _addPictures();
    QCoro::Task<> _loadPictures();
    QCoro::Task<> _openPictureGallery(int index);
    // The audio note: recording one (replacing the entry's note once the new one is stored) and deleting it.
    // Both change the storage at once; the entry's `audioName` and `audioDurationMs` reach the backend with
    // the page's save.
    QCoro::Task<> _recordAudio();
    QCoro::Task<> _deleteAudio();
    QCoro::Task<> _fetchHistoricalWeatherForRoutes();
    QCoro::Task<> _openDayMap();
    // The three values a day without sailing routes computes on request, and the way back from a typed
    // distance to the computed one.
    void recomputeCourse();
    void recomputeSpeed();
    void recomputeDistance();
    void renewDistanceFromRoutes();

    // Moves the entry to `start` (and `end`) and takes the routes of the new day.
    void _applyEntryDate(const QDateTime &start, const std::optional<QDateTime> &end);

    // ---- What the page shows ----
    [[nodiscard]] AppTextFormField *field(LogbookEntryField which) const { return m_fields.at(int(which)); }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *dateHeader() const { return m_dateHeader; }

    [[nodiscard]] QToolButton *picturesButton() const { return m_picturesButton; }

    [[nodiscard]] QToolButton *weatherButton() const { return m_weatherButton; }

    [[nodiscard]] QToolButton *addSpecialEventButton() const { return m_addEventButton; }

    [[nodiscard]] QToolButton *addRadioMessageButton() const { return m_addRadioButton; }

    // The course, speed and distance buttons of a day without sailing routes, and the button that brings a
    // typed distance back to the computed one.
    [[nodiscard]] QToolButton *courseButton() const { return m_courseButton; }

    [[nodiscard]] QToolButton *speedButton() const { return m_speedButton; }

    [[nodiscard]] QToolButton *distanceButton() const { return m_distanceButton; }

    [[nodiscard]] QToolButton *renewDistanceButton() const { return m_renewDistanceButton; }

    // One row per event (per message), in list order; empty when the list shows "No entries".
    [[nodiscard]] QList<QWidget *> specialEventRows() const;
    [[nodiscard]] QList<QWidget *> radioMessageRows() const;

    [[nodiscard]] QLabel *noSpecialEventsLabel() const { return m_noEvents; }

    [[nodiscard]] QLabel *noRadioMessagesLabel() const { return m_noRadioMessages; }

    // The pictures card and its carousel (shown while the entry has pictures), and the day map (shown while
    // the day's routes have points).
    [[nodiscard]] QWidget *picturesCard() const { return m_picturesCard; }

    [[nodiscard]] PicturePager *picturePager() const { return m_pager; }

    [[nodiscard]] DayMapCard *dayMapCard() const { return m_dayMap; }

    // The audio note's row: the record button while the entry has no note, else the player card.
    [[nodiscard]] QWidget *audioNoteRow() const { return m_audioNoteRow; }

    [[nodiscard]] QToolButton *recordAudioButton() const { return m_recordAudioButton; }

    [[nodiscard]] AudioNotePlayer *audioNotePlayer() const { return m_audioPlayer; }

    // Whether a recording is being stored or a note deleted.
    [[nodiscard]] bool audioBusy() const { return m_audioBusy; }

    // The records the carousel shows, in its order.
    [[nodiscard]] const QList<PicturesData> &shownPictures() const { return m_shownPictures; }

    [[nodiscard]] const QList<RoutePolyline> &dayRoutes() const { return m_dayRoutes; }

    [[nodiscard]] const RouteOverlays &routeOverlays() const { return m_overlays; }

    [[nodiscard]] bool distanceManual() const { return m_distanceManual; }

    [[nodiscard]] bool weatherLoading() const { return m_weatherLoading; }

    // The events whose pictures the save deletes.
    [[nodiscard]] const QStringList &eventPicturesToDelete() const { return m_eventPicturesToDelete; }

Q_SIGNALS:
    // A picture load has ended (the carousel shows its result).
    void picturesLoaded();

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildNavigationCard();
    void showEntry();
    void copyFormIntoEntry();
    void _fillFromRoutes();
    void _storeRoutesInCruise();
    void _restoreOfflineMap();
    void buildRouteOverlays();
    void distanceEdited();
    void setFieldText(LogbookEntryField which, const QString &text);

    // Brings the parts of the page in line with the state.
    void refreshHeader();
    void refreshRouteControls();
    void refreshDayMap();
    void rebuildSpecialEvents();
    void rebuildRadioMessages();
    void rebuildPictures();
    void rebuildAudioRow();
    void restyleAudioRow();
    // Tab goes through the page's controls from top to bottom, the rows of the lists included.
    void refreshTabOrder();
    void retranslate();
    void restyle();

    void closeWith(bool result);
    [[nodiscard]] bool shown() const;
    [[nodiscard]] bool dataAlive() const;
    [[nodiscard]] bool daySailing() const;

    CruisesData *m_cruise;
    LogbookData *m_entry;
    QPointer<QWidget> m_owner;
    bool m_hasOwner;
    LogbookEntryEditorOptions m_options;

    QList<RoutePolyline> m_dayRoutes;
    RouteOverlays m_overlays;
    bool m_distanceManual = false;
    bool m_weatherLoading = false;
    QList<PicturesData> m_shownPictures;
    QStringList m_eventPicturesToDelete;
    quint64 m_pictureLoads = 0;
    bool m_saving = false;
    bool m_closed = false;
    bool m_pickingDate = false;
    bool m_galleryOpen = false;
    bool m_offlineMapActivated = false;
    bool m_rebuildConnected = false;
    QString m_dayMapIdentity;

    AppBar *m_appBar;
    QWidget *m_help;
    QToolButton *m_dateHeader = nullptr;
    QToolButton *m_weatherButton = nullptr;
    QWidget *m_weatherRing = nullptr;
    QToolButton *m_picturesButton = nullptr;
    QToolButton *m_addEventButton = nullptr;
    QToolButton *m_addRadioButton = nullptr;
    QToolButton *m_courseButton = nullptr;
    QToolButton *m_speedButton = nullptr;
    QToolButton *m_distanceButton = nullptr;
    QToolButton *m_renewDistanceButton = nullptr;
    QList<AppTextFormField *> m_fields;
    QList<QLabel *> m_sectionTitles;
    QWidget *m_audioNoteRow = nullptr;
    QVBoxLayout *m_audioNoteLayout = nullptr;
    QLabel *m_audioNoteLabel = nullptr;
    QToolButton *m_recordAudioButton = nullptr;
    AudioNotePlayer *m_audioPlayer = nullptr;
    // The note the row shows; a new name gives a new player card.
    QString m_audioRowName;
    bool m_audioRowBuilt = false;
    bool m_audioBusy = false;
    QWidget *m_eventsCard = nullptr;
    QVBoxLayout *m_eventsLayout = nullptr;
    QLabel *m_noEvents = nullptr;
    QWidget *m_radioCard = nullptr;
    QVBoxLayout *m_radioLayout = nullptr;
    QLabel *m_noRadioMessages = nullptr;
    QWidget *m_picturesCard = nullptr;
    QLabel *m_picturesTitle = nullptr;
    PicturePager *m_pager = nullptr;
    QWidget *m_carousel = nullptr;
    QWidget *m_dayMapHolder = nullptr;
    QVBoxLayout *m_dayMapLayout = nullptr;
    DayMapCard *m_dayMap = nullptr;
};

// Pushes the editor for `entry` of `cruise` (both edited in place; they must outlive the page or live as
// long as `context`) over `context` and completes when it has closed: true after the save.
QCoro::Task<bool> openLogbookEntryEditor(QWidget *context,
                                         CruisesData *cruise,
                                         LogbookData *entry,
                                         LogbookEntryEditorOptions options = {});

} // namespace velmar
