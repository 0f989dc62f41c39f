/*
 * Runs the local file helpers against real temporary folders and checks both what they return and
 * what they leave on disk. Tests first plant files, links, folders or permission bits, then call a
 * helper, then read the result back through the two small functions at the top. Tables of cases
 * cover the rules that depend only on a name. The private temp folder tests each put a temp path
 * guard in place before the call, because the folder is created under that path. The system opener
 * outlives a single test, so the test that replaces it also resets it.
 */
#include "platform/files/local_files.h"

#include "support/qt_printers.h"
#include "support/temp_path_guard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace velmar
{
namespace
{

// The permission bits of `path` itself (not of what a link points to).
mode_t modeOf(const QString &path)
{
    struct stat status {
    };

    // A failed lstat gives 0, which matches neither 0700 nor 0777, so a missing path fails the
    // comparisons with those modes.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray special
    // bit also breaks equality with 0700.
    return status.st_mode & 07777;
}

// An unreadable file yields a marker text instead of an empty array, so it can't pass for an empty
// file.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(LocalFiles, SafeBaseNameKeepsOnlyAHarmlessLastComponent)
{
    struct Case {
        QString name;
        QString expected;
    };

    // Backslashes separate components just as slashes do. Trimming and the removal of control
    // characters come before the check for dots: ".\x01." shrinks to ".." and " .. " does too, so
    // both fall back to "file". The literal with \x01 is split in two because a hex escape
    // swallows every hex digit after it, and the "c" would become part of it.
    const Case cases[] = {
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("../../x.jpg"), QStringLiteral("x.jpg")},
        {QStringLiteral("..\\evil.pdf"), QStringLiteral("evil.pdf")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("C:\\Users\\a\\b.txt"), QStringLiteral("b.txt")},
        {QStringLiteral("  crew list.pdf \t"), QStringLiteral("crew list.pdf")},
        {QStringLiteral("a\nb\x01"
                        "c\x7f.pdf"),
         QStringLiteral("abc.pdf")},
        {QStringLiteral(".bashrc"), QStringLiteral(".bashrc")},
        {QStringLiteral("a/"), QStringLiteral("file")},
        {QString(), QStringLiteral("file")},
        {QStringLiteral("."), QStringLiteral("file")},
        {QStringLiteral(".."), QStringLiteral("file")},
        {QStringLiteral("x/.."), QStringLiteral("file")},
        {QStringLiteral(" .. "), QStringLiteral("file")},
        {QStringLiteral(".\x01."), QStringLiteral("file")},
        {QStringLiteral("\x01\x02"), QStringLiteral("file")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(safeBaseName(c.name), c.expected) << c.name.toStdString();
    }
    // The second argument replaces the default "file" when nothing usable remains.
    EXPECT_EQ(safeBaseName(QStringLiteral("../"), QStringLiteral("attachment")), QStringLiteral("attachment"));
}

TEST(LocalFiles, FreeFilePathNumbersTakenNamesBeforeTheExtension)
{
    struct Case {
        QStringList existing;
        QString name;
        QString expected;
    };

    // The number goes before the last suffix only, so x.tar.gz becomes "x.tar (1).gz", and a
    // leading dot starts no extension. Names are cut to their last component first: "../../a.jpg"
    // competes with the existing a.jpg, and ".." with an existing "file".
    const Case cases[] = {
        {{}, QStringLiteral("a.jpg"), QStringLiteral("a.jpg")},
        {{QStringLiteral("a.jpg")}, QStringLiteral("a.jpg"), QStringLiteral("a (1).jpg")},
        {{QStringLiteral("a.jpg"), QStringLiteral("a (1).jpg")}, QStringLiteral("a.jpg"), QStringLiteral("a (2).jpg")},
        {{QStringLiteral("a.jpg")}, QStringLiteral("../../a.jpg"), QStringLiteral("a (1).jpg")},
        {{QStringLiteral("archive")}, QStringLiteral("archive"), QStringLiteral("archive (1)")},
        {{QStringLiteral(".bashrc")}, QStringLiteral(".bashrc"), QStringLiteral(".bashrc (1)")},
        {{QStringLiteral("x.tar.gz")}, QStringLiteral("x.tar.gz"), QStringLiteral("x.tar (1).gz")},
        {{QStringLiteral("file")}, QStringLiteral(".."), QStringLiteral("file (1)")},
    };
    for (const Case &c : cases) {
        // Each case gets its own folder, otherwise files from earlier rows would take names and
        // shift the numbers.
        QTemporaryDir folder;
        for (const QString &name : c.existing) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(freeFilePath(folder.path(), c.name), folder.filePath(c.expected)) << c.name.toStdString();
    }
}

TEST(LocalFiles, FreeFilePathGivesEachOfTwoSavesItsOwnFileAndSkipsDanglingLinks)
{
    QTemporaryDir folder;
    QStringList saved;
    for (const QByteArray &bytes : {QByteArray("first"), QByteArray("second")}) {
        const QString path = freeFilePath(folder.path(), QStringLiteral("a.jpg"));
        // The write must come before the next round: it is what makes a.jpg taken when the second
        // path is requested.
        ASSERT_TRUE(writeFileFlushed(path, bytes));
        saved << QFileInfo(path).fileName();
    }
    EXPECT_EQ(saved, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("a (1).jpg")}));
    EXPECT_EQ(contentOf(folder.filePath(QStringLiteral("a.jpg"))), QByteArray("first"));

    // A link to nowhere still occupies its name: writing through it would create its target elsewhere.
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("nowhere")), folder.filePath(QStringLiteral("b.pdf"))));
    // QFileInfo::exists follows links and reports false for this one, so the name counts as taken
    // only if the link itself is looked at.
    EXPECT_EQ(freeFilePath(folder.path(), QStringLiteral("b.pdf")), folder.filePath(QStringLiteral("b (1).pdf")));
}

