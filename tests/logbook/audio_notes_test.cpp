// Audio notes of logbook entries: the "mm:ss" text, the recorder dialog with a scripted recorder and a clock
// stepped by hand (its states, the counted length, refusals, a failing stop, discard and cancel), and the
// player card with a scripted player and download (the length it shows, one download per card, where the
// copy goes).
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "logbook/audio_note.h"
#include "logbook/audio_note_player.h"
#include "logbook/custom_audio_recorder_dialog.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/files/local_files.h"
#include "platform/log/logger.h"
#include "platform/media/audio_player.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <chrono>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

TEST(AudioNoteTime, FormatMinutesSecondsCountsWholeMinutesAndSeconds)
{
    // Fractions of a second are dropped, so 75.9 s reads 01:15. Minutes do not roll over into
    // hours, so 125 minutes stay 125:00, and a negative length counts as zero.
    const struct {
        std::chrono::milliseconds duration;
        const char *text;
    } cases[] = {
        {0ms, "00:00"},
        {999ms, "00:00"},
        {75900ms, "01:15"},
        {std::chrono::minutes(59) + 59s, "59:59"},
        {std::chrono::minutes(125), "125:00"},
        {-5s, "00:00"},
    };

    for (const auto &row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(formatMinutesSeconds(row.duration), QString::fromLatin1(row.text));
    }
}

// ---- The recorder dialog ----

// What the scripted recorder answers, and what it was asked.
struct AudioRecorderScript {
    bool microphone = true;
    // Empty lets the start succeed; other text becomes the message of the AppError that start()
    // throws.
    QString startError;
    bool startSilent = false; // the start fails as a microphone that delivers no sound does
    // Makes stop() remove the file and return no path, the second way a recording can turn out to
    // be without sound.
    bool stopWritesNothing = false;
    QStringList stopErrors; // one per stop, first to last; a stop without one succeeds
    int starts = 0;
    int stops = 0;
    QString path; // the file of the last start
    AudioRecordingFormat format;
};

// Writes a few bytes into the file at start, as a recording would, and hands its path back at stop.
class AudioScriptedRecorder final : public AudioRecorder
{
public:
    // The script is shared because the dialog owns the recorder and may destroy it, while the test
    // still reads the counters and the path.
    explicit AudioScriptedRecorder(std::shared_ptr<AudioRecorderScript> script)
        : m_script(std::move(script))
    {
    }

    QCoro::Task<bool> hasMicrophone() override
    {
        const bool microphone = m_script->microphone;
        co_return microphone;
    }

    QCoro::Task<> start(QString path, AudioRecordingFormat format) override
    {
        // Counter, path and format are noted before anything can throw, so a test can also look at
        // a start that was refused.
        ++m_script->starts;
        m_script->path = path;
        m_script->format = format;
        QFile file(path);
        // The file is written ahead of the refusals below. A failed start therefore leaves a file
        // behind, which lets a test check that the dialog clears it away.
        if (file.open(QIODevice::WriteOnly)) {
            file.write("recorded sound");
        }
        if (m_script->startSilent) {
            throw SilentMicrophoneError(QStringLiteral("the microphone delivered no sound"));
        }
        if (!m_script->startError.isEmpty()) {
            throw AppError(m_script->startError);
        }
        co_return;
    }

    QCoro::Task<std::optional<QString>> stop() override
    {
        // Failed stops count as well, since the counter moves before the error is thrown.
        ++m_script->stops;
        if (!m_script->stopErrors.isEmpty()) {
            // Taking the error out of the list uses it up, so with a single error the first stop
            // fails and the next one succeeds.
            throw AppError(m_script->stopErrors.takeFirst());
        }
        if (m_script->stopWritesNothing) {
            QFile::remove(m_script->path);
            co_return std::nullopt;
        }
        const QString path = m_script->path;
        co_return path;
    }

private:
    std::shared_ptr<AudioRecorderScript> m_script;
};

