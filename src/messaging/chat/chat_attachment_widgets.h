#pragma once

#include "cruises/cruises_data.h"
#include "cruises/pictures_data.h"

#include <QCoroTask>

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPainter;
class QProgressBar;
class QScrollArea;

namespace velmar
{

class AppBar;
class HelpButton;

// The answer of the caption dialog: the caption without surrounding blanks and the gallery choice.
struct ChatCaptionResult {
    QString text;
    bool saveToGallery = false;
};

// The dialog before every picture or file message: the preview (taken over), a caption prefilled with
// `initialText` and, with `galleryOption`, "Save to gallery?" (unticked). None when the user closed it.
QCoro::Task<std::optional<ChatCaptionResult>>
showChatCaptionDialog(QWidget *context, QString initialText, QWidget *preview, bool galleryOption, QString title);

// The file chip of an attachment that is no picture: a PDF or a document icon and the underlined name, on
// the bubble base colour darkened by 0.12. Compact inside bubbles, centred in `box` otherwise.
void paintChatFileChip(QPainter *painter, const QRectF &box, const QString &name, bool compact);
// The chip's size for `name` in a box `maxWidth` wide.
[[nodiscard]] QSizeF chatFileChipSize(const QString &name, bool compact, double maxWidth);
// The red broken-picture mark, centred in `box`.
void paintBrokenPicture(QPainter *painter, const QRectF &box);
// `image` scaled to fill `box` and cropped, with rounded corners.
void paintCoverImage(QPainter *painter, const QRectF &box, const QImage &image, double radius);

// The attachment of the caption dialog: the picture of a picture name (from the cached bytes, else loaded
// through `load`), else the file chip.
class ChatAttachmentPreview : public QWidget
{
    Q_OBJECT

public:
    using Loader = std::function<QCoro::Task<std::optional<QByteArray>>(QString path)>;

    ChatAttachmentPreview(QString name, QString path, Loader load, QWidget *parent = nullptr);

    enum class State { loading, shown, broken };

    [[nodiscard]] State state() const { return m_state; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> fetch(Loader load);

    QString m_name;
    QString m_path;
    State m_state = State::loading;
    QImage m_image;
};

// The pictures of a cruise's gallery as a grid of three square tiles per row; a tap closes the page with
// the picture's storage path ("<storage id>/<name in storage>"). A failed load says so; it is not an empty
// gallery.
class CruiseGalleryPickerScreen : public QWidget
{
    Q_OBJECT

public:
    using Loader = std::function<QCoro::Task<PicturesLoad>(QPointer<QWidget> context, QString storageId)>;

    CruiseGalleryPickerScreen(CruisesData cruise, Loader load, QWidget *parent = nullptr);

    enum class Phase { loading, failed, empty, shown };

    [[nodiscard]] Phase phase() const { return m_phase; }

    // The tiles, in gallery order; tapping one picks its picture.
    [[nodiscard]] QList<QWidget *> tiles() const { return m_tiles; }

private:
    QCoro::Task<> fetch(Loader load);
    void show(const PicturesLoad &loaded);
    void pick(const QString &path);

    CruisesData m_cruise;
    Phase m_phase = Phase::loading;
    AppBar *m_appBar;
    QLabel *m_title;
    HelpButton *m_help;
    QWidget *m_body;
    QList<QWidget *> m_tiles;
};

} // namespace velmar
