/*
 * Drives pickFiles() and askSaveAsPath() the way a user would: a test starts the coroutine, finds
 * the dialog it opened among the application's widgets, and accepts, rejects or destroys it.
 * storeResult() puts the coroutine's result into an optional, which stays empty while the question
 * is open, and settles() runs the event loop until it is filled. The last test replaces the
 * dialogs with prompter functions and checks what passes between them and the callers.
 */
#include "platform/files/file_prompts.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <memory>

namespace velmar
{
namespace
{

// The tests drop the returned task: a QCoro task starts running when it is called and goes on
// without its handle. `out` therefore has to outlive the coroutine, not just the call. For a T
// that is itself optional, the outer level says whether there was an answer and the inner one what
// it was.
template <typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::optional<T> *out)
{
    *out = co_await std::move(task);
}

// Looks for the object name among all widgets, as the dialog is a child of some window. Hidden
// ones are passed over, since a dialog answered earlier may not be deleted yet. Gives nullptr when
// none is open.
QFileDialog *openFileDialog(const QString &name)
{
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (dialog != nullptr && dialog->objectName() == name && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

template <typename T>
bool settles(const std::optional<T> &result)
{
    // Gives false if there is no answer after 5 s, so a forgotten coroutine fails the test instead
    // of blocking it.
    return QTest::qWaitFor(
        [&result] {
            return result.has_value();
        },
        5000);
}

// The desktop's choosers run as real (non-native, offscreen) file dialogs over a window.
class FilePrompts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        // The dialogs are expected to start in these folders, so they have to exist first.
        ASSERT_TRUE(QDir().mkpath(documents));
        ASSERT_TRUE(QDir().mkpath(pictures));
        window = std::make_unique<QWidget>();
        window->show();
    }

    void TearDown() override
    {
        // Goes first, and takes any dialog still open over it along, before the folders it may be
        // showing are removed.
        window.reset();
        QDir(documents).removeRecursively();
        QDir(pictures).removeRecursively();
    }

    QString documents;
    QString pictures;
    std::unique_ptr<QWidget> window;
};

TEST_F(FilePrompts, PickDialogFollowsTheRequest)
{
    struct Case {
        const char *what;
        FilePickRequest request;
        QFileDialog::FileMode mode;
        QString filter;
        bool inPictures;
    };

    // The request holds, in order, whether several files may be picked, the extensions, and
    // whether to start in the pictures folder. The filter lists the extensions as given and then
    // again in upper case, for file systems that tell the two apart: pdf and jpg give *.pdf *.jpg
    // *.PDF *.JPG.
    const Case cases[] = {
        {"one document",
         {false, {QStringLiteral("pdf"), QStringLiteral("jpg")}, false},
         QFileDialog::ExistingFile,
         QStringLiteral("*.pdf *.jpg *.PDF *.JPG"),
         false},
        {"several pictures",
         {true, {QStringLiteral("png")}, true},
         QFileDialog::ExistingFiles,
         QStringLiteral("*.png *.PNG"),
         true},
        {"any file", {false, {}, false}, QFileDialog::ExistingFile, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<QStringList> picked;
        storeResult(pickFiles(window.get(), c.request), &picked);
        // Found with no event loop turn in between, so pickFiles() has to open its dialog before
        // it first suspends.
        QFileDialog *dialog = openFileDialog(QStringLiteral("filePickDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->parentWidget(), window.get());
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->fileMode(), c.mode);
        if (c.filter.isEmpty()) {
            // The wording of a filter for any file is left open; it just must not contain a
            // pattern with an extension, hence no dot.
            EXPECT_FALSE(dialog->nameFilters().join(u';').contains(u'.'));
        } else {
            EXPECT_EQ(dialog->nameFilters(), QStringList{c.filter});
        }
        // Canonical on both sides, so that a symbolic link in the path makes no difference.
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(c.inPictures ? pictures : documents).canonicalPath());
        dialog->reject();
        ASSERT_TRUE(settles(picked));
        EXPECT_EQ(*picked, QStringList());
    }
}

TEST_F(FilePrompts, PickDialogHandsBackTheChosenFile)
{
    // The dialog accepts existing files only, so the file is created before it is chosen.
    const QString path = QDir(documents).filePath(QStringLiteral("route.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    std::optional<QStringList> picked;
    storeResult(pickFiles(window.get(), {false, {QStringLiteral("pdf")}, false}), &picked);
    QFileDialog *dialog = openFileDialog(QStringLiteral("filePickDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(path);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept();
    ASSERT_TRUE(settles(picked));
    EXPECT_EQ(*picked, QStringList{path});
}

TEST_F(FilePrompts, SaveAsDialogProposesTheNameInTheDocumentsFolder)
{
    std::optional<std::optional<QString>> chosen;
    // The folder part of the name has to be dropped: "../crew list.pdf" is proposed as "crew
    // list.pdf" inside the documents folder, not one level above it.
    storeResult(askSaveAsPath(window.get(), QStringLiteral("../crew list.pdf")), &chosen);
    QFileDialog *dialog = openFileDialog(QStringLiteral("saveAsDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    const QString proposed = QDir(documents).filePath(QStringLiteral("crew list.pdf"));
    EXPECT_EQ(dialog->selectedFiles(), QStringList{proposed});
    static_cast<QDialog *>(dialog)->accept();
    ASSERT_TRUE(settles(chosen));
    EXPECT_EQ(*chosen, std::optional<QString>(proposed));

    // Emptied, or settles() would return at once with the first dialog's answer.
    chosen.reset();
    storeResult(askSaveAsPath(window.get(), QStringLiteral("b.txt")), &chosen);
    dialog = openFileDialog(QStringLiteral("saveAsDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    ASSERT_TRUE(settles(chosen));
    EXPECT_EQ(*chosen, std::nullopt);
}

// A dialog that goes away with its window (the screen closed while it was open) counts as cancelled
// instead of leaving the question unanswered for ever.
TEST_F(FilePrompts, ADialogDestroyedWithItsWindowCountsAsCancelled)
{
    std::optional<QStringList> picked;
    storeResult(pickFiles(window.get(), {}), &picked);
    std::optional<std::optional<QString>> chosen;
    auto other = std::make_unique<QWidget>();
    storeResult(askSaveAsPath(other.get(), QStringLiteral("a.pdf")), &chosen);
    // Deleting a window deletes its child dialogs without accept() or reject() being called, so
    // the answer has to come from the destruction itself.
    window.reset();
    other.reset();
    ASSERT_TRUE(settles(picked));
    EXPECT_EQ(*picked, QStringList());
    ASSERT_TRUE(settles(chosen));
    EXPECT_EQ(*chosen, std::nullopt);
}

TEST_F(FilePrompts, ReplacedPromptersAnswerAndOneFileStaysOne)
{
    // The prompters stay set beyond this test and their lambdas refer to its local variables, so
    // they are cleared on each way out, a failed ASSERT included.
    const auto restore = qScopeGuard([] {
        setFilePickPrompter({});
        setSaveAsPrompter({});
    });
    std::vector<FilePickRequest> requests;
    // Hands back two files whatever was asked for, so cutting them down to one is left to
    // pickFiles().
    setFilePickPrompter([&requests](QWidget *, FilePickRequest request) -> QCoro::Task<QStringList> {
        requests.push_back(request);
        co_return QStringList{QStringLiteral("/a.pdf"), QStringLiteral("/b.pdf")};
    });
    QStringList names;
    setSaveAsPrompter([&names](QWidget *, QString name) -> QCoro::Task<std::optional<QString>> {
        names << name;
        co_return QStringLiteral("/saved/") + name;
    });

    struct Case {
        bool multiple;
        QStringList expected;
    };

    for (const Case &c :
         {Case{false, {QStringLiteral("/a.pdf")}}, Case{true, {QStringLiteral("/a.pdf"), QStringLiteral("/b.pdf")}}}) {
        std::optional<QStringList> picked;
        storeResult(pickFiles(nullptr, {c.multiple, {QStringLiteral("pdf")}, false}), &picked);
        ASSERT_TRUE(settles(picked));
        EXPECT_EQ(*picked, c.expected);
    }
    // One call for each pick, with the request passed on unchanged.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1], (FilePickRequest{true, {QStringLiteral("pdf")}, false}));

    std::optional<std::optional<QString>> chosen;
    storeResult(askSaveAsPath(nullptr, QStringLiteral("a.pdf")), &chosen);
    ASSERT_TRUE(settles(chosen));
    EXPECT_EQ(*chosen, std::optional<QString>(QStringLiteral("/saved/a.pdf")));
    EXPECT_EQ(names, QStringList{QStringLiteral("a.pdf")});
}

} // namespace
} // namespace velmar