// A clock moved by hand: advance() fires one tick per whole interval passed.
struct AudioTickClock {
    std::chrono::milliseconds interval{0};
    // Time passed since the last tick that does not yet fill an interval. It is kept between
    // calls, so uneven steps add up correctly.
    std::chrono::milliseconds carried{0};
    std::function<void()> onTick;
    bool running = false;

    // With an interval of 200 ms, steps of 300, 300, 300 and 200 ms fire 1, 2, 1 and 1 ticks, five
    // in all, and carry 100 ms over. Time that passes while the clock is stopped is dropped and
    // not made up later.
    void advance(std::chrono::milliseconds by)
    {
        if (!running) {
            return;
        }
        carried += by;
        // `running` is checked again before each tick, because the callback may itself stop the
        // clock, and the ticks still due must then not fire.
        while (running && carried >= interval) {
            carried -= interval;
            onTick();
        }
    }
};

// Connects the dialog to the test's clock. The dialog owns this object, while the clock behind it
// is shared and stays in the test's hands.
class AudioHandTicker final : public RecorderTicker
{
public:
    explicit AudioHandTicker(std::shared_ptr<AudioTickClock> clock)
        : m_clock(std::move(clock))
    {
    }

    void start(std::chrono::milliseconds interval, std::function<void()> onTick) override
    {
        m_clock->interval = interval;
        // A new recording must not inherit part of a tick from the previous one, or its first tick
        // would come early.
        m_clock->carried = 0ms;
        m_clock->onTick = std::move(onTick);
        m_clock->running = true;
    }

    void stop() override { m_clock->running = false; }

private:
    std::shared_ptr<AudioTickClock> m_clock;
};

// `done` is kept apart from the result, because a cancelled dialog also ends, but without a
// result.
struct AudioDialogOutcome {
    bool done = false;
    std::optional<AudioNoteResult> result;
};

// Opens the real recorder dialog with a scripted recorder and a clock moved by hand, so no test
// needs a microphone or real time. Tests steer it through `script` and `clock`, press its buttons,
// and read what the dialog handed back from `outcome`.
class AudioRecorderDialogTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        root = test::showRoot(QSize(800, 700));
    }

    void TearDown() override
    {
        if (dialog != nullptr) {
            // A test may end with its dialog open. The coroutine behind it writes into `outcome`,
            // a member of this fixture, so it has to finish before the fixture goes away.
            startDetached(dialog->_cancel());
            (void)QTest::qWaitFor([this] {
                return outcome.done;
            });
        }
        if (!script->path.isEmpty()) {
            // A saved recording belongs to the caller, here the test, so the file of the last
            // start is removed if it still exists.
            QFile::remove(script->path);
        }
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Starts the dialog in the background and returns once it is shown. The answer arrives later
    // in `outcome`, so a test that opens several dialogs must reset `outcome` before each.
    CustomAudioRecorderDialog *open()
    {
        AudioRecorderDialogOptions options;
        options.makeRecorder = [this] {
            return std::make_unique<AudioScriptedRecorder>(script);
        };
        options.makeTicker = [this] {
            return std::make_unique<AudioHandTicker>(clock);
        };
        // Context, options and target are parameters and not captures: the lambda is a temporary
        // that is gone once the call returns, while the coroutine keeps its parameters until the
        // dialog closes.
        startDetached(
            [](QWidget *context, AudioRecorderDialogOptions options, AudioDialogOutcome *out) -> QCoro::Task<> {
                auto showing = showAudioRecorderDialog(context, std::move(options));
                out->result = co_await std::move(showing);
                // Set last, so whoever waits for `done` finds the result already in place.
                out->done = true;
            }(root.get(), options, &outcome));
        dialog = qobject_cast<CustomAudioRecorderDialog *>(test::waitForDialog());
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Clicks `button` and waits until the dialog is done with what it started.
    void press(QPushButton *button)
    {
        // click() also works on a hidden button, so without this check a test could press
        // something the user cannot see.
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        button->click();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            // Saving closes the dialog, which may be deleted during the wait. The QPointer is then
            // null, and that counts as finished.
            return dialog == nullptr || !dialog->busy();
        }));
    }

    // Waits for the coroutine that opened the dialog and not for the widget, so `outcome.result`
    // can be read afterwards.
    void waitClosed()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return outcome.done;
        }));
    }

    // The names of the action buttons shown, left to right.
    [[nodiscard]] QStringList shownActions() const
    {
        QStringList names;
        // The names follow the order of this list, hidden buttons are left out, and the texts are
        // those of the current language.
        for (QPushButton *button : {dialog->discardButton(),
                                    dialog->cancelButton(),
                                    dialog->recordButton(),
                                    dialog->stopButton(),
                                    dialog->saveButton()}) {
            if (button->isVisible()) {
                names << button->text();
            }
        }
        return names;
    }

    // The makers in open() read this pointer for each new recorder, so tests reset the struct
    // behind it and leave the pointer itself alone.
    std::shared_ptr<AudioRecorderScript> script = std::make_shared<AudioRecorderScript>();
    std::shared_ptr<AudioTickClock> clock = std::make_shared<AudioTickClock>();
    std::unique_ptr<MainApp> root;
    // Becomes null by itself when the dialog is deleted, which press() and TearDown rely on.
    QPointer<CustomAudioRecorderDialog> dialog;
    AudioDialogOutcome outcome;
};

