#pragma once

#include "cruises/pdf_image_service.h"

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace velmar
{

// A stored picture, fetched through the image cache with the signed-in user's access and decoded off the
// event loop: a spinner while it loads, the picture drawn with its fit, or a red broken-image mark when it
// cannot be loaded.
class StorageImageView : public QWidget
{
    Q_OBJECT

public:
    enum class State { loading, loaded, failed };

    StorageImageView(
        QString objectPath, QString bucket, std::optional<int> decodeWidth, ImageFit fit, QWidget *parent = nullptr);

    [[nodiscard]] State state() const { return m_state; }

    [[nodiscard]] const QImage &image() const { return m_image; }

    [[nodiscard]] QString objectPath() const { return m_objectPath; }

    [[nodiscard]] QString bucket() const { return m_bucket; }

    [[nodiscard]] QString cacheKey() const { return m_cacheKey; }

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // The load has ended, with a picture or with the broken-image mark.
    void finished(bool loaded);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> load();
    void finish(State state, QImage image);

    QString m_objectPath;
    QString m_bucket;
    QString m_cacheKey;
    std::optional<int> m_decodeWidth;
    ImageFit m_fit;
    State m_state = State::loading;
    QImage m_image;
    QTimer m_spin;
    int m_spinAngle = 0;
};

} // namespace velmar
