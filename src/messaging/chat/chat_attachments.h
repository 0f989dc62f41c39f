#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QCache>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmar
{

// The bucket of the files of support chats; an object's first path segment is its conversation.
inline const QString kChatAttachmentsBucket = QStringLiteral("chatAttachments");
// The bucket of cruise pictures, which picture messages point into.
inline const QString kChatPicturesBucket = QStringLiteral("cruisesPictures");

// The extension of a picked file's name with its dot and in the name's own letter case (".PDF"); empty when
// the name has none (a leading dot only, as in ".profile", is no extension).
[[nodiscard]] QString chatAttachmentExtension(const QString &fileName);
// The content type an attachment is uploaded with, by its lower-cased extension; anything not listed
// (".bmp" included) is "application/octet-stream".
[[nodiscard]] QString chatAttachmentMimeType(const QString &fileName);
// Whether a bubble shows the attachment as a picture: jpg, jpeg, png, gif, webp and bmp.
[[nodiscard]] bool isChatPictureName(const QString &fileName);
// Whether the file chip shows the PDF icon rather than the document icon.
[[nodiscard]] bool isChatPdfName(const QString &fileName);
// Where a picked file is stored: the conversation, "/", the UUID and the file's extension.
[[nodiscard]] QString chatAttachmentPath(const QString &conversationId, const QString &fileName, const QString &uuid);
// The name a received file is handed to the desktop under: the sender's name with every slash and backslash
// made "_", or the last segment of the stored path when the name is empty.
[[nodiscard]] QString chatAttachmentOpenName(const QString &attachmentName, const QString &path);

// The bytes of attachments in memory, by path: filled by every upload and download, so that previews and
// repeated openings do not download again. Bounded: beyond the capacity the least recently used entries go;
// a file larger than the whole capacity is not kept.
class ChatAttachmentCache
{
public:
    static constexpr qsizetype kCapacity = qsizetype(64) * 1024 * 1024;

    explicit ChatAttachmentCache(qsizetype capacity = kCapacity);

    // The bytes of `path` (counting as a use), or none.
    [[nodiscard]] std::optional<QByteArray> find(const QString &path);

    [[nodiscard]] bool contains(const QString &path) const { return m_entries.contains(path); }

    void put(const QString &path, const QByteArray &bytes);

    void remove(const QString &path) { m_entries.remove(path); }

    void clear() { m_entries.clear(); }

    [[nodiscard]] qsizetype totalBytes() const { return m_entries.totalCost(); }

    [[nodiscard]] qsizetype capacity() const { return m_entries.maxCost(); }

private:
    QCache<QString, QByteArray> m_entries;
};

// The process-wide cache of attachment bytes.
[[nodiscard]] ChatAttachmentCache &attachmentBytesCache();

// The storage calls on the bucket of attachments; every member raises on failure. Empty members take the
// backend's.
struct ChatAttachmentStorage {
    // Creates the object; never replaces an existing one.
    std::function<QCoro::Task<>(QString path, QByteArray bytes, QString contentType)> upload;
    std::function<QCoro::Task<QByteArray>(QString path)> download;
    // Removes the objects in one request.
    std::function<QCoro::Task<>(QStringList paths)> remove;

    [[nodiscard]] static ChatAttachmentStorage defaults();
    [[nodiscard]] ChatAttachmentStorage withDefaults() const;
};

// A file picked and stored for a message.
struct ChatAttachmentUpload {
    QString name; // the picked file's name
    QString path; // where it is stored
};

// Uploads, downloads and deletes the files of support chats, keeping their bytes in attachmentBytesCache.
namespace ChatAttachmentService
{

// Lets the user pick one file of any type and stores it under `prefix` + "/" + UUID + extension, behind the
// loading overlay of `context`. None when the user picked nothing; an unreadable file or a failed upload is
// logged and raised.
QCoro::Task<std::optional<ChatAttachmentUpload>>
pickAndUpload(ChatAttachmentStorage storage, QPointer<QWidget> context, QString prefix);
// The file's bytes, from the cache or downloaded; none on failure (logged).
QCoro::Task<std::optional<QByteArray>> load(ChatAttachmentStorage storage, QString path);
// Removes the objects (empty paths and doubles dropped) in one request and their cache entries; never
// raises (a failure is logged).
QCoro::Task<> remove(ChatAttachmentStorage storage, QStringList paths);

} // namespace ChatAttachmentService

} // namespace velmar