TEST_F(AudioRecorderDialogTest, ARecordingStoppedAfterFifteenTicksIsSavedWithItsCountedLength)
{
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(dialog->state(), CustomAudioRecorderDialog::State::idle);
    EXPECT_EQ(dialog->timeText(), QStringLiteral("00:00"));
    EXPECT_EQ(dialog->statusText(), QStringLiteral("Ready to record"));
    EXPECT_EQ(shownActions(), (QStringList{QStringLiteral("cancel"), QStringLiteral("Record")}));

    press(dialog->recordButton());
    ASSERT_EQ(dialog->state(), CustomAudioRecorderDialog::State::recording);
    // One tick stands for 200 ms of recording, so the 15 ticks below make 3000 ms, shown as 00:03.
    EXPECT_EQ(clock->interval, 200ms);
    EXPECT_EQ(script->format.bitRate, 128000);
    EXPECT_EQ(script->format.sampleRate, 44100);
    EXPECT_EQ(script->format.channelCount, 2);
    // A new file of the private folder, named by a UUID.
    const QFileInfo file(script->path);
    EXPECT_EQ(file.absolutePath(), privateTempFolder());
    EXPECT_EQ(file.suffix(), QStringLiteral("m4a"));
    // fromString gives a null UUID for a name it cannot parse, so a result that is not null shows
    // the name has that form.
    EXPECT_FALSE(QUuid::fromString(file.completeBaseName()).isNull()) << file.fileName().toStdString();
    EXPECT_EQ(dialog->statusText(), QStringLiteral("Recording \u2026"));
    // While recording, stopping is the only action offered, with neither cancel nor discard among
    // the buttons.
    EXPECT_EQ(shownActions(), QStringList{QStringLiteral("Stop")});

    for (int tick = 0; tick < 15; ++tick) {
        clock->advance(200ms);
    }
    EXPECT_EQ(dialog->timeText(), QStringLiteral("00:03"));
    press(dialog->stopButton());
    EXPECT_EQ(dialog->state(), CustomAudioRecorderDialog::State::recorded);
    EXPECT_EQ(dialog->timeText(), QStringLiteral("00:03"));
    EXPECT_EQ(dialog->statusText(), QStringLiteral("Recording ready to save"));
    EXPECT_EQ(shownActions(),
              (QStringList{QStringLiteral("Discard"), QStringLiteral("cancel"), QStringLiteral("Save")}));

    press(dialog->saveButton());
    waitClosed();
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->durationMs, 3000);
    EXPECT_EQ(outcome.result->path, script->path);
    // Handed over: the file is the caller's now.
    EXPECT_TRUE(QFile::exists(script->path));
}

