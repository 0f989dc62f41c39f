#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace velmar
{

// The limits an image is brought within when it is picked: it is scaled down (never up), keeping its
// proportions, to fit maxWidth × maxHeight (no limit while either is 0), and encoded as JPEG at `quality`
// (0–100).
struct ImagePickOptions {
    int maxWidth = 0;
    int maxHeight = 0;
    int quality = 100;

    bool operator==(const ImagePickOptions &) const = default;
};

// Asks the user for an image file; the chosen path, or nothing when the user cancelled. The desktop one is a
// non-blocking file chooser over `context`.
using ImageFilePrompter = std::function<QCoro::Task<std::optional<QString>>(QWidget *context, ImagePickOptions)>;

// Why pickImage gave no image.
enum class ImagePickOutcome { picked, cancelled, unreadable };

struct PickedImage {
    ImagePickOutcome outcome = ImagePickOutcome::cancelled;
    QByteArray bytes; // the encoded JPEG when picked
};

// The image picker of the picture library: asks for a file and brings the image within `options`.
// Transparent parts are laid on white (a JPEG has no transparency). A file that is no readable image gives
// `unreadable` and no bytes.
QCoro::Task<PickedImage> pickImage(QWidget *context, ImagePickOptions options);

// The same for several images at once: the files the user chose (through the file chooser of pickFiles, or
// its test stand-in), each brought within `options`, in the order chosen. Files that are no readable image
// are left out; none when the user cancelled.
QCoro::Task<QList<QByteArray>> pickImages(QWidget *context, ImagePickOptions options);

// The image scaled and encoded as pickImage does; empty for a null image.
[[nodiscard]] QByteArray encodePickedImage(const QImage &image, ImagePickOptions options);

// Replaces the file chooser (tests script the answers); an empty function restores the desktop one.
void setImageFilePrompter(ImageFilePrompter prompter);

} // namespace velmar
