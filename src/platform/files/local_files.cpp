/*
 * Reduces untrusted names to a single path component, finds unused paths, writes files whole, and
 * hands files to the desktop. safeBaseName is the common gate: freeFilePath, isViewableFileType
 * and userTag all pass names through it before relying on them. privateTempFolder creates the
 * folder first and then lets makeOwnerOnly decide whether it may be used. The one piece of shared
 * state is the replaceable opener, which openWithSystem consults on each call.
 */
#include "platform/files/local_files.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar
{
namespace
{

// The last component of `name` after its last "/" or "\".
QString lastComponent(const QString &name)
{
    // Both separators count on this platform too: "a/b\c.txt" gives "c.txt". A trailing separator
    // gives an empty name, which safeBaseName turns into its fallback.
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    return cut < 0 ? name : name.mid(cut + 1);
}

// Splits a base name into stem and extension (with its dot). A leading dot starts a hidden name, not an
// extension: ".bashrc" has none.
std::pair<QString, QString> stemAndExtension(const QString &baseName)
{
    // Only the last dot splits, so "a.tar.gz" becomes "a.tar" and ".gz".
    const qsizetype dot = baseName.lastIndexOf(u'.');
    if (dot <= 0) {
        return {baseName, QString()};
    }
    return {baseName.left(dot), baseName.mid(dot)};
}

// Whether something, even a dangling symbolic link, is at `path`.
bool isTaken(const QString &path)
{
    // exists() follows links and is false for a dangling one, hence the second test.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The login name of the user this process runs as, else the numeric user id.
QString userTag()
{
    const uid_t uid = ::getuid();
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd *found = nullptr;
    // A zero return with a null found means that the user has no entry. The name points into
    // buffer, so it is copied while buffer is alive.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_name != nullptr && found->pw_name[0] != '\0') {
        const QString name = QString::fromLocal8Bit(found->pw_name);
        // The name becomes part of a folder name; one that safeBaseName would alter, such as one
        // with a slash, gives way to the numeric id.
        if (safeBaseName(name, QString()) == name) {
            return name;
        }
    }
    return QString::number(uid);
}

// Checks the folder through a descriptor opened without following links, so that what is checked and
// what is repaired are one and the same directory: a real directory owned by this user, owner-only.
bool makeOwnerOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = false;

    struct stat status {
    };

    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid()) {
        // The mask includes the setuid, setgid and sticky bits, so 0755 and 01700 both lead to
        // fchmod, while exactly 0700 needs no change.
        ok = (status.st_mode & 07777) == S_IRWXU || ::fchmod(fd, S_IRWXU) == 0;
    }
    ::close(fd);
    return ok;
}

SystemOpenResult desktopOpener(const QString &path)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        return {true, QStringLiteral("done"), QString()};
    }
    return {false,
            QStringLiteral("noAppToOpen"),
            QStringLiteral("no program is registered to open ") + QFileInfo(path).fileName()};
}

SystemOpener &opener()
{
    static SystemOpener instance;
    return instance;
}

} // namespace

QString safeBaseName(const QString &name, const QString &fallback)
{
    // The order matters: control characters go before trimming, and the dot names are tested last,
    // so a ".." hidden behind a control character and a space is still caught. The fallback is
    // returned unchecked.
    QString base = lastComponent(name);
    base.removeIf([](QChar c) {
        return c.category() == QChar::Other_Control;
    });
    base = base.trimmed();
    if (base.isEmpty() || base == u"." || base == u"..") {
        return fallback;
    }
    return base;
}

QString freeFilePath(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    const QString base = safeBaseName(name);
    QString path = dir.filePath(base);
    const auto [stem, extension] = stemAndExtension(base);
    // Each try starts from the original stem, so suffixes don't pile up: with "a.jpg" and "a
    // (1).jpg" taken, the result is "a (2).jpg".
    for (int n = 1; isTaken(path); ++n) {
        path = dir.filePath(stem + QStringLiteral(" (%1)").arg(n) + extension);
    }
    return path;
}

bool writeFileFlushed(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // commit() is what replaces the target. After a failed open or a short write it is not
    // reached, and QSaveFile discards its temporary file on destruction.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!written && error != nullptr) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    return written;
}

QString privateTempFolder()
{
    const QString path = QDir::tempPath() + QStringLiteral("/velmar-") + userTag();
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is accepted here because the folder outlives a run; makeOwnerOnly then
    // rejects a link, a plain file or another user's directory.
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        return {};
    }
    return makeOwnerOnly(path) ? path : QString();
}

bool isViewableFileType(const QString &fileName)
{
    static const QStringList viewable = {QStringLiteral(".pdf"),
                                         QStringLiteral(".jpg"),
                                         QStringLiteral(".jpeg"),
                                         QStringLiteral(".png"),
                                         QStringLiteral(".gif"),
                                         QStringLiteral(".webp"),
                                         QStringLiteral(".heic"),
                                         QStringLiteral(".txt")};
    // Only the final extension decides: "a.pdf.exe" yields ".exe" and is refused, as is a name
    // without an extension.
    const QString extension = stemAndExtension(safeBaseName(fileName, QString())).second;
    return viewable.contains(extension, Qt::CaseInsensitive);
}

SystemOpenResult openWithSystem(const QString &path)
{
    // Tested before the opener is chosen, so a replacement never sees a missing path or a
    // directory.
    if (!QFileInfo(path).isFile()) {
        return {false, QStringLiteral("fileNotFound"), QStringLiteral("the file %1 does not exist").arg(path)};
    }
    return opener() ? opener()(path) : desktopOpener(path);
}

QString systemOpenerName()
{
    return QStringLiteral("openWithSystem");
}

void setSystemOpener(SystemOpener opener_)
{
    opener() = std::move(opener_);
}

} // namespace velmar
