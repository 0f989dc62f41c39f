/*
 * Turns image files chosen by the user into JPEG bytes within the caller's limits. pickImage gets
 * one path from the replaceable prompter, pickImages a list straight from pickFiles; both then
 * send each file through readPickedImage and encodePickedImage. Empty bytes are the failure signal
 * along that whole path.
 */
#include "app/widgets/image_picker.h"

#include "platform/files/file_prompts.h"
#include "platform/images/image_decoding.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>

namespace velmar
{
namespace
{

FilePickRequest imagePickRequest(bool multiple)
{
    FilePickRequest request;
    request.multiple = multiple;
    request.extensions = {QStringLiteral("png"),
                          QStringLiteral("jpg"),
                          QStringLiteral("jpeg"),
                          QStringLiteral("webp"),
                          QStringLiteral("gif"),
                          QStringLiteral("bmp"),
                          QStringLiteral("heic")};
    request.startInPictures = true;
    return request;
}

// A file that cannot be opened goes on as empty data, so the caller cannot tell it from one that
// holds no image.
QByteArray readPickedImage(const QString &path, ImagePickOptions options)
{
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return encodePickedImage(decodeImage(bytes), options);
}

QCoro::Task<std::optional<QString>> desktopPrompter(QWidget *context, ImagePickOptions)
{
    const FilePickRequest request = imagePickRequest(false);
    const QStringList chosen = co_await pickFiles(context, request);
    co_return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen.first());
}

ImageFilePrompter &prompter()
{
    static ImageFilePrompter instance;
    return instance;
}

} // namespace

QByteArray encodePickedImage(const QImage &image, ImagePickOptions options)
{
    if (image.isNull()) {
        return {};
    }
    QImage scaled = image;
    // Both limits must be set for scaling to happen, and one exceeded side is enough: 4000 × 3000
    // with limits of 1600 × 1600 becomes 1600 × 1200.
    if (options.maxWidth > 0 && options.maxHeight > 0
        && (image.width() > options.maxWidth || image.height() > options.maxHeight)) {
        scaled = image.scaled(options.maxWidth, options.maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QImage flat(scaled.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&flat);
        painter.drawImage(0, 0, scaled);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!flat.save(&buffer, "JPG", options.quality)) {
        return {};
    }
    return bytes;
}

QCoro::Task<PickedImage> pickImage(QWidget *context, ImagePickOptions options)
{
    // The copy stays in the coroutine's frame, so replacing the prompter while the user is still
    // choosing does not destroy the function that is being awaited.
    const ImageFilePrompter ask = prompter() ? prompter() : ImageFilePrompter(desktopPrompter);
    auto question = ask(context, options);
    const std::optional<QString> path = co_await std::move(question);
    PickedImage picked;
    if (!path) {
        co_return picked;
    }
    picked.bytes = readPickedImage(*path, options);
    picked.outcome = picked.bytes.isEmpty() ? ImagePickOutcome::unreadable : ImagePickOutcome::picked;
    co_return picked;
}

// A prompter set with setImageFilePrompter has no effect here.
QCoro::Task<QList<QByteArray>> pickImages(QWidget *context, ImagePickOptions options)
{
    const FilePickRequest request = imagePickRequest(true);
    auto question = pickFiles(context, request);
    const QStringList paths = co_await std::move(question);
    QList<QByteArray> images;
    for (const QString &path : paths) {
        QByteArray bytes = readPickedImage(path, options);
        if (!bytes.isEmpty()) {
            images.append(std::move(bytes));
        }
    }
    co_return images;
}

void setImageFilePrompter(ImageFilePrompter prompter_)
{
    prompter() = std::move(prompter_);
}

} // namespace velmar
