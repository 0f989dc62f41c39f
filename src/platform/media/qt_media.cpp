/*
 * Records the microphone to AAC and plays audio through Qt Multimedia, behind the AudioRecorder
 * and AudioPlayer interfaces. The recorder turns Qt's signals into awaitable steps: expect() arms
 * a wait, record() or stop() triggers the change, and stateReached(), the error signal or a timer
 * ends the wait through settle(). One such wait exists at a time, held in m_waiting. A coroutine
 * can outlive its recorder, so start() and stop() keep their own reference to m_alive and check it
 * after a wait before touching members. The player mostly forwards to QMediaPlayer.
 */
#include "platform/media/qt_media.h"

#include "platform/async/async.h"
#include "platform/async/errors.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// How long a start or a stop may take before the recorder gives up on it.
constexpr auto kMediaRecorderStepLimit = 10s;
// How long a started recording may take to deliver its first sound, and how often a start is tried.
constexpr auto kFirstSoundLimit = 2s;
// Three tries listen for at most 3 × 2 s = 6 s in all, besides the time that starting and stopping
// take.
constexpr int kRecordingAttempts = 3;

// Used for the support check in start() as well as for the recorder's settings, so that what is
// checked is what gets recorded.
QMediaFormat mediaRecordingFormat()
{
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    return format;
}

// Being a QObject makes it the context of its connections and timers, which therefore end with it.
// The completions are shared, so a waiting coroutine can still read its result afterwards.
class QtAudioRecorder final : public QObject, public AudioRecorder
{
public:
    QtAudioRecorder() { makeCapture(); }

    // Clears the flag first: completing a wait may resume a coroutine, which must already see that
    // the recorder is gone. Both kinds of wait are ended here, since the timers that would
    // otherwise end them go away with this object.
    ~QtAudioRecorder() override
    {
        *m_alive = false;
        if (m_capture->recorder.recorderState() != QMediaRecorder::StoppedState) {
            m_capture->recorder.stop();
        }
        // A start or stop that waits resumes and finds the recorder gone.
        settle(QStringLiteral("the recorder was released"));
        if (const auto heard = m_heard.lock()) {
            heard->complete(false);
        }
    }

    QCoro::Task<bool> hasMicrophone() override { co_return !QMediaDevices::audioInputs().isEmpty(); }

    // Starts recording, waits for the running state and then for the first sound, and returns with
    // the recorder still running. The parameters are taken by value because they must last across
    // the waits.
    QCoro::Task<> start(QString path, AudioRecordingFormat format) override
    {
        const std::shared_ptr<bool> alive = m_alive;
        // m_starting covers the stretches of a start in which no wait is armed, such as the
        // listening for sound; m_waiting covers a stop in progress.
        if (m_starting || m_waiting != nullptr || m_capture->recorder.recorderState() != QMediaRecorder::StoppedState) {
            throw AppError(QStringLiteral("a recording is running already"));
        }
        const QMediaFormat container = mediaRecordingFormat();
        if (!container.isSupported(QMediaFormat::Encode)) {
            throw AppError(QStringLiteral("AAC audio in M4A files cannot be encoded on this machine (no AAC encoder "
                                          "or MP4 muxer of the media framework is installed)"));
        }
        configure(path, format);
        m_path = path;
        m_starting = true;
        // Clears the flag on return and on exception alike, but leaves a destroyed recorder
        // untouched.
        const auto started = qScopeGuard([this, alive] {
            if (*alive) {
                m_starting = false;
            }
        });
        // The framework can link its encoder into the running capture while the encoder still refuses data; the
        // source then pauses for good and the file gets no sound. Such a start is ended and made again with a
        // new source.
        for (int attempt = 1;; ++attempt) {
            // Armed before record(), which may report the new state before it returns.
            const auto waiting = expect(QMediaRecorder::RecordingState, QStringLiteral("the recording did not start"));
            m_capture->recorder.record();
            const QString error = co_await waiting->wait();
            if (!*alive) {
                throw AppError(error);
            }
            if (!error.isEmpty()) {
                // An error need not have stopped the recorder; left running, it would make the
                // next start() fail as already running.
                if (m_capture->recorder.recorderState() != QMediaRecorder::StoppedState) {
                    m_capture->recorder.stop();
                }
                throw AppError(error);
            }
            const bool heard = co_await firstSoundRecorded();
            if (!*alive) {
                throw AppError(QStringLiteral("the recorder was released"));
            }
            if (heard) {
                co_return;
            }
            // A recorder that has stopped by itself sends no further change, and waiting for one
            // would last the full 10 s.
            if (m_capture->recorder.recorderState() != QMediaRecorder::StoppedState) {
                const auto stopping =
                    expect(QMediaRecorder::StoppedState, QStringLiteral("the recording did not finish"));
                m_capture->recorder.stop();
                const QString stopError = co_await stopping->wait();
                if (!*alive) {
                    throw AppError(stopError);
                }
            }
            // Tested after the stop, so that the last silent try is ended too.
            if (attempt == kRecordingAttempts) {
                throw SilentMicrophoneError(QStringLiteral("the microphone delivered no sound"));
            }
            // The paused source stays paused: the next try gets a new capture.
            makeCapture();
            configure(path, format);
        }
    }