TEST_F(AudioRecorderDialogTest, TheLengthIsTheCountOfWholeTicks)
{
    // The length is ticks times 200 ms, and a tick that has begun does not count: 1100 ms hold
    // five whole ticks and give 1000, 1200 ms give 1200, and 199 ms give 0.
    const struct {
        const char *name;
        QList<std::chrono::milliseconds> steps;
        qint64 length;
    } cases[] = {
        {"1.1 s at once", {1100ms}, 1000},
        {"1.1 s in odd steps", {300ms, 300ms, 300ms, 200ms}, 1000},
        {"1.2 s", {1200ms}, 1200},
        {"less than a tick", {199ms}, 0},
    };

    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // Without the reset, `done` from the previous case would let waitClosed return before this
        // dialog has ended.
        outcome = AudioDialogOutcome();
        ASSERT_NE(open(), nullptr);
        press(dialog->recordButton());
        for (const std::chrono::milliseconds step : row.steps) {
            clock->advance(step);
        }
        press(dialog->stopButton());
        press(dialog->saveButton());
        waitClosed();
        ASSERT_TRUE(outcome.result.has_value());
        EXPECT_EQ(outcome.result->durationMs, row.length);
        // TearDown removes only the file of the last start, so each case clears up its own saved
        // recording.
        QFile::remove(script->path);
    }
}

TEST_F(AudioRecorderDialogTest, ARefusedStartStaysReadyToRecordWithItsReason)
{
    const struct {
        const char *name;
        bool microphone;
        bool silent;
        const char *startError;
        const char *shown;
    } cases[] = {
        {"no input device", false, false, "", "No microphone was found"},
        {"a microphone that stays silent",
         true,
         true,
         "",
         "The recording captured no sound. Check that the microphone is connected and not muted, then try again."},
        {"the device refuses", true, false, "the audio device is busy", "the audio device is busy"},
    };

    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        outcome = AudioDialogOutcome();
        *script = AudioRecorderScript();
        // The script was reset through the pointer just before, so nothing from the previous case,
        // such as its path, carries over.
        script->microphone = row.microphone;
        script->startSilent = row.silent;
        script->startError = QString::fromLatin1(row.startError);
        ASSERT_NE(open(), nullptr);
        press(dialog->recordButton());
        EXPECT_EQ(dialog->state(), CustomAudioRecorderDialog::State::idle);
        EXPECT_EQ(dialog->statusText(), QStringLiteral("Ready to record"));
        EXPECT_EQ(dialog->timeText(), QStringLiteral("00:00"));
        EXPECT_EQ(dialog->errorText(), QString::fromLatin1(row.shown));
        EXPECT_EQ(shownActions(), (QStringList{QStringLiteral("cancel"), QStringLiteral("Record")}));
        // Nothing of the attempt is left.
        if (!script->path.isEmpty()) {
            // The scripted recorder wrote this file before it refused, so the dialog itself must
            // have deleted it. With no input device the path may be empty, as no start was needed
            // to find that out.
            EXPECT_FALSE(QFile::exists(script->path));
        }

        // "Record" may be pressed again, and the reason goes once it starts.
        script->microphone = true;
        script->startSilent = false;
        script->startError.clear();
        press(dialog->recordButton());
        EXPECT_EQ(dialog->state(), CustomAudioRecorderDialog::State::recording);
        EXPECT_EQ(dialog->errorText(), QString());
        // This cancels a running recording, so the case ends without a result and the next one can
        // open a dialog of its own.
        startDetached(dialog->_cancel());
        waitClosed();
    }
}

TEST_F(AudioRecorderDialogTest, AFailingStopKeepsRecordingWithTheTimeStopped)
{
    ASSERT_NE(open(), nullptr);
    press(dialog->recordButton());
    clock->advance(2000ms);
    // One error for two stops: the first press fails, and the second finds the list empty and
    // succeeds.
    script->stopErrors = {QStringLiteral("the encoder did not finish")};
    press(dialog->stopButton());
    EXPECT_EQ(dialog->state(), CustomAudioRecorderDialog::State::recording);
    EXPECT_EQ(dialog->errorText(), QStringLiteral("the encoder did not finish"));
    EXPECT_EQ(shownActions(), QStringList{QStringLiteral("Stop")});
    clock->advance(1000ms);
    // The first press on "Stop" halted the ticker, and the failure did not start it again. The
    // extra second is therefore not counted, and the length stays at ten ticks, 2000 ms.
    EXPECT_EQ(dialog->timeText(), QStringLiteral("00:02"));

    press(dialog->stopButton());
    EXPECT_EQ(dialog->state(), CustomAudioRecorderDialog::State::recorded);
    EXPECT_EQ(dialog->errorText(), QString());
    press(dialog->saveButton());
    waitClosed();
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->durationMs, 2000);
}

