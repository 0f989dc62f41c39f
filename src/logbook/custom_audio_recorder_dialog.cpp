/*
 * Lets the user record a voice note and gives back its file path and length, or nothing if the
 * dialog is dismissed. The shown state follows from m_recording and m_recordedPath, going from
 * idle to recording to recorded; refresh() derives the icon, time, texts and visible buttons from
 * it. Starting, stopping and cancelling are coroutines that wait for the recorder: m_busy and
 * m_closing keep a second action from cutting in, and a QPointer tells after a wait whether the
 * dialog still exists. m_recordingPath and m_recordedPath name the files the dialog still owns,
 * which are deleted unless _save() hands the note over.
 */
#include "logbook/custom_audio_recorder_dialog.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/equal_digits_label.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/files/local_files.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"

#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kRecorderIconSize = 64;
constexpr int kRecorderContentWidth = 340;
constexpr int kRecorderButtonIconSize = 20;

// The ticker used when the options bring none. It forwards the timeouts of one repeating QTimer to
// the given callback.
class QtRecorderTicker final : public RecorderTicker
{
public:
    void start(std::chrono::milliseconds interval, std::function<void()> onTick) override
    {
        // The same timer serves each recording. Without dropping the earlier connection, a second
        // start would call two callbacks per timeout and the time would run at double speed.
        m_timer.disconnect();
        QObject::connect(&m_timer, &QTimer::timeout, std::move(onTick));
        m_timer.start(interval);
    }

    void stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

Logger &recorderLog()
{
    return AppState::instance().logger();
}

// Does nothing for an absent or empty path, so callers need not check first. The result of the
// removal is ignored, so a file that was never written or is already gone is no error.
void recorderRemoveFile(const std::optional<QString> &path)
{
    if (path && !path->isEmpty()) {
        QFile::remove(*path);
    }
}

} // namespace

RecorderTicker::~RecorderTicker() = default;

