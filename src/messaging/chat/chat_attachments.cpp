/*
 * Picks, stores, loads and deletes the files of chat messages, with a process-wide memory cache in
 * front of the storage bucket. An upload derives its object path from the prefix, a new UUID and
 * the file's extension, then caches the bytes under that path, so a later load of the same path
 * can be answered without a download. A caller may replace some of the storage functions, and the
 * service fills the empty ones from the backend before using them. A failed read or upload is
 * raised to the caller, while failed loads and deletions end in the log.
 */
#include "messaging/chat/chat_attachments.h"

#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/log/logger.h"
#include "platform/supabase/storage_client.h"
#include "platform/supabase/supabase_client.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <exception>

namespace velmar
{
namespace
{

const QString kService = QStringLiteral("ChatAttachmentService - ");

Logger &attachmentLog()
{
    return AppState::instance().logger();
}

StorageFileApi attachmentFiles()
{
    return DatabaseBackendSupabase::instance().client().storage().from(kChatAttachmentsBucket);
}

} // namespace

QString chatAttachmentExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Covers three cases at once: no dot at all (-1), a leading dot only (0), and a dot at the
    // very end. For "notes." the dot is at 5 and the size is 6, so 5 + 1 >= 6 gives no extension;
    // "a.tar.gz" yields ".gz".
    if (dot <= 0 || dot + 1 >= fileName.size()) {
        return {};
    }
    return fileName.mid(dot);
}