// A recording that brought no sound: the user reads why in the chosen language, and no error alert is raised,
// as nothing went wrong in the program.
TEST_F(AudioRecorderDialogTest, ARecordingWithoutSoundSaysSoInTheUsersLanguage)
{
    const struct {
        const char *name;
        AppLanguages language;
        bool silentStart;
        const char *shown;
    } cases[] = {
        {"a stop that wrote nothing",
         AppLanguages::en,
         false,
         "The recording captured no sound. Check that the microphone is connected and not muted, then try again."},
        {"a silent start, in German",
         AppLanguages::de,
         true,
         "Bei der Aufnahme kam kein Ton an. Prüfen Sie, ob das Mikrofon angeschlossen und nicht stummgeschaltet ist, "
         "und versuchen Sie es erneut."},
        {"a stop that wrote nothing, in French",
         AppLanguages::fr,
         false,
         "L'enregistrement n'a capté aucun son. Vérifiez que le micro est branché et non coupé, puis réessayez."},
    };

    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        AppState::instance().texts.fill(row.language);
        AppState::instance().logger().clearHistory();
        outcome = AudioDialogOutcome();
        *script = AudioRecorderScript();
        script->startSilent = row.silentStart;
        // The two switches exclude each other, so a case loses its sound either at the start or at
        // the stop.
        script->stopWritesNothing = !row.silentStart;
        ASSERT_NE(open(), nullptr);
        press(dialog->recordButton());
        if (!row.silentStart) {
            // Five ticks are counted before the stop, so the 00:00 expected below shows that the
            // time is reset when no sound came.
            clock->advance(1000ms);
            press(dialog->stopButton());
        }
        EXPECT_EQ(dialog->state(), CustomAudioRecorderDialog::State::idle);
        EXPECT_EQ(dialog->timeText(), QStringLiteral("00:00"));
        // The German and French texts hold letters outside ASCII. They are UTF-8 here and would
        // come out garbled through fromLatin1.
        EXPECT_EQ(dialog->errorText(), QString::fromUtf8(row.shown));
        // The history was cleared at the top of the case, so an error found here comes from this
        // recording.
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            EXPECT_NE(entry.level, LogLevel::Error) << entry.message.toStdString();
        }
        startDetached(dialog->_cancel());
        waitClosed();
    }
    AppState::instance().texts.fill(AppLanguages::en);
}

TEST_F(AudioRecorderDialogTest, DiscardDeletesTheRecordingAndStartsAfresh)
{
    ASSERT_NE(open(), nullptr);
    press(dialog->recordButton());
    clock->advance(1400ms);
    press(dialog->stopButton());
    const QString first = script->path;
    ASSERT_TRUE(QFile::exists(first));

    press(dialog->discardButton());
    EXPECT_EQ(dialog->state(), CustomAudioRecorderDialog::State::idle);
    EXPECT_EQ(dialog->statusText(), QStringLiteral("Ready to record"));
    EXPECT_EQ(dialog->timeText(), QStringLiteral("00:00"));
    EXPECT_FALSE(QFile::exists(first));

    press(dialog->recordButton());
    // A second recording gets a file name of its own and does not use the discarded one again. The
    // test ends while this recording runs, and TearDown cancels it.
    EXPECT_NE(script->path, first);
    EXPECT_EQ(dialog->timeText(), QStringLiteral("00:00"));
}