    // Also accepts a recorder that is already stopped and then just looks for the file, so a
    // recording that ended by itself is still found.
    QCoro::Task<std::optional<QString>> stop() override
    {
        const std::shared_ptr<bool> alive = m_alive;
        if (m_starting || m_waiting != nullptr) {
            throw AppError(QStringLiteral("the recorder is busy"));
        }
        if (m_capture->recorder.recorderState() != QMediaRecorder::StoppedState) {
            const auto waiting = expect(QMediaRecorder::StoppedState, QStringLiteral("the recording did not finish"));
            m_capture->recorder.stop();
            const QString error = co_await waiting->wait();
            if (!*alive || !error.isEmpty()) {
                throw AppError(error);
            }
        }
        // Qt may adapt the requested file name, so the actual location goes first and the
        // requested path is the fallback.
        QString written = m_capture->recorder.actualLocation().toLocalFile();
        if (written.isEmpty()) {
            written = m_path;
        }
        const QFileInfo file(written);
        // A missing or zero-byte file counts as nothing recorded.
        if (written.isEmpty() || !file.isFile() || file.size() == 0) {
            co_return std::nullopt;
        }
        co_return written;
    }

private:
    // The input, recorder and session of one capture, its state and errors reported to this recorder.
    struct Capture {
        // Members are destroyed in reverse order, so the session goes before the recorder and
        // input it points to.
        QAudioInput input;
        QMediaRecorder recorder;
        QMediaCaptureSession session;
    };

    void makeCapture()
    {
        // Drops the old capture, and its connections with it, before the new one is built, so that
        // two never exist at once.
        m_capture.reset();
        m_capture = std::make_unique<Capture>();
        m_capture->session.setAudioInput(&m_capture->input);
        m_capture->session.setRecorder(&m_capture->recorder);
        connect(&m_capture->recorder,
                &QMediaRecorder::recorderStateChanged,
                this,
                [this](QMediaRecorder::RecorderState state) {
                    stateReached(state);
                });
        connect(&m_capture->recorder,
                &QMediaRecorder::errorOccurred,
                this,
                [this](QMediaRecorder::Error, const QString &text) {
                    settle(text.isEmpty() ? QStringLiteral("the recording failed") : text);
                });
    }

    void configure(const QString &path, const AudioRecordingFormat &format)
    {
        // Read on each call, so a retry follows a change of the default microphone.
        m_capture->input.setDevice(QMediaDevices::defaultAudioInput());
        QMediaRecorder &recorder = m_capture->recorder;
        recorder.setMediaFormat(mediaRecordingFormat());
        // Qt's default mode aims at constant quality and adjusts the bit rate; this one aims at
        // the given rate. At 128000 bit/s that is 16,000 bytes of sound a second.
        recorder.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        recorder.setAudioBitRate(format.bitRate);
        recorder.setAudioSampleRate(format.sampleRate);
        recorder.setAudioChannelCount(format.channelCount);
        recorder.setOutputLocation(QUrl::fromLocalFile(path));
    }

    // Whether the running recording reports recorded time within kFirstSoundLimit.
    QCoro::Task<bool> firstSoundRecorded()
    {
        // Sound may have been recorded before the connection below exists, and its signal would be
        // missed.
        if (m_capture->recorder.duration() > 0) {
            co_return true;
        }
        const auto heard = std::make_shared<Completion<bool>>();
        // Held weakly: the coroutine and its callbacks own the wait, and the destructor ends it if
        // it still exists.
        m_heard = heard;
        const QMetaObject::Connection duration =
            connect(&m_capture->recorder, &QMediaRecorder::durationChanged, this, [heard](qint64 recorded) {
                if (recorded > 0) {
                    heard->complete(true);
                }
            });
        const QMetaObject::Connection state = connect(&m_capture->recorder,
                                                      &QMediaRecorder::recorderStateChanged,
                                                      this,
                                                      [heard](QMediaRecorder::RecorderState reached) {
                                                          if (reached == QMediaRecorder::StoppedState) {
                                                              heard->complete(false);
                                                          }
                                                      });
        // Not cancelled when sound comes first, so `heard` may be completed again after it has its
        // result.
        QTimer::singleShot(kFirstSoundLimit, this, [heard] {
            heard->complete(false);
        });
        const bool result = co_await heard->wait();
        // The recorder may be gone by now; the connections know that themselves.
        QObject::disconnect(duration);
        QObject::disconnect(state);
        co_return result;
    }

