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

QCoro::Task<std::optional<QString>> desktopPrompter(QWidget *context, ImagePickOptions)
{
    FilePickRequest request;
    request.extensions = {QStringLiteral("png"),
                          QStringLiteral("jpg"),
                          QStringLiteral("jpeg"),
                          QStringLiteral("webp"),
                          QStringLiteral("gif"),
                          QStringLiteral("bmp"),
                          QStringLiteral("heic")};
    request.startInPictures = true;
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
    if (options.maxWidth > 0 && options.maxHeight > 0
        && (image.width() > options.maxWidth || image.height() > options.maxHeight)) {
        scaled = image.scaled(options.maxWidth, options.maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QImage flat(scaled.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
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
    const ImageFilePrompter ask = prompter() ? prompter() : ImageFilePrompter(desktopPrompter);
    auto question = ask(context, options);
    const std::optional<QString> path = co_await std::move(question);
    PickedImage picked;
    if (!path) {
        co_return picked;
    }
    QFile file(*path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    picked.bytes = encodePickedImage(decodeImage(bytes), options);
    picked.outcome = picked.bytes.isEmpty() ? ImagePickOutcome::unreadable : ImagePickOutcome::picked;
    co_return picked;
}

void setImageFilePrompter(ImageFilePrompter prompter_)
{
    prompter() = std::move(prompter_);
}

} // namespace velmar