QString chatAttachmentMimeType(const QString &fileName)
{
    static const QHash<QString, QString> types{
        {QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral(".jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".png"), QStringLiteral("image/png")},
        {QStringLiteral(".gif"), QStringLiteral("image/gif")},
        {QStringLiteral(".webp"), QStringLiteral("image/webp")},
        {QStringLiteral(".txt"), QStringLiteral("text/plain")},
        {QStringLiteral(".gpx"), QStringLiteral("application/gpx+xml")},
        {QStringLiteral(".doc"), QStringLiteral("application/msword")},
        {QStringLiteral(".docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral(".xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral(".xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
    };
    // Lower-casing lets "Map.PDF" find ".pdf". A name without an extension looks up the empty
    // string, which is not in the table, and so gets the default too.
    return types.value(chatAttachmentExtension(fileName).toLower(), QStringLiteral("application/octet-stream"));
}

bool isChatPictureName(const QString &fileName)
{
    static const QSet<QString> pictures{QStringLiteral(".jpg"),
                                        QStringLiteral(".jpeg"),
                                        QStringLiteral(".png"),
                                        QStringLiteral(".gif"),
                                        QStringLiteral(".webp"),
                                        QStringLiteral(".bmp")};
    return pictures.contains(chatAttachmentExtension(fileName).toLower());
}

bool isChatPdfName(const QString &fileName)
{
    return chatAttachmentExtension(fileName).toLower() == QStringLiteral(".pdf");
}

QString chatAttachmentPath(const QString &conversationId, const QString &fileName, const QString &uuid)
{
    // With conversation "c1", file "Map.PDF" and UUID "u", the path is "c1/u.PDF": of the picked
    // name only the extension goes in, so two files of the same name do not collide.
    return conversationId + u'/' + uuid + chatAttachmentExtension(fileName);
}

QString chatAttachmentOpenName(const QString &attachmentName, const QString &path)
{
    QString name = attachmentName;
    // Without separators the name is a single path segment: "a/b\c.pdf" becomes "a_b_c.pdf".
    name.replace(u'\\', u'_').replace(u'/', u'_');
    if (name.isEmpty()) {
        name = path.section(u'/', -1);
    }
    return name;
}

// ---- Cache ----

ChatAttachmentCache::ChatAttachmentCache(qsizetype capacity)
    : m_entries(capacity)
{
}

std::optional<QByteArray> ChatAttachmentCache::find(const QString &path)
{
    // The pointer belongs to the cache and may dangle after the next insertion, so callers get a
    // QByteArray of their own; it shares the data until one side is modified.
    if (const QByteArray *bytes = m_entries.object(path)) {
        return *bytes;
    }
    return std::nullopt;
}

// The cost of an entry is its size in bytes, which makes the capacity a byte limit. The cache owns
// the heap copy, and putting a path again replaces its former bytes.
void ChatAttachmentCache::put(const QString &path, const QByteArray &bytes)
{
    // A file larger than the capacity is dropped by the cache itself.
    m_entries.insert(path, new QByteArray(bytes), bytes.size());
}

ChatAttachmentCache &attachmentBytesCache()
{
    // Created at the first call and kept until the process ends. QCache does no locking, so
    // callers must stay on one thread.
    static ChatAttachmentCache cache;
    return cache;
}

// ---- Storage ----

ChatAttachmentStorage ChatAttachmentStorage::defaults()
{
    ChatAttachmentStorage storage;
    // The parameters are taken by value because a coroutine keeps them in its own frame, where
    // references could dangle during the wait. The lambda captures nothing for the same reason: a
    // capture would live in the lambda object, not in the frame.
    storage.upload = [](QString path, QByteArray bytes, QString contentType) -> QCoro::Task<> {
        StorageFileOptions options;
        options.contentType = contentType;
        options.upsert = false;
        const StorageFileApi files = attachmentFiles();
        auto upload = files.upload(path, bytes, options);
        (void)co_await std::move(upload);
    };
    storage.download = [](QString path) -> QCoro::Task<QByteArray> {
        const StorageFileApi files = attachmentFiles();
        auto download = files.download(path);
        co_return co_await std::move(download);
    };
    storage.remove = [](QStringList paths) -> QCoro::Task<> {
        const StorageFileApi files = attachmentFiles();
        auto remove = files.remove(paths);
        (void)co_await std::move(remove);
    };
    return storage;
}

ChatAttachmentStorage ChatAttachmentStorage::withDefaults() const
{
    ChatAttachmentStorage filled = *this;
    // Functions that the caller has set are kept. Building the defaults only creates lambdas; the
    // backend client is first reached when one of them is called.
    if (!filled.upload || !filled.download || !filled.remove) {
        const ChatAttachmentStorage backend = defaults();
        if (!filled.upload) {
            filled.upload = backend.upload;
        }
        if (!filled.download) {
            filled.download = backend.download;
        }
        if (!filled.remove) {
            filled.remove = backend.remove;
        }
    }
    return filled;
}

// ---- Service ----

namespace ChatAttachmentService
{

QCoro::Task<std::optional<ChatAttachmentUpload>>
pickAndUpload(ChatAttachmentStorage storage, QPointer<QWidget> context, QString prefix)
{
    storage = storage.withDefaults();
    QStringList picked;
    try {
        const FilePickRequest anyFile;
        auto picking = pickFiles(context.data(), anyFile);
        picked = co_await std::move(picking);
    } catch (...) {
        // A failing picker is logged but gives the same result as picking nothing, so the caller
        // sees an exception only for reading or uploading.
        attachmentLog().error(kService + QStringLiteral("pickAndUpload: the picker failed: ")
                              + errorText(std::current_exception()));
        co_return std::nullopt;
    }
    if (picked.isEmpty()) {
        co_return std::nullopt;
    }
    const QString localFile = picked.first();
    const QString name = QFileInfo(localFile).fileName();
    const QString path = chatAttachmentPath(prefix, name, QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The widget may have been destroyed while the picker was open, hence the test here and once
    // more after the upload.
    if (context) {
        SafeLoaderOverlay::forContext(context).show();
    }
    // The failure is held back instead of leaving the try block, so that success and failure both
    // pass the hiding of the overlay before the exception is raised again.
    std::exception_ptr failure;
    try {
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly)) {
            throw AppError(QStringLiteral("cannot read ") + localFile + QStringLiteral(": ") + file.errorString());
        }
        const QByteArray bytes = file.readAll();
        file.close();
        const QString contentType = chatAttachmentMimeType(name);
        auto upload = storage.upload(path, bytes, contentType);
        co_await std::move(upload);
        // Reached only when the upload succeeded, so a failed one leaves no cached bytes for an
        // object that was not stored.
        attachmentBytesCache().put(path, bytes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (context) {
        SafeLoaderOverlay::forContext(context).hide();
    }
    if (failure) {
        const QString stack = errorStackTrace(failure);
        attachmentLog().error(kService + QStringLiteral("pickAndUpload: ") + errorText(failure));
        attachmentLog().error(kService + QStringLiteral("pickAndUpload: ")
                              + (stack.isEmpty() ? currentStackTrace() : stack));
        std::rethrow_exception(failure);
    }
    co_return ChatAttachmentUpload{name, path};
}

QCoro::Task<std::optional<QByteArray>> load(ChatAttachmentStorage storage, QString path)
{
    // The optional is tested, not its bytes: a cached empty file is a hit as well.
    if (std::optional<QByteArray> cached = attachmentBytesCache().find(path)) {
        co_return cached;
    }
    storage = storage.withDefaults();
    try {
        auto download = storage.download(path);
        const QByteArray bytes = co_await std::move(download);
        attachmentBytesCache().put(path, bytes);
        co_return bytes;
    } catch (...) {
        // Nothing is cached on failure, so the next call tries the download again.
        attachmentLog().error(kService + QStringLiteral("load ") + path + QStringLiteral(": ")
                              + errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<> remove(ChatAttachmentStorage storage, QStringList paths)
{
    // Keeps the first occurrence of each path in the given order: {"a", "", "a", "b"} becomes
    // {"a", "b"}. If nothing is left, no request is made.
    QStringList distinct;
    for (const QString &path : std::as_const(paths)) {
        if (!path.isEmpty() && !distinct.contains(path)) {
            distinct.append(path);
        }
    }
    if (distinct.isEmpty()) {
        co_return;
    }
    storage = storage.withDefaults();
    try {
        auto removing = storage.remove(distinct);
        co_await std::move(removing);
    } catch (...) {
        attachmentLog().error(kService + QStringLiteral("delete: ") + errorText(std::current_exception()));
    }
    // Runs after a failed request as well, so the bytes leave memory even if the objects are still
    // in storage.
    for (const QString &path : std::as_const(distinct)) {
        attachmentBytesCache().remove(path);
    }
}

} // namespace ChatAttachmentService

} // namespace velmar
