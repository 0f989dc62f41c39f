/*
 * Tests two ways of handing bytes and a file name to the desktop, openBytesAsTempFile and
 * PdfOpener::openBytes, and holds both to largely the same expectations. The fixture replaces the
 * system opener and the save prompt with recorders, and a timer answers a question dialog while
 * the tested task is still running. A test scripts the answers in fixture members, calls run, then
 * compares the recorded paths, names, questions and log lines with what it expects. Recorders and
 * log history accumulate across runs within one test, so a loop that checks each run separately
 * must clear them first.
 */
#include "app/file_opening.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/temp_path_guard.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace velmar
{
namespace
{

// Selects the function that run calls, so one loop can put both through the same checks.
enum class Entry { openBytesAsTempFile, pdfOpener };

const char *entryName(Entry entry)
{
    return entry == Entry::openBytesAsTempFile ? "openBytesAsTempFile" : "PdfOpener::openBytes";
}

// The marker keeps a missing or unreadable file distinct from an empty one, which would give an
// empty array.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Filters the application-wide log history in its stored order. It sees everything since the last
// clearHistory, so expected counts depend on when that was called.
QStringList linesOf(LogLevel level)
{
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == level) {
            lines << entry.message;
        }
    }
    return lines;
}

QStringList errorLines()
{
    return linesOf(LogLevel::Error);
}

// Stands in for the desktop: the system's opener records what it was asked to open (and the file's bytes at
// that moment) and gives a scripted answer; the save prompt records the proposed names and answers with a
// scripted path; a question shown meanwhile is recorded (title and message) and answered as scripted.
class FileOpening : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // The questions are compared with literal English text, so the language has to be fixed
        // before any dialog is built.
        AppState::instance().texts.fill(AppLanguages::en);
        tmp = std::make_unique<test::TempPathGuard>();
        ASSERT_TRUE(saveFolder.isValid());
        setSystemOpener([this](const QString &path) {
            opened << path;
            // The bytes are read during the call because a later run may write to the same path;
            // reading them afterwards would show only the last content.
            openedBytes << contentOf(path);
            return openerAnswer;
        });
        // The lambda only forwards to a static coroutine. A coroutine lambda with captures would
        // read them through the lambda object after suspension, whereas the parameters of
        // answerSaveAs live in its own frame.
        setSaveAsPrompter([this](QWidget *, QString name) {
            return answerSaveAs(this, std::move(name));
        });
        // The run is waiting for the dialog's answer, so the test body cannot give it; the timer
        // does so from the event loop.
        QObject::connect(&questionWatch, &QTimer::timeout, [this] {
            AppDialog *dialog = test::shownDialog();
            // A clicked dialog can still be found on a later tick until it is deleted. The
            // property mark keeps it from being recorded and clicked twice.
            if (dialog == nullptr || dialog->property("answered").toBool()) {
                return;
            }
            dialog->setProperty("answered", true);
            const test::DialogTexts texts = test::dialogTexts(dialog);
            questions << texts.title + u'|' + texts.message;
            const char *button = answerYes ? "confirmButton" : "cancelButton";
            if (auto *answer = dialog->findChild<QPushButton *>(QLatin1String(button))) {
                // The label is read before the click, since the click may close the dialog.
                questionButtons << answer->text();
                answer->click();
            }
        });
        questionWatch.start(5);
    }

    void TearDown() override
    {
        tmp.reset();
        test::AppFixture::TearDown();
    }

    static QCoro::Task<std::optional<QString>> answerSaveAs(FileOpening *self, QString name)
    {
        self->proposedNames << name;
        // A copy: co_return moves from a non-const lvalue, and the answer is scripted for several runs.
        const std::optional<QString> answer = self->saveAnswer;
        co_return answer;
    }

    // Runs one of the two entry points; openBytesAsTempFile has no result and counts as true.
    static bool run(Entry entry, const QByteArray &bytes, const QString &fileName)
    {
        // Only the PdfOpener branch writes through the pointer, so this initial value is the
        // result for openBytesAsTempFile.
        bool result = true;
        // The lambda captures nothing and takes its arguments by value, so the coroutine frame
        // holds its own copies. Only the result is reached by pointer, which requires the task to
        // end before this function returns.
        test::runTask([](Entry e, QByteArray b, QString name, bool *out) -> QCoro::Task<> {
            if (e == Entry::openBytesAsTempFile) {
                co_await openBytesAsTempFile(b, name);
            } else {
                *out = co_await PdfOpener::openBytes(b, name);
            }
        }(entry, bytes, fileName, &result));
        // A question of this run is gone before the next one asks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return result;
    }

    std::unique_ptr<test::TempPathGuard> tmp;
    QTemporaryDir saveFolder;
    SystemOpenResult openerAnswer{true, QStringLiteral("done"), QString()};
    // An empty value plays the user cancelling the save chooser.
    std::optional<QString> saveAnswer;
    QStringList opened;
    // Parallel to opened: entry i holds the bytes found at path i when the opener was called.
    QList<QByteArray> openedBytes;
    QStringList proposedNames;
    QTimer questionWatch;
    bool answerYes = true;
    QStringList questions;
    QStringList questionButtons;
};