TEST(LocalFiles, WriteFileFlushedReplacesWholeFilesAndReportsFailures)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("doc.pdf"));
    // The first version is longer on purpose. Overwriting without truncating would leave "seconder
    // first version" instead of "second".
    ASSERT_TRUE(writeFileFlushed(path, QByteArray("a longer first version")));
    QString error;
    ASSERT_TRUE(writeFileFlushed(path, QByteArray("second"), &error)) << error.toStdString();
    EXPECT_EQ(contentOf(path), QByteArray("second"));

    // The parent folder is absent, so the write has to fail, name the full path in the error and
    // create nothing.
    const QString unwritable = folder.filePath(QStringLiteral("missing/doc.pdf"));
    EXPECT_FALSE(writeFileFlushed(unwritable, QByteArray("x"), &error));
    EXPECT_TRUE(error.contains(unwritable)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(unwritable));
}

TEST(LocalFiles, OnlyDocumentsAndPicturesAreViewable)
{
    struct Case {
        QString name;
        bool viewable;
    };

    // Only the last suffix decides, in any letter case: a.pdf.exe is judged as exe. A bare "pdf"
    // or ".pdf" has no suffix after a base name, and "a.pdf/" has an empty last component.
    const Case cases[] = {
        {QStringLiteral("a.pdf"), true},
        {QStringLiteral("a.PDF"), true},
        {QStringLiteral("a.jpg"), true},
        {QStringLiteral("a.JPeG"), true},
        {QStringLiteral("a.png"), true},
        {QStringLiteral("a.gif"), true},
        {QStringLiteral("a.webp"), true},
        {QStringLiteral("a.HEIC"), true},
        {QStringLiteral("notes.txt"), true},
        {QStringLiteral("../x/a.pdf"), true},
        {QStringLiteral("run.sh"), false},
        {QStringLiteral("x.desktop"), false},
        {QStringLiteral("a.pdf.exe"), false},
        {QStringLiteral("a.pdf.desktop"), false},
        {QStringLiteral("pdf"), false},
        {QStringLiteral(".pdf"), false},
        {QStringLiteral("a.pdf/"), false},
        {QStringLiteral("a.jpgx"), false},
        {QStringLiteral("a.html"), false},
        {QStringLiteral("a.svg"), false},
        {QString(), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isViewableFileType(c.name), c.viewable) << c.name.toStdString();
    }
}

