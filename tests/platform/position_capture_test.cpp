// One current position: the permission question, the service check, and a position replayed from an NMEA log.
#include "platform/position/position_capture.h"

#include "platform/settings/settings_store.h"
#include "support/qt_printers.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace velmar
{
namespace
{

// A platform that answers as scripted and counts the questions it is asked.
struct PositionScript {
    // The defaults describe a platform where everything is allowed; a case changes just what it is
    // about.
    LocationPermission first = LocationPermission::granted;
    LocationPermission afterRequest = LocationPermission::granted;
    bool serviceOn = true;
    // The platform writes these two counters and the test reads them after the capture.
    int requests = 0;
    int readings = 0;
};

// Keeps its answers and counters in a script outside itself, because the factory gives the
// platform away and the test has no handle on it afterwards.
class ScriptedPositionPlatform : public PositionPlatform
{
public:
    explicit ScriptedPositionPlatform(PositionScript *script)
        : m_script(script)
    {
    }

    LocationPermission checkPermission() override { return m_script->first; }

    // Finishes without suspending, so the scripted answer is there as soon as the task is awaited.
    QCoro::Task<LocationPermission> requestPermission() override
    {
        ++m_script->requests;
        co_return m_script->afterRequest;
    }

    bool isServiceEnabled() override { return m_script->serviceOn; }

    QCoro::Task<PositionFix> currentPosition() override
    {
        ++m_script->readings;
        PositionFix fix;
        fix.latitude = 43.5;
        fix.longitude = 16.4;
        co_return fix;
    }

private:
    // Not owned; the script has to outlive the platform.
    PositionScript *m_script;
};

struct CaptureOutcome {
    std::optional<PositionFix> fix;
    std::optional<PositionFailure> failure;
    QString text;
};

// Runs one capture to its end and turns a raised capture error into data, so that a test can
// compare failure and text as plain values. Exceptions of other types are not caught here.
CaptureOutcome capture(const SettingsStore &settings)
{
    CaptureOutcome outcome;
    // The lambda captures nothing: parameters are copied into the coroutine's frame, whereas
    // captures would stay in the temporary closure. The pointers refer to objects of the enclosing
    // call, so the task must be finished before it returns.
    test::runTask([](const SettingsStore *settings, CaptureOutcome *out) -> QCoro::Task<> {
        try {
            out->fix = co_await captureCurrentPosition(*settings);
        } catch (const PositionCaptureError &error) {
            out->failure = error.failure();
            out->text = error.text();
        }
    }(&settings, &outcome));
    return outcome;
}

class PositionCapture : public ::testing::Test
{
protected:
    // The system's sources, also after a test that scripted them.
    void SetUp() override { setPositionSourceFactory(nullptr); }

    // A factory set by a test refers to a local variable of that test, so it must not stay
    // installed for the next one.
    void TearDown() override { setPositionPlatformFactory(nullptr); }

    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
};

TEST_F(PositionCapture, AsksOnceForARefusedPermissionAndChecksTheServiceBeforeReading)
{
    struct Case {
        const char *name;
        PositionScript script;
        std::optional<PositionFailure> failure; // none: the position is read
        QString text;
        int requests;
    };

    // Leaves both counters at zero, so the expected numbers start from nothing.
    const auto script = [](LocationPermission first, LocationPermission afterRequest, bool serviceOn) {
        PositionScript made;
        made.first = first;
        made.afterRequest = afterRequest;
        made.serviceOn = serviceOn;
        return made;
    };
    using P = LocationPermission;
    // Where the refusal was final beforehand, a request would be answered with granted. Asking by
    // mistake would therefore show twice: a position instead of the failure, and a request count
    // of 1 instead of 0.
    const QList<Case> cases{
        {"granted", script(P::granted, P::granted, true), std::nullopt, QString(), 0},
        {"granted when asked", script(P::denied, P::granted, true), std::nullopt, QString(), 1},
        {"refused when asked",
         script(P::denied, P::denied, true),
         PositionFailure::permissionDenied,
         QStringLiteral("No permission for the location service."),
         1},
        {"refused for ever when asked",
         script(P::denied, P::deniedForever, true),
         PositionFailure::permissionDeniedForever,
         QStringLiteral("Location permissions are permanently disabled."),
         1},
        {"refused for ever before",
         script(P::deniedForever, P::granted, true),
         PositionFailure::permissionDeniedForever,
         QStringLiteral("Location permissions are permanently disabled."),
         0},
        {"service off",
         script(P::granted, P::granted, false),
         PositionFailure::serviceDisabled,
         QStringLiteral("Location service is not enabled."),
         0},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // A copy for each row, since the platform counts in it and the table is const.
        PositionScript state = row.script;
        // Captures the state by reference so that the counts come back; the next row replaces the
        // factory before capturing.
        setPositionPlatformFactory([&state](const SettingsStore &) {
            return std::make_unique<ScriptedPositionPlatform>(&state);
        });
        const CaptureOutcome outcome = capture(*settings);
        // Both sides are optionals: an empty expectation matches only a capture that raised
        // nothing.
        EXPECT_EQ(outcome.failure, row.failure);
        EXPECT_EQ(outcome.text, row.text);
        EXPECT_EQ(state.requests, row.requests);
        // A position is read only when access and service are there.
        EXPECT_EQ(state.readings, row.failure ? 0 : 1);
        EXPECT_EQ(outcome.fix.has_value(), !row.failure.has_value());
    }
}

TEST_F(PositionCapture, ANamedNmeaLogIsTheSource)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("track.nmea"));
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
              "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
    // Closing flushes the buffered sentences to disk before the replay opens the file.
    log.close();
    test::runTask([](SettingsStore *settings, QString path) -> QCoro::Task<> {
        co_await settings->setString(QString(kPositionNmeaLogKey), path);
    }(settings.get(), path));

    // No platform factory is set in this test, so both this call and the capture below reach the
    // system's platform, which finds the log through the settings.
    const std::unique_ptr<PositionPlatform> platform = systemPositionPlatform(*settings);
    EXPECT_TRUE(platform->isServiceEnabled());
    const CaptureOutcome outcome = capture(*settings);
    ASSERT_TRUE(outcome.fix.has_value()) << outcome.text.toStdString();
    // NMEA writes degrees and minutes run together: 4807.038 is 48 + 7.038 / 60 = 48.1173, and
    // 01131.000 is 11 + 31 / 60 = 11.516667.
    EXPECT_NEAR(outcome.fix->latitude, 48.1173, 1e-6);
    EXPECT_NEAR(outcome.fix->longitude, 11.516667, 1e-6);
}

} // namespace
} // namespace velmar