TEST_F(AudioRecorderDialogTest, CancelDropsTheRecordingAndHandsNothingBack)
{
    const struct {
        const char *name;
        bool stopFirst;
        bool escape;
        // One stop in both cases, for different reasons: Escape has to stop the running recorder,
        // while with a recording ready the stop has already happened and must not be repeated.
        int stops;
    } cases[] = {
        {"Escape while recording", false, true, 1},
        {"cancel with a recording ready", true, false, 1},
    };

    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        outcome = AudioDialogOutcome();
        *script = AudioRecorderScript();
        ASSERT_NE(open(), nullptr);
        press(dialog->recordButton());
        clock->advance(1000ms);
        if (row.stopFirst) {
            press(dialog->stopButton());
        }
        // A click beside the card leaves the dialog open.
        const QPoint beside(5, 5);
        // Makes sure the point really lies outside the card, or the click would not test what
        // happens beside it.
        ASSERT_FALSE(dialog->card()->geometry().contains(beside));
        QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, beside);
        // Gives the event loop a moment, so that a dialog closing on the click would be noticed by
        // the checks that follow.
        QTest::qWait(5);
        ASSERT_FALSE(outcome.done);
        ASSERT_TRUE(dialog->isVisible());

        if (row.escape) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            dialog->cancelButton()->click();
        }
        waitClosed();
        EXPECT_FALSE(outcome.result.has_value());
        EXPECT_EQ(script->stops, row.stops);
        // The file must be gone on both ways out, since no caller learns its path when the result
        // is empty.
        EXPECT_FALSE(QFile::exists(script->path));
    }
}

TEST_F(AudioRecorderDialogTest, TextsFollowALanguageSwitch)
{
    ASSERT_NE(open(), nullptr);
    press(dialog->recordButton());
    clock->advance(400ms);
    press(dialog->stopButton());
    AppState::instance().texts.fill(AppLanguages::de);
    QEvent change(QEvent::LanguageChange);
    // Filling the texts is followed by a LanguageChange event sent by hand. sendEvent delivers it
    // before it returns, so the new texts can be checked at once, without a wait.
    QCoreApplication::sendEvent(dialog.data(), &change);
    EXPECT_EQ(dialog->statusText(), QStringLiteral("Aufnahme bereit zum Speichern"));
    EXPECT_EQ(shownActions(),
              (QStringList{QStringLiteral("Verwerfen"), QStringLiteral("Abbrechen"), QStringLiteral("Speichern")}));
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Audionotiz"));
    AppState::instance().texts.fill(AppLanguages::en);
}

// ---- The player card ----

// What the scripted player was asked; its reports are sent by the test.
class AudioScriptedPlayer final : public AudioPlayer
{
public:
    // Nothing plays here: the three calls are only recorded. Length, position and end are reported
    // when a test emits the signals itself.
    void play(const QUrl &source) override { played << source; }

    void pause() override { ++pauses; }

    void seek(qint64 positionMs) override { seeks << positionMs; }

    QList<QUrl> played;
    int pauses = 0;
    QList<qint64> seeks;
};

// Builds single player cards with a scripted player and a scripted download. The test plays both
// outer sides: it emits the player's signals and decides through `gate` and `downloadBytes` when a
// download ends and what it brings.
class AudioNotePlayerTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
        setAudioPlayerFactory([this] {
            auto made = std::make_unique<AudioScriptedPlayer>();
            // The card receives the player, and the fixture keeps only a guarded pointer, so
            // destroying the card does not leave a dangling one. A new card replaces the pointer.
            player = made.get();
            return made;
        });
    }

    std::unique_ptr<AudioNotePlayer> card(qint64 storedMs, const QString &audioName = QStringLiteral("note.m4a"))
    {
        AudioNotePlayerOptions options;
        options.bucket = kLogbookAudioBucket;
        options.storagePath = QStringLiteral("entry-1/") + audioName;
        options.storedDurationMs = storedMs;
        // The coroutine uses its capture again after waiting, so the function object must outlive
        // a download that is held back.
        options.download = [this](QPointer<QWidget>, QString path, QString bucket) -> QCoro::Task<QByteArray> {
            downloads << bucket + QLatin1Char('/') + path;
            // Works on its own copy of the pointer, so the completion stays alive even if the test
            // resets `gate` while the download waits.
            if (const std::shared_ptr<Completion<bool>> held = gate) {
                co_await held->wait();
            }
            const QByteArray bytes = downloadBytes;
            co_return bytes;
        };
        auto made = std::make_unique<AudioNotePlayer>(options);
        made->resize(420, 48);
        made->show();
        return made;
    }

    // Clicks and waits until the card is no longer loading. Once a copy exists there is nothing to
    // load, so the same helper also serves for pausing and resuming.
    void pressPlay(AudioNotePlayer *shown)
    {
        shown->playButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([shown] {
            return !shown->loading();
        }));
    }

    QPointer<AudioScriptedPlayer> player;
    // While set, downloads wait for it.
    std::shared_ptr<Completion<bool>> gate;
    // One "bucket/path" line per download asked for, noted before any waiting, so a held download
    // is counted too.
    QStringList downloads;
    QByteArray downloadBytes = "stored sound";
};