TEST_F(FileOpening, ViewableFilesAreWrittenUnderTheirBaseNameIntoThePrivateFolderAndOpened)
{
    for (const Entry entry : {Entry::openBytesAsTempFile, Entry::pdfOpener}) {
        SCOPED_TRACE(entryName(entry));
        opened.clear();
        openedBytes.clear();
        // The directory part must be dropped, so this name and the plain one below lead to the
        // same path.
        EXPECT_TRUE(run(entry, QByteArray("%PDF first"), QStringLiteral("../evil.pdf")));
        EXPECT_TRUE(run(entry, QByteArray("%PDF second"), QStringLiteral("evil.pdf")));

        const QString expected = QDir(privateTempFolder()).filePath(QStringLiteral("evil.pdf"));
        EXPECT_EQ(opened, (QStringList{expected, expected}));
        EXPECT_EQ(openedBytes, (QList<QByteArray>{"%PDF first", "%PDF second"}));
        // Exactly one file shows that the second write replaced the first instead of creating a
        // numbered sibling.
        EXPECT_EQ(QDir(privateTempFolder()).entryList(QDir::Files), QStringList{QStringLiteral("evil.pdf")});
        // This is where "../evil.pdf" would land if it were resolved against the private folder.
        EXPECT_FALSE(QFileInfo::exists(QDir(tmp->path()).filePath(QStringLiteral("evil.pdf"))));
        EXPECT_TRUE(proposedNames.isEmpty());
        EXPECT_EQ(errorLines(), QStringList());
    }
}

TEST_F(FileOpening, OtherTypesAreNeverOpenedButOfferedForSaving)
{
    for (const Entry entry : {Entry::openBytesAsTempFile, Entry::pdfOpener}) {
        for (const QString &name :
             {QStringLiteral("run.sh"), QStringLiteral("x.desktop"), QStringLiteral("../../.bashrc")}) {
            SCOPED_TRACE(std::string(entryName(entry)) + " " + name.toStdString());
            proposedNames.clear();
            // For "../../.bashrc" this gives ".bashrc", the name the prompt must propose.
            const QString safeName = QFileInfo(name).fileName();
            saveAnswer = saveFolder.filePath(safeName);
            EXPECT_TRUE(run(entry, QByteArray("#!/bin/sh"), name));
            EXPECT_EQ(proposedNames, QStringList{safeName});
            EXPECT_EQ(contentOf(*saveAnswer), QByteArray("#!/bin/sh"));
        }
    }
    // Opened paths, questions and errors are not cleared in the loops, so these checks cover all
    // six runs.
    EXPECT_EQ(opened, QStringList());
    // Without the Hidden flag a stray ".bashrc" would not be listed and the check would miss it.
    EXPECT_EQ(QDir(privateTempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(errorLines(), QStringList());
    EXPECT_EQ(questions, QStringList());
}

// No program opens the file: the user reads so and is offered "Save as…". Being told is all the user needs,
// so the opener's failure is a warning, which raises no error alert.
TEST_F(FileOpening, WhenNoProgramOpensTheFileSaveAsIsOffered)
{
    openerAnswer = {false, QStringLiteral("noAppToOpen"), QStringLiteral("no program is registered to open a.pdf")};

    // One user reaction and its outcome. The result is compared only for PdfOpener, and errors
    // holds the expected line beginnings without the entry point's prefix.
    struct Case {
        const char *what;
        bool answerYes;
        std::optional<QString> saveAnswer;
        bool result;
        QStringList errors;
    };

    // The directory "missing" is never created, so writing to this path fails.
    const QString unwritable = saveFolder.filePath(QStringLiteral("missing/a.pdf"));
    // Declining or cancelling still counts as success; only a save that was attempted and failed
    // gives false.
    const Case cases[] = {
        {"saved", true, saveFolder.filePath(QStringLiteral("kept.pdf")), true, {}},
        {"save as declined", false, std::nullopt, true, {}},
        {"the save chooser cancelled", true, std::nullopt, true, {}},
        {"not writable", true, unwritable, false, {QStringLiteral("cannot write ") + unwritable}},
    };
    // Joins the code and the detail text of openerAnswer above, so the two must be changed
    // together.
    const QString warning = QStringLiteral("openWithSystem noAppToOpen no program is registered to open a.pdf");
    for (const Entry entry : {Entry::openBytesAsTempFile, Entry::pdfOpener}) {
        const QString prefix = entry == Entry::pdfOpener ? QStringLiteral("PdfOpener.openBytes: ")
                                                         : QStringLiteral("openBytesAsTempFile: ");
        // PdfOpener logs a failed save under a different prefix than the opener's warning, while
        // openBytesAsTempFile uses one prefix for both.
        const QString errorPrefix = entry == Entry::pdfOpener ? QStringLiteral("PdfOpener.openBytes share fallback: ")
                                                              : QStringLiteral("openBytesAsTempFile: ");
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(entryName(entry)) + ": " + c.what);
            AppState::instance().logger().clearHistory();
            proposedNames.clear();
            opened.clear();
            questions.clear();
            questionButtons.clear();
            answerYes = c.answerYes;
            saveAnswer = c.saveAnswer;

            const bool result = run(entry, QByteArray("%PDF"), QStringLiteral("a.pdf"));
            if (entry == Entry::pdfOpener) {
                EXPECT_EQ(result, c.result);
            }
            EXPECT_EQ(opened.size(), 1);
            EXPECT_EQ(questions,
                      QStringList{QStringLiteral("No program for this file|No program on this computer can open "
                                                 "\"a.pdf\". You can save the file instead.")});
            EXPECT_EQ(questionButtons,
                      QStringList{c.answerYes ? QStringLiteral("Save as…") : QStringLiteral("cancel")});
            EXPECT_EQ(proposedNames, c.answerYes ? QStringList{QStringLiteral("a.pdf")} : QStringList());
            const QStringList warnings = linesOf(LogLevel::Warning);
            // A fatal check, because the next line indexes the list.
            ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
            EXPECT_TRUE(warnings[0].startsWith(prefix + warning)) << warnings[0].toStdString();
            const QStringList errors = errorLines();
            ASSERT_EQ(errors.size(), c.errors.size()) << errors.join(u'\n').toStdString();
            for (qsizetype i = 0; i < c.errors.size(); ++i) {
                EXPECT_TRUE(errors[i].startsWith(errorPrefix + c.errors[i])) << errors[i].toStdString();
            }
            // Skips the cases without a written file: no chosen path, or a path that could not be
            // written.
            if (c.result && c.saveAnswer) {
                EXPECT_EQ(contentOf(*c.saveAnswer), QByteArray("%PDF"));
            }
        }
    }
}

