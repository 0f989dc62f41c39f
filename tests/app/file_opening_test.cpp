#include "app/file_opening.h"

#include "app/app_state.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/temp_path_guard.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace velmar
{
namespace
{

enum class Entry { openBytesAsTempFile, pdfOpener };

const char *entryName(Entry entry)
{
    return entry == Entry::openBytesAsTempFile ? "openBytesAsTempFile" : "PdfOpener::openBytes";
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList errorLines()
{
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == LogLevel::Error) {
            lines << entry.message;
        }
    }
    return lines;
}

// Stands in for the desktop: the system's opener records what it was asked to open (and the file's bytes at
// that moment) and gives a scripted answer; the save prompt records the proposed names and answers with a
// scripted path.
class FileOpening : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        tmp = std::make_unique<test::TempPathGuard>();
        ASSERT_TRUE(saveFolder.isValid());
        setSystemOpener([this](const QString &path) {
            opened << path;
            openedBytes << contentOf(path);
            return openerAnswer;
        });
        setSaveAsPrompter([this](QWidget *, QString name) {
            return answerSaveAs(this, std::move(name));
        });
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
        bool result = true;
        test::runTask([](Entry e, QByteArray b, QString name, bool *out) -> QCoro::Task<> {
            if (e == Entry::openBytesAsTempFile) {
                co_await openBytesAsTempFile(b, name);
            } else {
                *out = co_await PdfOpener::openBytes(b, name);
            }
        }(entry, bytes, fileName, &result));
        return result;
    }

    std::unique_ptr<test::TempPathGuard> tmp;
    QTemporaryDir saveFolder;
    SystemOpenResult openerAnswer{true, QStringLiteral("done"), QString()};
    std::optional<QString> saveAnswer;
    QStringList opened;
    QList<QByteArray> openedBytes;
    QStringList proposedNames;
};

TEST_F(FileOpening, ViewableFilesAreWrittenUnderTheirBaseNameIntoThePrivateFolderAndOpened)
{
    for (const Entry entry : {Entry::openBytesAsTempFile, Entry::pdfOpener}) {
        SCOPED_TRACE(entryName(entry));
        opened.clear();
        openedBytes.clear();
        EXPECT_TRUE(run(entry, QByteArray("%PDF first"), QStringLiteral("../evil.pdf")));
        EXPECT_TRUE(run(entry, QByteArray("%PDF second"), QStringLiteral("evil.pdf")));

        const QString expected = QDir(privateTempFolder()).filePath(QStringLiteral("evil.pdf"));
        EXPECT_EQ(opened, (QStringList{expected, expected}));
        EXPECT_EQ(openedBytes, (QList<QByteArray>{"%PDF first", "%PDF second"}));
        EXPECT_EQ(QDir(privateTempFolder()).entryList(QDir::Files), QStringList{QStringLiteral("evil.pdf")});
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
            const QString safeName = QFileInfo(name).fileName();
            saveAnswer = saveFolder.filePath(safeName);
            EXPECT_TRUE(run(entry, QByteArray("#!/bin/sh"), name));
            EXPECT_EQ(proposedNames, QStringList{safeName});
            EXPECT_EQ(contentOf(*saveAnswer), QByteArray("#!/bin/sh"));
        }
    }
    EXPECT_EQ(opened, QStringList());
    EXPECT_EQ(QDir(privateTempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(errorLines(), QStringList());
}

TEST_F(FileOpening, PdfOpenerFallsBackToSavingWhenTheSystemCannotOpen)
{
    openerAnswer = {false, QStringLiteral("noAppToOpen"), QStringLiteral("no program is registered to open a.pdf")};

    struct Case {
        const char *what;
        std::optional<QString> saveAnswer;
        bool result;
        QStringList extraErrors;
    };

    const QString unwritable = saveFolder.filePath(QStringLiteral("missing/a.pdf"));
    const Case cases[] = {
        {"saved", saveFolder.filePath(QStringLiteral("kept.pdf")), true, {}},
        {"cancelled", std::nullopt, true, {}},
        {"not writable",
         unwritable,
         false,
         {QStringLiteral("PdfOpener.openBytes share fallback: cannot write ") + unwritable}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppState::instance().logger().clearHistory();
        proposedNames.clear();
        opened.clear();
        saveAnswer = c.saveAnswer;

        EXPECT_EQ(run(Entry::pdfOpener, QByteArray("%PDF"), QStringLiteral("a.pdf")), c.result);
        EXPECT_EQ(opened.size(), 1);
        EXPECT_EQ(proposedNames, QStringList{QStringLiteral("a.pdf")});
        const QStringList errors = errorLines();
        ASSERT_EQ(errors.size(), 1 + c.extraErrors.size()) << errors.join(u'\n').toStdString();
        EXPECT_EQ(errors[0],
                  QStringLiteral("PdfOpener.openBytes: openWithSystem noAppToOpen no program is registered to open "
                                 "a.pdf — falling back to share"));
        for (qsizetype i = 0; i < c.extraErrors.size(); ++i) {
            EXPECT_TRUE(errors[i + 1].startsWith(c.extraErrors[i])) << errors[i + 1].toStdString();
        }
        if (c.result && c.saveAnswer) {
            EXPECT_EQ(contentOf(*c.saveAnswer), QByteArray("%PDF"));
        }
    }
}

TEST_F(FileOpening, OpenBytesAsTempFileLogsAFailedOpenAndAsksNothing)
{
    openerAnswer = {false, QStringLiteral("error"), QStringLiteral("the viewer crashed")};
    run(Entry::openBytesAsTempFile, QByteArray("GIF89a"), QStringLiteral("chart.gif"));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(proposedNames.isEmpty());
    const QStringList errors = errorLines();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral("the viewer crashed"))) << errors[0].toStdString();
}

// Something else sits where the private folder belongs: nothing is written into the shared temporary
// directory, nothing is opened, and the failure is logged.
TEST_F(FileOpening, AFolderThatCannotBeMadePrivateIsNeverUsed)
{
    const QString folder = privateTempFolder();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(writeFileFlushed(folder, QByteArray("planted")));
    saveAnswer = saveFolder.filePath(QStringLiteral("a.pdf"));

    run(Entry::openBytesAsTempFile, QByteArray("%PDF"), QStringLiteral("a.pdf"));
    QStringList errors = errorLines();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("openBytesAsTempFile: no private folder for temporary files")))
        << errors[0].toStdString();
    EXPECT_TRUE(proposedNames.isEmpty());

    AppState::instance().logger().clearHistory();
    EXPECT_TRUE(run(Entry::pdfOpener, QByteArray("%PDF"), QStringLiteral("a.pdf")));
    errors = errorLines();
    ASSERT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("PdfOpener.openBytes: no private folder for temporary files")))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith(QStringLiteral("PdfOpener.openBytes: #0 "))) << errors[1].toStdString();
    EXPECT_EQ(proposedNames, QStringList{QStringLiteral("a.pdf")});
    EXPECT_EQ(contentOf(*saveAnswer), QByteArray("%PDF"));

    EXPECT_EQ(opened, QStringList());
    EXPECT_EQ(contentOf(folder), QByteArray("planted"));
    EXPECT_EQ(QDir(tmp->path()).entryList(QDir::Files), QStringList{QFileInfo(folder).fileName()});
}

} // namespace
} // namespace velmar
