#include "app/widgets/image_picker.h"

#include <QCoroSignal>

#include <QBuffer>
#include <QFileDialog>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>

namespace velmar
{
namespace
{

QCoro::Task<std::optional<QString>> desktopPrompter(QWidget *context, ImagePickOptions)
{
    QPointer<QFileDialog> dialog = new QFileDialog(context);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("*.png *.jpg *.jpeg *.webp *.gif *.bmp"));
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty()) {
        dialog->setDirectory(pictures.first());
    }
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
    std::optional<QString> chosen;
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
        chosen = dialog->selectedFiles().first();
    }
    if (dialog) {
        dialog->deleteLater();
    }
    co_return chosen;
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
    QImageReader reader(*path);
    reader.setAutoTransform(true);
    picked.bytes = encodePickedImage(reader.read(), options);
    picked.outcome = picked.bytes.isEmpty() ? ImagePickOutcome::unreadable : ImagePickOutcome::picked;
    co_return picked;
}

void setImageFilePrompter(ImageFilePrompter prompter_)
{
    prompter() = std::move(prompter_);
}

} // namespace velmar