// An empty factory in the options falls back to createAudioRecorder() or the QTimer ticker, so
// other implementations can be put in without touching the dialog.
CustomAudioRecorderDialog::CustomAudioRecorderDialog(QWidget *context, AudioRecorderDialogOptions options)
    : AppDialog(context)
    , m_recorder(options.makeRecorder ? options.makeRecorder() : createAudioRecorder())
    , m_ticker(options.makeTicker ? options.makeTicker() : std::make_unique<QtRecorderTicker>())
{
    setObjectName(QStringLiteral("customAudioRecorderDialog"));

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    m_icon = new QLabel();
    m_icon->setObjectName(QStringLiteral("audioRecorderIcon"));
    m_icon->setFixedSize(kRecorderIconSize, kRecorderIconSize);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    m_time = new EqualDigitsLabel();
    m_time->setObjectName(QStringLiteral("audioRecorderTime"));
    column->addWidget(m_time, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    m_status = new QLabel();
    m_status->setObjectName(QStringLiteral("audioRecorderStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    // The gap is a widget, not layout spacing, so that refresh() can hide it together with the
    // error line and no blank strip remains.
    m_errorGap = new QWidget();
    m_errorGap->setFixedHeight(8);
    column->addWidget(m_errorGap);
    m_errorLabel = new QLabel();
    m_errorLabel->setObjectName(QStringLiteral("audioRecorderError"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    // The error can be text taken from an exception; as plain text, any markup in it is shown
    // literally instead of being interpreted.
    m_errorLabel->setTextFormat(Qt::PlainText);
    column->addWidget(m_errorLabel);
    setContent(content, ContentHeight::content);
    setContentWidth(kRecorderContentWidth);

    // One row of actions; each state shows its own (see refresh()).
    m_discard = addTextAction(QString());
    m_discard->setObjectName(QStringLiteral("audioRecorderDiscard"));
    m_cancel = addTextAction(QString());
    m_cancel->setObjectName(QStringLiteral("audioRecorderCancel"));
    m_record = addTextAction(QString());
    m_record->setObjectName(QStringLiteral("audioRecorderRecord"));
    m_stop = addTextAction(QString());
    m_stop->setObjectName(QStringLiteral("audioRecorderStop"));
    m_save = addTextAction(QString());
    m_save->setObjectName(QStringLiteral("audioRecorderSave"));
    for (QPushButton *button : {m_record, m_stop, m_save}) {
        button->setIconSize(QSize(kRecorderButtonIconSize, kRecorderButtonIconSize));
    }
    connect(m_discard, &QPushButton::clicked, this, &CustomAudioRecorderDialog::_discard);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // A click handler cannot await, so the coroutine runs detached. It may outlive the dialog,
        // which is why it checks its own QPointer after waiting.
        startDetached(_cancel());
    });
    connect(m_record, &QPushButton::clicked, this, [this] {
        startDetached(_startRecording());
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        startDetached(_stopRecording());
    });
    connect(m_save, &QPushButton::clicked, this, &CustomAudioRecorderDialog::_save);

    // The buttons were made without text or icons. These calls fill them in and touch the labels
    // and all five buttons, so they must come after everything above has been created.
    retranslate();
    restyle();
    refresh();
}

CustomAudioRecorderDialog::~CustomAudioRecorderDialog()
{
    // The order matters: no tick may reach a dialog being destroyed, and the recorder is released
    // before the files it may be writing are removed.
    m_ticker->stop();
    // Releasing the recorder ends a recording that still runs.
    m_recorder.reset();
    if (!m_handedOver) {
        removeUnsavedFiles();
    }
}

// Derived on each call instead of stored, so it cannot disagree with the fields. m_recording is
// tested first; a recorded path counts only once recording has ended.
CustomAudioRecorderDialog::State CustomAudioRecorderDialog::state() const
{
    if (m_recording) {
        return State::recording;
    }
    return m_recordedPath ? State::recorded : State::idle;
}

QString CustomAudioRecorderDialog::timeText() const
{
    return m_time->text();
}

QString CustomAudioRecorderDialog::statusText() const
{
    return m_status->text();
}

QString CustomAudioRecorderDialog::errorText() const
{
    return m_error.value_or(QString());
}

// ---- Transitions ----

QCoro::Task<> CustomAudioRecorderDialog::_startRecording()
{
    QPointer<CustomAudioRecorderDialog> self(this);
    if (m_busy || m_closing || state() != State::idle) {
        co_return;
    }
    // Set before the first wait, so that a second click, a discard, a save or Escape is ignored
    // until the start has succeeded or failed.
    m_busy = true;
    m_error.reset();
    refresh();
    std::optional<QString> path;
    try {
        auto asking = m_recorder->hasMicrophone();
        const bool found = co_await std::move(asking);
        if (!self) {
            co_return;
        }
        if (!found) {
            // Not an exception: the state stays idle with the message shown, and Record can be
            // pressed again.
            m_error = AppState::instance().texts.noMicrophoneFound;
        } else {
            const QString folder = privateTempFolder();
            if (folder.isEmpty()) {
                // Caught by the general handler below, which shows the text. The path is still
                // unset there, so no file is removed.
                throw AppError(QStringLiteral("the private temporary folder cannot be made"));
            }
            path =
                folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a");
            // Noted before the recorder starts, so that the destructor can delete the file if the
            // dialog goes away during the wait.
            m_recordingPath = path;
            const AudioRecordingFormat format;
            auto starting = m_recorder->start(*path, format);
            co_await std::move(starting);
            if (!self) {
                co_return;
            }
            // The count begins only after the recorder has started, so the time spent looking for
            // a microphone and starting is not part of the length.
            m_elapsed = std::chrono::milliseconds(0);
            m_recording = true;
            m_ticker->start(kTick, [this] {
                tick();
            });
        }
    } catch (const SilentMicrophoneError &silent) {
        // A microphone that is off or muted is no fault of the program: the dialog says what to check.
        recorderRemoveFile(path);
        // The file was removed through the local path, which lives in the coroutine. Members may
        // be touched only after this check.
        if (!self) {
            co_return;
        }
        recorderLog().warning(QStringLiteral("CustomAudioRecorderDialog - _startRecording: ") + silent.text());
        m_recordingPath.reset();
        m_error = AppState::instance().texts.recordingCapturedNoSound;
    } catch (...) {
        // What a failed start wrote is no recording.
        recorderRemoveFile(path);
        if (!self) {
            co_return;
        }
        // Inside the class the plain name finds the member errorText(), so the free function needs
        // its namespace.
        const QString text = velmar::errorText(std::current_exception());
        recorderLog().error(QStringLiteral("CustomAudioRecorderDialog - _startRecording: ") + text);
        m_recordingPath.reset();
        m_error = text;
    }
    m_busy = false;
    refresh();
}

QCoro::Task<> CustomAudioRecorderDialog::_stopRecording()
{
    QPointer<CustomAudioRecorderDialog> self(this);
    if (m_busy || m_closing || !m_recording) {
        co_return;
    }
    m_busy = true;
    // Stopped before the wait, so that the time the recorder needs to finish is not added to the
    // length of the note.
    m_ticker->stop();
    refresh();
    try {
        auto stopping = m_recorder->stop();
        const std::optional<QString> path = co_await std::move(stopping);
        if (!self) {
            co_return;
        }
        m_recording = false;
        m_error.reset();
        if (path) {
            m_recordedPath = path;
            // The length is the sum of the counted ticks, not a value read from the file.
            m_recordedLength = m_elapsed;
            // The recorder may report another file than the one it was given; the one first asked
            // for is then a leftover and is deleted.
            if (m_recordingPath != path) {
                recorderRemoveFile(m_recordingPath);
            }
        } else {
            // Nothing was written: back to idle, saying why.
            recorderRemoveFile(m_recordingPath);
            m_elapsed = std::chrono::milliseconds(0);
            m_error = AppState::instance().texts.recordingCapturedNoSound;
        }
        m_recordingPath.reset();
    } catch (...) {
        if (!self) {
            co_return;
        }
        const QString text = velmar::errorText(std::current_exception());
        recorderLog().error(QStringLiteral("CustomAudioRecorderDialog - _stopRecording: ") + text);
        // Still recording, with the time stopped: Stop may be pressed again.
        m_error = text;
    }
    m_busy = false;
    refresh();
}

void CustomAudioRecorderDialog::_discard()
{
    // Discarding is possible only from the recorded state. Clearing the path below is what brings
    // the dialog back to idle, ready for another recording.
    if (m_busy || m_closing || state() != State::recorded) {
        return;
    }
    recorderRemoveFile(m_recordedPath);
    m_recordedPath.reset();
    m_recordedLength.reset();
    m_elapsed = std::chrono::milliseconds(0);
    refresh();
}

QCoro::Task<> CustomAudioRecorderDialog::_cancel()
{
    QPointer<CustomAudioRecorderDialog> self(this);
    if (m_busy || m_closing) {
        co_return;
    }
    // Not cleared again: from here on the other actions and a second Escape return at once.
    m_closing = true;
    m_ticker->stop();
    refresh();
    // Cancel is hidden while recording, so this branch is reached through reject(). The recorder
    // is stopped first, and only then are its files removed.
    if (m_recording) {
        try {
            auto stopping = m_recorder->stop();
            co_await std::move(stopping);
        } catch (...) {
            // Whatever the recorder says, the recording is dropped.
        }
        // If the dialog was destroyed during the wait, its destructor has already removed the
        // files.
        if (!self) {
            co_return;
        }
        m_recording = false;
    }
    removeUnsavedFiles();
    m_recordingPath.reset();
    m_recordedPath.reset();
    m_recordedLength.reset();
    // Calls the base class directly, because the override in this class would return at once now
    // that m_closing is set.
    AppDialog::reject();
}

void CustomAudioRecorderDialog::_save()
{
    if (m_busy || m_closing || !m_recordedPath || !m_recordedLength) {
        return;
    }
    AudioNoteResult result;
    result.path = *m_recordedPath;
    // Whole milliseconds: a note of 12 seconds gives 12000.
    result.durationMs = m_recordedLength->count();
    // Keeps the destructor from deleting the file; from now on it belongs to whoever receives the
    // result.
    m_handedOver = true;
    m_closing = true;
    closeWith(QVariant::fromValue(result));
}

// Dismissing goes through _cancel(), so that a running recording is stopped and its file deleted
// before the dialog closes. While a start or stop is pending the request is dropped, not queued.
void CustomAudioRecorderDialog::reject()
{
    if (m_busy || m_closing) {
        return;
    }
    startDetached(_cancel());
}

// Adds the nominal interval and does not read a clock, so a late or missed timeout is not made up
// for.
void CustomAudioRecorderDialog::tick()
{
    m_elapsed += kTick;
    refresh();
}

void CustomAudioRecorderDialog::removeUnsavedFiles()
{
    recorderRemoveFile(m_recordingPath);
    recorderRemoveFile(m_recordedPath);
}

// ---- Showing ----

void CustomAudioRecorderDialog::refresh()
{
    const State shown = state();
    const QColor text = themeTextColor();
    switch (shown) {
    case State::recording:
        m_icon->setPixmap(mdiPixmap(u"recordCircle", swatches::redAccent().primary, kRecorderIconSize));
        break;
    case State::recorded:
        m_icon->setPixmap(mdiPixmap(u"checkCircleOutline", text, kRecorderIconSize));
        break;
    case State::idle:
        m_icon->setPixmap(mdiPixmap(u"microphoneOutline", text, kRecorderIconSize));
        break;
    }
    // While recording this is the running count, afterwards the stored length. When idle no length
    // is stored, so it shows zero.
    const std::chrono::milliseconds time =
        shown == State::recording ? m_elapsed : m_recordedLength.value_or(std::chrono::milliseconds(0));
    m_time->setText(formatMinutesSeconds(time));

    const AppTexts &texts = AppState::instance().texts;
    m_status->setText(shown == State::recording  ? texts.recording
                      : shown == State::recorded ? texts.recordingReadyToSave
                                                 : texts.readyToRecord);
    m_errorGap->setVisible(m_error.has_value());
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));

    // Idle offers Cancel and Record, recording offers only Stop, and recorded offers Discard,
    // Cancel and Save.
    m_discard->setVisible(shown == State::recorded);
    m_cancel->setVisible(shown != State::recording);
    m_record->setVisible(shown == State::idle);
    m_stop->setVisible(shown == State::recording);
    m_save->setVisible(shown == State::recorded);
    // A new state puts the focus on its main action, so that Space goes on with the recording.
    if (shown != m_shownState) {
        // refresh() also runs on each tick. Without remembering the state, the focus would be
        // pulled back to the main button each time.
        m_shownState = shown;
        QPushButton *main = shown == State::idle ? m_record : shown == State::recording ? m_stop : m_save;
        main->setFocus();
    }
}

void CustomAudioRecorderDialog::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setWindowTitle(texts.audioNote);
    setTitle(texts.audioNote);
    m_discard->setText(texts.discard);
    m_cancel->setText(texts.cancel);
    m_record->setText(texts.record);
    m_stop->setText(texts.stop);
    m_save->setText(texts.save);
    // The status line is chosen by state, so refresh() has to set it again from the new texts.
    refresh();
}

