// Gallery pictures of the audio notes: the recorder dialog ready to record, recording, with a recording ready
// and without a microphone or sound; the entry editor with a stored note in its player card. A recorder and a
// player that do nothing stand in for the desktop's, so that nothing records or plays.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "logbook/audio_note_player.h"
#include "logbook/custom_audio_recorder_dialog.h"
#include "logbook/logbook_entry_editor.h"
#include "platform/async/async.h"
#include "platform/media/audio_player.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <deque>

namespace velmar::gallery
{
namespace
{

// Takes the recorder dialog through its own start and stop steps with time under the picture's
// control. recorderPicture hands the dialog a recorder and a ticker through its options, starts
// recording unless the idle state is wanted, calls the captured tick by hand and stops if a
// finished recording is to be shown. The entry editor is pictured differently: its player comes
// from the global factory, and the playing position is emitted from outside.
class GalleryStillRecorder final : public AudioRecorder
{
public:
    GalleryStillRecorder(bool microphone, bool silent)
        : m_microphone(microphone)
        , m_silent(silent)
    {
    }

    QCoro::Task<bool> hasMicrophone() override
    {
        const bool microphone = m_microphone;
        co_return microphone;
    }

    QCoro::Task<> start(QString path, AudioRecordingFormat) override
    {
        // The throw happens inside the coroutine, so the error reaches whoever awaits the task,
        // and no path is stored.
        if (m_silent) {
            throw SilentMicrophoneError(QStringLiteral("the microphone delivered no sound"));
        }
        m_path = path;
        co_return;
    }

    QCoro::Task<std::optional<QString>> stop() override
    {
        // The result is the path given to start, so the dialog gets a file name although no file
        // was written. Without a start it would be an empty string, not an empty optional.
        const QString path = m_path;
        co_return path;
    }

private:
    bool m_microphone;
    bool m_silent;
    QString m_path;
};

// A clock whose ticks the picture gives by hand.
class GalleryHandTicker final : public RecorderTicker
{
public:
    // The ticker doesn't own the slot it writes to, so the slot must outlive it. Here that is the
    // static in recorderPicture.
    explicit GalleryHandTicker(std::function<void()> *tick)
        : m_tick(tick)
    {
    }

    // The interval is ignored: the callback is only stored, and it runs when recorderPicture calls
    // it. Stopping empties the slot, which also ends the loop there.
    void start(std::chrono::milliseconds, std::function<void()> onTick) override { *m_tick = std::move(onTick); }

    void stop() override { *m_tick = nullptr; }

private:
    std::function<void()> *m_tick;
};

class GalleryStillPlayer final : public AudioPlayer
{
public:
    void play(const QUrl &) override {}

    void pause() override {}