TEST_F(AudioNotePlayerTest, WithoutAnyLengthTheSliderRestsAtZero)
{
    const auto shown = card(0);
    EXPECT_FALSE(shown->slider()->isEnabled());
    EXPECT_EQ(shown->slider()->value(), 0);
    EXPECT_EQ(shown->timeText(), QStringLiteral("00:00 / 00:00"));
    // A reported length of 0 leaves it so.
    Q_EMIT player->durationChanged(0);
    EXPECT_FALSE(shown->slider()->isEnabled());
    EXPECT_EQ(shown->timeText(), QStringLiteral("00:00 / 00:00"));
}

TEST_F(AudioNotePlayerTest, TheReportedLengthAndPositionDriveTheSliderAndTheTime)
{
    const auto shown = card(3000);
    // The stored length of 3 s makes the slider usable before the player has reported one. The
    // reported 4 s then take its place.
    EXPECT_TRUE(shown->slider()->isEnabled());
    EXPECT_EQ(shown->timeText(), QStringLiteral("00:00 / 00:03"));
    Q_EMIT player->durationChanged(4000);
    Q_EMIT player->positionChanged(1000);
    EXPECT_EQ(shown->timeText(), QStringLiteral("00:01 / 00:04"));
    // 1000 of 4000 ms is a quarter of the length, so the slider stands at a quarter of its steps.
    EXPECT_EQ(shown->slider()->value(), AudioNotePlayer::kSliderSteps / 4);

    // Moving the slider seeks the player to that share of the length.
    shown->slider()->setValue(AudioNotePlayer::kSliderSteps / 2);
    ASSERT_FALSE(player->seeks.isEmpty());
    // Half of the slider's steps means half of the reported 4000 ms, so 2000 ms. The time follows
    // at once, without a report from the player.
    EXPECT_EQ(player->seeks.last(), 2000);
    EXPECT_EQ(shown->timeText(), QStringLiteral("00:02 / 00:04"));
    // The position stays within the length.
    Q_EMIT player->positionChanged(9000);
    // The report of 9000 ms lies beyond the 4000 ms length and is cut to it, so the slider stops
    // at its last step.
    EXPECT_EQ(shown->slider()->value(), AudioNotePlayer::kSliderSteps);
    EXPECT_EQ(shown->timeText(), QStringLiteral("00:04 / 00:04"));
}