    // Arms the wait for `state`: settled empty when the recorder gets there, with the error's text when it
    // fails, and with `timeoutText` after kMediaRecorderStepLimit.
    std::shared_ptr<Completion<QString>> expect(QMediaRecorder::RecorderState state, const QString &timeoutText)
    {
        auto waiting = std::make_shared<Completion<QString>>();
        m_waiting = waiting;
        m_expected = state;
        QTimer::singleShot(kMediaRecorderStepLimit, this, [this, waiting, timeoutText] {
            // An old timer must not end a newer wait: a start that took 1 s leaves a timer that
            // still fires at 10 s, perhaps during a later stop(). Holding `waiting` keeps its
            // address from being reused, so the comparison is reliable.
            if (m_waiting == waiting) {
                settle(QStringLiteral("%1 within %2 s").arg(timeoutText).arg(kMediaRecorderStepLimit.count()));
            }
        });
        return waiting;
    }

    void stateReached(QMediaRecorder::RecorderState state)
    {
        if (m_waiting == nullptr) {
            return;
        }
        // Tested first, because the stopped state means success for a stop and failure for a
        // start.
        if (state == m_expected) {
            settle(QString());
        } else if (state == QMediaRecorder::StoppedState) {
            // Stopped on its own while it should have started: a failure, whether or not its error came first.
            settle(m_capture->recorder.error() != QMediaRecorder::NoError
                           && !m_capture->recorder.errorString().isEmpty()
                       ? m_capture->recorder.errorString()
                       : QStringLiteral("the recording stopped at once"));
        }
    }

    void settle(const QString &error)
    {
        // Empties m_waiting before completing it, so that the resumed coroutine can arm its next
        // wait and later signals find nothing to settle.
        if (const auto waiting = std::exchange(m_waiting, nullptr)) {
            waiting->complete(error);
        }
    }

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<Capture> m_capture;
    QString m_path;
    std::shared_ptr<Completion<QString>> m_waiting;
    std::weak_ptr<Completion<bool>> m_heard;
    bool m_starting = false;
    // Has meaning only while m_waiting is set.
    QMediaRecorder::RecorderState m_expected = QMediaRecorder::StoppedState;
};

class QtAudioPlayer final : public AudioPlayer
{
public:
    QtAudioPlayer()
    {
        // Without an output the pipeline has nowhere to send the decoded sound and stops; a machine without a
        // sound device gets a silent one from the framework.
        m_player.setAudioOutput(&m_output);
        connect(&m_player, &QMediaPlayer::positionChanged, this, &AudioPlayer::positionChanged);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &AudioPlayer::durationChanged);
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia) {
                Q_EMIT completed();
            }
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
            // Stopped before the signal goes out, so a receiver finds the player at rest and can
            // start another source.
            m_player.stop();
            Q_EMIT failed(text.isEmpty() ? QStringLiteral("the audio cannot be played") : text);
        });
    }

    void play(const QUrl &source) override
    {
        // A paused source keeps its place and resumes; one played to its end is rewound first.
        if (m_player.source() != source) {
            m_player.setSource(source);
        } else if (m_player.mediaStatus() == QMediaPlayer::EndOfMedia) {
            m_player.setPosition(0);
        }
        m_player.play();
    }

    void pause() override { m_player.pause(); }

    void seek(qint64 positionMs) override { m_player.setPosition(positionMs); }

    // QMediaPlayer's own stop() also returns to the beginning, so the base class's pause and seek
    // are not needed.
    void stop() override { m_player.stop(); }

    // Qt counts passes, not repeats: 1 plays the source once.
    void setLooping(bool looping) override { m_player.setLoops(looping ? QMediaPlayer::Infinite : 1); }

    void setVolume(double volume) override { m_output.setVolume(static_cast<float>(std::clamp(volume, 0.0, 1.0))); }

    QString outputProblem() const override
    {
        if (QMediaDevices::audioOutputs().isEmpty()) {
            return QStringLiteral("no audio output device");
        }
        return {};
    }

private:
    // The output outlives the player that sends to it.
    QAudioOutput m_output;
    QMediaPlayer m_player;
};

} // namespace

// Gives GStreamer's avenc_aac encoder a rank unless the environment already names it. GStreamer
// reads the variable while it initialises, so this has to run before the first media object is
// made. The flag is not synchronised, so calls belong on one thread.
void prepareMediaBackend()
{
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    QByteArray ranks = qgetenv("GST_PLUGIN_FEATURE_RANK");
    if (!ranks.contains("avenc_aac")) {
        // Entries are separated by commas and existing ones are kept: "x:MAX" becomes
        // "x:MAX,avenc_aac:MARGINAL".
        ranks += QByteArray(ranks.isEmpty() ? "" : ",") + "avenc_aac:MARGINAL";
        qputenv("GST_PLUGIN_FEATURE_RANK", ranks);
    }
}

std::unique_ptr<AudioRecorder> makeQtAudioRecorder()
{
    prepareMediaBackend();
    return std::make_unique<QtAudioRecorder>();
}

std::unique_ptr<AudioPlayer> makeQtAudioPlayer()
{
    prepareMediaBackend();
    return std::make_unique<QtAudioPlayer>();
}

} // namespace velmar