    void seek(qint64) override {}
};

enum class GalleryRecorderStep { idle, recording, recorded, noMicrophone, silent };

QWidget *recorderPicture(QWidget *root, GalleryRecorderStep step)
{
    // Static because the dialog is returned and may still hold its ticker after this function has
    // ended. All recorder pictures share this one slot.
    static std::function<void()> tick;
    // A callback left by an earlier picture would drive that picture's dialog, so the slot is
    // emptied before a new one is built.
    tick = nullptr;
    AudioRecorderDialogOptions options;
    const bool microphone = step != GalleryRecorderStep::noMicrophone;
    const bool silent = step == GalleryRecorderStep::silent;
    options.makeRecorder = [microphone, silent] {
        return std::make_unique<GalleryStillRecorder>(microphone, silent);
    };
    options.makeTicker = [] {
        return std::make_unique<GalleryHandTicker>(&tick);
    };
    auto *dialog = new CustomAudioRecorderDialog(root, options);
    dialog->open();
    // The states without a microphone and without sound also ask to record, since it is the
    // attempt that brings out their message.
    if (step != GalleryRecorderStep::idle) {
        startDetached(dialog->_startRecording());
        QTest::qWait(10);
    }
    // 1:23 of recording.
    for (int ticks = 0; tick && ticks < 415; ++ticks) {
        // 415 ticks for 83 seconds make 0.2 seconds a tick. The loop checks the slot before each
        // call, so it does nothing when no ticker was started.
        tick();
    }
    if (step == GalleryRecorderStep::recorded) {
        // Stopping comes after the ticks, so the recording has reached its full length by then.
        startDetached(dialog->_stopRecording());
        QTest::qWait(10);
    }
    return dialog;
}

// The editor keeps its cruise and entry in place; they live as long as the gallery runs.
struct AudioGalleryDay {
    CruisesData cruise;
    LogbookData entry;
};

} // namespace

VELMAR_GALLERY_ENTRY("dialog-audio-note-idle", [](QWidget *root) -> QWidget * {
    return recorderPicture(root, GalleryRecorderStep::idle);
});

VELMAR_GALLERY_ENTRY("dialog-audio-note-recording", [](QWidget *root) -> QWidget * {
    return recorderPicture(root, GalleryRecorderStep::recording);
});

VELMAR_GALLERY_ENTRY("dialog-audio-note-recorded", [](QWidget *root) -> QWidget * {
    return recorderPicture(root, GalleryRecorderStep::recorded);
});

VELMAR_GALLERY_ENTRY("dialog-audio-note-no-microphone", [](QWidget *root) -> QWidget * {
    return recorderPicture(root, GalleryRecorderStep::noMicrophone);
});

VELMAR_GALLERY_ENTRY("dialog-audio-note-silent", [](QWidget *root) -> QWidget * {
    return recorderPicture(root, GalleryRecorderStep::silent);
});

// The general card of an entry with a stored note of 1:23, played up to 0:31.
VELMAR_GALLERY_ENTRY("logbook-entry-audio-note", [](QWidget *root) -> QWidget * {
    // The editor is given pointers into this container. Adding to the end of a deque leaves
    // references to its existing elements valid, where a vector could move them.
    static std::deque<AudioGalleryDay> days;
    // The factory gives ownership of the player away, so this pointer only watches it and turns
    // null when the player is destroyed.
    static QPointer<AudioPlayer> player;
    setAudioPlayerFactory([] {
        auto made = std::make_unique<GalleryStillPlayer>();
        player = made.get();
        return made;
    });
    AudioGalleryDay day;
    day.cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 11), QTime(9, 0)));
    day.cruise.name = QStringLiteral("Kornati 2025");
    day.cruise.hasSkipperRights = true;
    day.entry = LogbookData::newEntry(day.cruise.id, QDateTime(QDate(2025, 6, 14), QTime(8, 0)), 0.0, 0.0);
    day.entry.name = QStringLiteral("Lay day in Lojena");
    day.entry.description = QStringLiteral("Swimming and snorkelling, the anchor held well in sand.");
    day.entry.audioName = QStringLiteral("5f0c2a7e-3d4b-4c1e-9a8f-2b6d7e1c4a90.m4a");
    // 83000 ms is 83 seconds, shown as 1:23.
    day.entry.audioDurationMs = 83000;
    days.push_back(day);
    LogbookEntryEditorOptions options;
    options.loadPictures = [](QPointer<QWidget>, QString) -> QCoro::Task<PicturesLoad> {
        return []() -> QCoro::Task<PicturesLoad> {
            co_return PicturesLoad{{}, true};
        }();
    };
    auto *screen = new LogbookEntryAddChangeScreen(&days.back().cruise, &days.back().entry, nullptr, options);
    QWidget *shown = showPage(root, new LoaderOverlayHost(screen));
    // The factory is taken back once the page is up, so later pictures don't receive this player.
    // The one already made is unaffected.
    setAudioPlayerFactory({});
    if (player != nullptr) {
        // The still player never reports progress itself, so the signal is emitted for it: 31000
        // ms is 0:31. The check covers the case that no player was made or it is already gone.
        Q_EMIT player->positionChanged(31000);
    }
    QTest::qWait(60);
    return shown;
});

} // namespace velmar::gallery
