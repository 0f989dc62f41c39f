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

QMediaFormat mediaRecordingFormat()
{
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    return format;
}

class QtAudioRecorder final : public QObject, public AudioRecorder
{
public:
    QtAudioRecorder()
    {
        m_session.setAudioInput(&m_input);
        m_session.setRecorder(&m_recorder);
        connect(&m_recorder, &QMediaRecorder::recorderStateChanged, this, [this](QMediaRecorder::RecorderState state) {
            stateReached(state);
        });
        connect(&m_recorder, &QMediaRecorder::errorOccurred, this, [this](QMediaRecorder::Error, const QString &text) {
            settle(text.isEmpty() ? QStringLiteral("the recording failed") : text);
        });
    }

    ~QtAudioRecorder() override
    {
        *m_alive = false;
        if (m_recorder.recorderState() != QMediaRecorder::StoppedState) {
            m_recorder.stop();
        }
        // A start or stop that waits resumes and finds the recorder gone.
        settle(QStringLiteral("the recorder was released"));
    }

    QCoro::Task<bool> hasPermission() override { co_return !QMediaDevices::audioInputs().isEmpty(); }

    QCoro::Task<> start(QString path, AudioRecordingFormat format) override
    {
        const std::shared_ptr<bool> alive = m_alive;
        if (m_waiting != nullptr || m_recorder.recorderState() != QMediaRecorder::StoppedState) {
            throw AppError(QStringLiteral("a recording is running already"));
        }
        const QMediaFormat container = mediaRecordingFormat();
        if (!container.isSupported(QMediaFormat::Encode)) {
            throw AppError(QStringLiteral("AAC audio in M4A files cannot be encoded on this machine (no AAC encoder "
                                          "or MP4 muxer of the media framework is installed)"));
        }
        m_input.setDevice(QMediaDevices::defaultAudioInput());
        m_recorder.setMediaFormat(container);
        m_recorder.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        m_recorder.setAudioBitRate(format.bitRate);
        m_recorder.setAudioSampleRate(format.sampleRate);
        m_recorder.setAudioChannelCount(format.channelCount);
        m_recorder.setOutputLocation(QUrl::fromLocalFile(path));
        m_path = path;
        const auto waiting = expect(QMediaRecorder::RecordingState, QStringLiteral("the recording did not start"));
        m_recorder.record();
        const QString error = co_await waiting->wait();
        if (!*alive) {
            throw AppError(error);
        }
        if (!error.isEmpty()) {
            if (m_recorder.recorderState() != QMediaRecorder::StoppedState) {
                m_recorder.stop();
            }
            throw AppError(error);
        }
    }

    QCoro::Task<std::optional<QString>> stop() override
    {
        const std::shared_ptr<bool> alive = m_alive;
        if (m_waiting != nullptr) {
            throw AppError(QStringLiteral("the recorder is busy"));
        }
        if (m_recorder.recorderState() != QMediaRecorder::StoppedState) {
            const auto waiting = expect(QMediaRecorder::StoppedState, QStringLiteral("the recording did not finish"));
            m_recorder.stop();
            const QString error = co_await waiting->wait();
            if (!*alive || !error.isEmpty()) {
                throw AppError(error);
            }
        }
        QString written = m_recorder.actualLocation().toLocalFile();
        if (written.isEmpty()) {
            written = m_path;
        }
        const QFileInfo file(written);
        if (written.isEmpty() || !file.isFile() || file.size() == 0) {
            co_return std::nullopt;
        }
        co_return written;
    }

private:
    // Arms the wait for `state`: settled empty when the recorder gets there, with the error's text when it
    // fails, and with `timeoutText` after kMediaRecorderStepLimit.
    std::shared_ptr<Completion<QString>> expect(QMediaRecorder::RecorderState state, const QString &timeoutText)
    {
        auto waiting = std::make_shared<Completion<QString>>();
        m_waiting = waiting;
        m_expected = state;
        QTimer::singleShot(kMediaRecorderStepLimit, this, [this, waiting, timeoutText] {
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
        if (state == m_expected) {
            settle(QString());
        } else if (state == QMediaRecorder::StoppedState) {
            // Stopped on its own while it should have started: a failure, whether or not its error came first.
            settle(m_recorder.error() != QMediaRecorder::NoError && !m_recorder.errorString().isEmpty()
                       ? m_recorder.errorString()
                       : QStringLiteral("the recording stopped at once"));
        }
    }

    void settle(const QString &error)
    {
        if (const auto waiting = std::exchange(m_waiting, nullptr)) {
            waiting->complete(error);
        }
    }

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QAudioInput m_input;
    QMediaRecorder m_recorder;
    QMediaCaptureSession m_session;
    QString m_path;
    std::shared_ptr<Completion<QString>> m_waiting;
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
            m_player.stop();
            Q_EMIT failed(text.isEmpty() ? QStringLiteral("the audio cannot be played") : text);
        });
    }

    void play(const QUrl &source) override
    {
        if (m_player.source() != source) {
            m_player.setSource(source);
        } else if (m_player.mediaStatus() == QMediaPlayer::EndOfMedia) {
            m_player.setPosition(0);
        }
        m_player.play();
    }

    void pause() override { m_player.pause(); }

    void seek(qint64 positionMs) override { m_player.setPosition(positionMs); }

    void stop() override { m_player.stop(); }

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

void prepareMediaBackend()
{
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    QByteArray ranks = qgetenv("GST_PLUGIN_FEATURE_RANK");
    if (!ranks.contains("avenc_aac")) {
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
