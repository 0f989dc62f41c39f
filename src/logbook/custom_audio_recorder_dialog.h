#pragma once

#include "app/widgets/dialogs.h"
#include "logbook/audio_note.h"
#include "platform/media/audio_recorder.h"

#include <QCoroTask>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace velmar
{

class EqualDigitsLabel;

// A periodic tick: the recorder dialog's clock. Tests step their own by hand.
class RecorderTicker
{
public:
    virtual ~RecorderTicker();
    // Calls `onTick` every `interval` until stop(); a second start replaces the first.
    virtual void start(std::chrono::milliseconds interval, std::function<void()> onTick) = 0;
    virtual void stop() = 0;
};

// What the recorder dialog records with and what drives its clock; empty members take the desktop's.
struct AudioRecorderDialogOptions {
    AudioRecorderFactory makeRecorder;
    std::function<std::unique_ptr<RecorderTicker>()> makeTicker;
};

// Records one audio note: idle → (Record) recording → (Stop) a recording ready → (Save) closed with it, or
// (Discard) idle again; "cancel" closes without a recording from idle and from a ready recording, Escape
// from every state. The length is the number of 200 ms ticks while it recorded, not a measurement of the file.
//
// The recording goes into a new file of the application's private temporary folder. The dialog deletes that
// file unless Save handed it over: on discard, on cancel, and when it is destroyed. A click beside the card
// does not close it.
class CustomAudioRecorderDialog : public AppDialog
{
    Q_OBJECT

public:
    enum class State { idle, recording, recorded };

    static constexpr std::chrono::milliseconds kTick{200};

    explicit CustomAudioRecorderDialog(QWidget *context, AudioRecorderDialogOptions options = {});
    ~CustomAudioRecorderDialog() override;

    // ---- What the buttons run ----
    QCoro::Task<> _startRecording();
    QCoro::Task<> _stopRecording();
    void _discard();
    QCoro::Task<> _cancel();
    void _save();

    // ---- What the dialog shows ----
    [[nodiscard]] State state() const;

    [[nodiscard]] std::chrono::milliseconds elapsed() const { return m_elapsed; }

    // The finished recording's file, while one is ready.
    [[nodiscard]] const std::optional<QString> &recordedPath() const { return m_recordedPath; }

    // The file a running (or failed to stop) recording writes into.
    [[nodiscard]] const std::optional<QString> &recordingPath() const { return m_recordingPath; }

    [[nodiscard]] QString timeText() const;
    [[nodiscard]] QString statusText() const;
    // Empty while there is no error.
    [[nodiscard]] QString errorText() const;

    [[nodiscard]] QPushButton *recordButton() const { return m_record; }

    [[nodiscard]] QPushButton *stopButton() const { return m_stop; }

    [[nodiscard]] QPushButton *discardButton() const { return m_discard; }

    [[nodiscard]] QPushButton *cancelButton() const { return m_cancel; }

    [[nodiscard]] QPushButton *saveButton() const { return m_save; }

    // Whether a start or a stop runs (the buttons wait for it).
    [[nodiscard]] bool busy() const { return m_busy; }

public Q_SLOTS:
    // Escape and the window's end: the same as "cancel". Ignored while a start or a stop runs.
    void reject() override;

protected:
    void changeEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void tick();
    void refresh();
    void retranslate();
    void restyle();
    void removeUnsavedFiles();

    std::unique_ptr<AudioRecorder> m_recorder;
    std::unique_ptr<RecorderTicker> m_ticker;
    std::chrono::milliseconds m_elapsed{0};
    bool m_recording = false;
    std::optional<QString> m_recordingPath;
    std::optional<QString> m_recordedPath;
    std::optional<std::chrono::milliseconds> m_recordedLength;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_closing = false;
    bool m_handedOver = false;
    bool m_rebuildConnected = false;
    std::optional<State> m_shownState;

    QLabel *m_icon = nullptr;
    EqualDigitsLabel *m_time = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_errorGap = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_discard = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_record = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_save = nullptr;
};

// Opens the recorder dialog over `context` and completes when it has closed: with the recording after Save,
// otherwise with none.
QCoro::Task<std::optional<AudioNoteResult>> showAudioRecorderDialog(QWidget *context,
                                                                    AudioRecorderDialogOptions options = {});

} // namespace velmar