void CustomAudioRecorderDialog::restyle()
{
    TextStyle time = textStyleTitle();
    // Scales with the user interface: a font scale of 1.5 gives a size of 60.
    time.size = 40 * fontScale();
    time.weight = 500;
    time.color = themeTextColor();
    m_time->setTextStyle(time);
    m_status->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyItalic().css()));
    TextStyle error = textStyleBody();
    error.color = swatches::redAccent().primary;
    m_errorLabel->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(error.css()));
    const QColor red = swatches::redAccent().primary;
    m_record->setIcon(materialIcon(u"mic", red, kRecorderButtonIconSize));
    m_stop->setIcon(materialIcon(u"stop", red, kRecorderButtonIconSize));
    m_save->setIcon(materialIcon(u"check", swatches::green().primary, kRecorderButtonIconSize));
    // The state icon is a pixmap drawn in a fixed colour, so it must be drawn again after a theme
    // change.
    refresh();
}

void CustomAudioRecorderDialog::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void CustomAudioRecorderDialog::mouseReleaseEvent(QMouseEvent *event)
{
    // A click beside the card would end the dialog; only its own buttons and Escape do.
    if (!card()->geometry().contains(event->position().toPoint())) {
        // Accepted, so that the click does not travel on to the parent widget.
        event->accept();
        return;
    }
    AppDialog::mouseReleaseEvent(event);
}

void CustomAudioRecorderDialog::showEvent(QShowEvent *event)
{
    AppDialog::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &CustomAudioRecorderDialog::restyle);
}

// Completes when the dialog has closed. With a result, the caller owns the recorded file and must
// delete it when it is no longer needed.
QCoro::Task<std::optional<AudioNoteResult>> showAudioRecorderDialog(QWidget *context,
                                                                    AudioRecorderDialogOptions options)
{
    auto *dialog = new CustomAudioRecorderDialog(context, std::move(options));
    const QVariant value = co_await openDialog(dialog);
    // Only _save() closes with an AudioNoteResult; a cancelled dialog carries none and becomes
    // nullopt.
    if (!value.canConvert<AudioNoteResult>()) {
        co_return std::nullopt;
    }
    co_return value.value<AudioNoteResult>();
}

} // namespace velmar