TEST_F(AudioNotePlayerTest, TheNoteIsDownloadedOnceAndPlaysFromItsCopy)
{
    const auto shown = card(2000);
    // A second press while the note downloads does nothing.
    gate = std::make_shared<Completion<bool>>();
    shown->playButton()->click();
    // The gate keeps the first download pending, so the second click certainly falls into the
    // loading time.
    ASSERT_TRUE(shown->loading());
    shown->playButton()->click();
    gate->complete(true);
    ASSERT_TRUE(QTest::qWaitFor([&shown] {
        return !shown->loading();
    }));
    // Later downloads must not wait, so the gate is taken away once it has served.
    gate.reset();
    // Two presses, one entry: the second press started no download of its own.
    ASSERT_EQ(downloads, QStringList{QStringLiteral("logbookAudio/entry-1/note.m4a")});
    ASSERT_TRUE(shown->localFile().has_value());
    ASSERT_EQ(player->played, QList<QUrl>{QUrl::fromLocalFile(*shown->localFile())});
    EXPECT_TRUE(shown->playing());
    EXPECT_EQ(shown->playButton()->toolTip(), QStringLiteral("Pause"));
    QFile copy(*shown->localFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), downloadBytes);

    // Pressing a playing card pauses it, and pressing again plays the same local copy. That makes
    // two plays in all, but still one download.
    pressPlay(shown.get());
    EXPECT_EQ(player->pauses, 1);
    EXPECT_FALSE(shown->playing());
    EXPECT_EQ(shown->playButton()->toolTip(), QStringLiteral("Play"));
    pressPlay(shown.get());
    EXPECT_EQ(downloads.size(), 1);
    EXPECT_EQ(player->played.size(), 2);
    EXPECT_EQ(player->played.last(), player->played.first());

    // The end of the note stops the card at its beginning.
    Q_EMIT player->positionChanged(2000);
    Q_EMIT player->completed();
    EXPECT_FALSE(shown->playing());
    // The end report moves the card from the 2000 ms just reported back to 0, so the next press
    // starts at the beginning.
    EXPECT_EQ(shown->positionMs(), 0);
    EXPECT_EQ(shown->timeText(), QStringLiteral("00:00 / 00:02"));
}

TEST_F(AudioNotePlayerTest, ADownloadThatBringsNothingLeavesTheCardSilentUntilTheNextPress)
{
    // An empty answer must not count as a copy: nothing is written or played, and localFile()
    // stays without a value.
    downloadBytes.clear();
    const auto shown = card(2000);
    pressPlay(shown.get());
    EXPECT_FALSE(shown->playing());
    EXPECT_TRUE(player->played.isEmpty());
    EXPECT_FALSE(shown->localFile().has_value());

    downloadBytes = "stored sound";
    pressPlay(shown.get());
    // The empty answer is not remembered, so the next press downloads again and this time plays.
    EXPECT_EQ(downloads.size(), 2);
    EXPECT_TRUE(shown->playing());
}

TEST_F(AudioNotePlayerTest, TheCopyGoesIntoANewFileOfThePrivateFolderWhateverTheStoredName)
{
    const QString folder = privateTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QDir temp(QDir::tempPath());
    // The first name would climb two folders up if it were joined to the private folder as it
    // stands; the second is an ordinary one. Both must be treated alike.
    for (const QString &name : {QStringLiteral("../../x.m4a"), QStringLiteral("note.m4a")}) {
        SCOPED_TRACE(name.toStdString());
        QString copy;
        {
            // The inner block destroys the card at its end, while the path is kept outside so that
            // the deletion can be checked.
            const auto shown = card(2000, name);
            pressPlay(shown.get());
            ASSERT_TRUE(shown->localFile().has_value());
            copy = *shown->localFile();
            EXPECT_EQ(QFileInfo(copy).absolutePath(), folder);
            // The copy does not take over the last part of the stored name, so the name in storage
            // has no say in what the local file is called.
            EXPECT_NE(QFileInfo(copy).fileName(), QFileInfo(name).fileName());
            EXPECT_TRUE(QFile::exists(copy));
        }
        // Gone with its card.
        EXPECT_FALSE(QFile::exists(copy));
    }
    // The places where x.m4a could have landed: the system's temp folder, two folders above the
    // private one, and the private folder itself under the plain name.
    for (const QString &outside : {temp.filePath(QStringLiteral("x.m4a")),
                                   QDir(folder).filePath(QStringLiteral("../../x.m4a")),
                                   QDir(folder).filePath(QStringLiteral("x.m4a"))}) {
        EXPECT_FALSE(QFile::exists(outside)) << outside.toStdString();
    }
}

} // namespace
} // namespace velmar