// Something else sits where the private folder belongs: nothing is written into the shared temporary
// directory, nothing is opened, and the failure is logged.
TEST_F(FileOpening, AFolderThatCannotBeMadePrivateIsNeverUsed)
{
    const QString folder = privateTempFolder();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A regular file now occupies the folder's path, so no directory can be created there.
    ASSERT_TRUE(writeFileFlushed(folder, QByteArray("planted")));
    saveAnswer = saveFolder.filePath(QStringLiteral("a.pdf"));

    // The result is ignored because run reports true for this entry point whatever happens.
    run(Entry::openBytesAsTempFile, QByteArray("%PDF"), QStringLiteral("a.pdf"));
    QStringList errors = errorLines();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("openBytesAsTempFile: no private folder for temporary files")))
        << errors[0].toStdString();
    EXPECT_TRUE(proposedNames.isEmpty());

    AppState::instance().logger().clearHistory();
    // Unlike openBytesAsTempFile, which stops after logging, PdfOpener goes on to the save prompt,
    // so it still succeeds and the bytes reach the chosen path.
    EXPECT_TRUE(run(Entry::pdfOpener, QByteArray("%PDF"), QStringLiteral("a.pdf")));
    errors = errorLines();
    ASSERT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("PdfOpener.openBytes: no private folder for temporary files")))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith(QStringLiteral("PdfOpener.openBytes: #0 "))) << errors[1].toStdString();
    EXPECT_EQ(proposedNames, QStringList{QStringLiteral("a.pdf")});
    EXPECT_EQ(contentOf(*saveAnswer), QByteArray("%PDF"));

    EXPECT_EQ(opened, QStringList());
    EXPECT_EQ(questions, QStringList());
    // The planted file must be neither replaced nor overwritten, and the next check shows that no
    // other file was put beside it.
    EXPECT_EQ(contentOf(folder), QByteArray("planted"));
    EXPECT_EQ(QDir(tmp->path()).entryList(QDir::Files), QStringList{QFileInfo(folder).fileName()});
}

} // namespace
} // namespace velmar
