// The desktop's media layer on real files: a two-second M4A made here with the media framework's own tools
// plays through the player, which reports its length and its end; the recorder writes AAC in an MPEG-4
// file. No sound device is needed: without one the framework plays into a silent output and records from a
// silent source. A missing tool or element fails the test with its name (scripts/lib/packages.txt installs
// them).
#include "platform/async/errors.h"
#include "platform/media/audio_player.h"
#include "platform/media/audio_recorder.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace velmar
{
namespace
{

// Why the media framework cannot make the test file, or nothing when it can.
std::optional<QString> mediaToolsMissing()
{
    for (const char *tool : {"gst-launch-1.0", "gst-inspect-1.0"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return QStringLiteral("%1 is missing (package gstreamer1.0-tools)").arg(QLatin1String(tool));
        }
    }

    const struct {
        const char *element;
        const char *package;
    } elements[] = {
        {"audiotestsrc", "gstreamer1.0-plugins-base"},
        {"avenc_aac", "gstreamer1.0-libav"},
        {"mp4mux", "gstreamer1.0-plugins-good"},
        {"qtdemux", "gstreamer1.0-plugins-good"},
        {"avdec_aac", "gstreamer1.0-libav"},
    };

    for (const auto &row : elements) {
        QProcess inspect;
        inspect.start(QStringLiteral("gst-inspect-1.0"),
                      {QStringLiteral("--exists"), QString::fromLatin1(row.element)});
        if (!inspect.waitForFinished(30000) || inspect.exitCode() != 0) {
            return QStringLiteral("the GStreamer element %1 is missing (package %2)")
                .arg(QLatin1String(row.element), QLatin1String(row.package));
        }
    }
    return std::nullopt;
}

// Two seconds of a 440 Hz tone, 44.1 kHz stereo, as AAC in an M4A file at `path`; the error when it fails.
std::optional<QString> makeTwoSecondNote(const QString &path)
{
    if (const std::optional<QString> missing = mediaToolsMissing()) {
        return missing;
    }
    QProcess launch;
    launch.setProcessChannelMode(QProcess::MergedChannels);
    // 200 buffers of 441 samples: exactly 88,200 samples, two seconds.
    launch.start(QStringLiteral("gst-launch-1.0"),
                 {QStringLiteral("-q"),
                  QStringLiteral("audiotestsrc"),
                  QStringLiteral("wave=sine"),
                  QStringLiteral("freq=440"),
                  QStringLiteral("samplesperbuffer=441"),
                  QStringLiteral("num-buffers=200"),
                  QStringLiteral("!"),
                  QStringLiteral("audio/x-raw,rate=44100,channels=2"),
                  QStringLiteral("!"),
                  QStringLiteral("audioconvert"),
                  QStringLiteral("!"),
                  QStringLiteral("avenc_aac"),
                  QStringLiteral("!"),
                  QStringLiteral("mp4mux"),
                  QStringLiteral("!"),
                  QStringLiteral("filesink"),
                  QStringLiteral("location=") + path});
    if (!launch.waitForFinished(60000) || launch.exitStatus() != QProcess::NormalExit || launch.exitCode() != 0) {
        return QStringLiteral("gst-launch-1.0 failed: ") + QString::fromLocal8Bit(launch.readAll());
    }
    if (!QFile::exists(path)) {
        return QStringLiteral("gst-launch-1.0 wrote no file");
    }
    return std::nullopt;
}

TEST(AudioMedia, TheDesktopPlayerPlaysATwoSecondNoteToItsEnd)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("two-seconds.m4a"));
    const std::optional<QString> failure = makeTwoSecondNote(path);
    ASSERT_FALSE(failure.has_value()) << failure->toStdString();

    const std::unique_ptr<AudioPlayer> player = createAudioPlayer();
    QSignalSpy durations(player.get(), &AudioPlayer::durationChanged);
    QSignalSpy positions(player.get(), &AudioPlayer::positionChanged);
    QSignalSpy completed(player.get(), &AudioPlayer::completed);
    QSignalSpy failed(player.get(), &AudioPlayer::failed);
    player->play(QUrl::fromLocalFile(path));
    ASSERT_TRUE(QTest::qWaitFor(
        [&completed, &failed] {
            return !completed.isEmpty() || !failed.isEmpty();
        },
        int(test::scaled(std::chrono::seconds(20)).count())))
        << "the note neither ended nor failed";
    ASSERT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();

    qint64 duration = 0;
    for (const QList<QVariant> &reported : std::as_const(durations)) {
        duration = qMax(duration, reported.first().toLongLong());
    }
    EXPECT_NEAR(double(duration), 2000.0, 100.0);
    qint64 furthest = 0;
    for (const QList<QVariant> &reported : std::as_const(positions)) {
        furthest = qMax(furthest, reported.first().toLongLong());
    }
    EXPECT_GT(furthest, 1000);
}

TEST(AudioMedia, TheDesktopRecorderWritesAacInAnMpeg4File)
{
    const std::optional<QString> missing = mediaToolsMissing();
    ASSERT_FALSE(missing.has_value()) << missing->toStdString();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("recorded.m4a"));

    std::optional<QString> written;
    test::runTask([](QString path, std::optional<QString> *written) -> QCoro::Task<> {
        const std::unique_ptr<AudioRecorder> recorder = createAudioRecorder();
        const AudioRecordingFormat format;
        try {
            co_await recorder->start(path, format);
        } catch (const AppError &error) {
            ADD_FAILURE() << "start: " << error.text().toStdString();
            co_return;
        }
        QTest::qWait(600);
        try {
            *written = co_await recorder->stop();
        } catch (const AppError &error) {
            ADD_FAILURE() << "stop: " << error.text().toStdString();
        }
    }(path, &written));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // An MPEG-4 file (its first box is "ftyp") whose track is AAC ("mp4a").
    EXPECT_EQ(bytes.mid(4, 4), QByteArray("ftyp"));
    EXPECT_TRUE(bytes.contains("mp4a"));
}

} // namespace
} // namespace velmar