TEST(LocalFiles, PrivateTempFolderIsOwnerOnly)
{
    test::TempPathGuard tmp;
    const QString folder = privateTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(tmp.path()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("velmar-")));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(QFileInfo(folder).ownerId(), ::getuid());

    // Opened up later (by the user or another program): the next call closes it again.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0757), 0);
    // The mode 0757 lets others write. The second call must reuse the same folder and bring it
    // back to 0700, not make another.
    EXPECT_EQ(privateTempFolder(), folder);
    EXPECT_EQ(modeOf(folder), mode_t(0700));
}

TEST(LocalFiles, PrivateTempFolderRefusesWhatItDidNotMake)
{
    // The folder's name is learned by letting it be created once under a throwaway temp path. This
    // relies on the name staying the same when the temp path changes, since the cases below plant
    // things under it beforehand.
    const QString name = [] {
        test::TempPathGuard probe;
        return QFileInfo(privateTempFolder()).fileName();
    }();
    ASSERT_TRUE(name.startsWith(QStringLiteral("velmar-")));

    enum class Planted { linkToOpenFolder, plainFile, foreignFolder };
    for (const Planted planted : {Planted::linkToOpenFolder, Planted::plainFile, Planted::foreignFolder}) {
        SCOPED_TRACE(static_cast<int>(planted));
        test::TempPathGuard tmp;
        const QString path = QDir(tmp.path()).filePath(name);
        const QString elsewhere = QDir(tmp.path()).filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        // The mode is set explicitly because the umask may have removed bits when the folder was
        // created.
        ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0777), 0);
        switch (planted) {
        case Planted::linkToOpenFolder:
            ASSERT_TRUE(QFile::link(elsewhere, path));
            break;
        case Planted::plainFile:
            ASSERT_TRUE(writeFileFlushed(path, QByteArray("x")));
            break;
        case Planted::foreignFolder:
            // Only the superuser can give a folder away.
            if (::geteuid() != 0) {
                continue;
            }
            ASSERT_TRUE(QDir().mkpath(path));
            // The mode is already the wanted one, so only the owner is wrong and a refusal can't
            // come from the permission bits.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            break;
        }
        // A refusal returns an empty string and leaves the planted item as it was. For a link this
        // reads the link's own mode, so its target is checked separately: a chmod through the link
        // would show up there.
        const mode_t before = modeOf(path);
        EXPECT_EQ(privateTempFolder(), QString());
        EXPECT_EQ(modeOf(path), before);
        EXPECT_EQ(modeOf(elsewhere), mode_t(0777)) << "a planted link was followed";
    }
}

TEST(LocalFiles, OpenWithSystemAsksOnlyAboutExistingFiles)
{
    QTemporaryDir folder;
    const QString existing = folder.filePath(QStringLiteral("a.pdf"));
    ASSERT_TRUE(writeFileFlushed(existing, QByteArray("%PDF")));
    QStringList asked;
    setSystemOpener([&asked](const QString &path) {
        asked << path;
        return SystemOpenResult{false, QStringLiteral("noAppToOpen"), QStringLiteral("none")};
    });
    // Declared after the list that the opener captures by reference, so it runs first on leaving
    // the test and no opener keeps a dangling reference.
    const auto restore = qScopeGuard([] {
        setSystemOpener({});
    });

    const QString missing = folder.filePath(QStringLiteral("gone.pdf"));
    const SystemOpenResult notFound = openWithSystem(missing);
    EXPECT_FALSE(notFound.opened);
    EXPECT_EQ(notFound.kind, QStringLiteral("fileNotFound"));
    EXPECT_EQ(notFound.message, QStringLiteral("the file %1 does not exist").arg(missing));
    // A folder exists but is no file, so it gets the same answer as a missing path and the opener
    // isn't asked.
    EXPECT_EQ(openWithSystem(folder.path()).kind, QStringLiteral("fileNotFound"));
    EXPECT_TRUE(asked.isEmpty());

    const SystemOpenResult answered = openWithSystem(existing);
    EXPECT_EQ(asked, QStringList{existing});
    EXPECT_EQ(answered.kind, QStringLiteral("noAppToOpen"));
    EXPECT_EQ(systemOpenerName(), QStringLiteral("openWithSystem"));
}

} // namespace
} // namespace velmar
