/*
 * Fetches a stored picture, decodes it on a worker thread and paints it, with a spinner before
 * that and a broken-image mark on failure. The constructor starts the spinner and then the one
 * load. With or without a picture, the load ends in finish(), unless the widget has been destroyed
 * meanwhile. finish() stores the state and image that painting and the size hint read, and only
 * then emits the signal, so its receivers see the final state.
 */
#include "cruises/storage_image_view.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/images/image_cache.h"
#include "platform/images/image_decoding.h"
#include "platform/supabase/supabase_client.h"
#include "platform/ui/icon_font.h"

#include <QCoroFuture>

#include <QPainter>
#include <QPointer>
#include <QtConcurrent>

namespace velmar
{
namespace
{

constexpr int kSpinnerSize = 24;
constexpr int kBrokenIconSize = 32;
constexpr auto kSpinnerTick = std::chrono::milliseconds(40);

// The rectangle the picture of `size` takes in `bounds` with `fit`.
QRectF fittedRect(QSizeF size, const QRectF &bounds, ImageFit fit)
{
    if (size.isEmpty() || bounds.isEmpty()) {
        return {};
    }
    QSizeF shown = size;
    switch (fit) {
    case ImageFit::scaleDown:
        // A picture that fits keeps its size: in bounds of 200x200, 100x50 stays as it is while
        // 400x300 becomes 200x150.
        if (size.width() > bounds.width() || size.height() > bounds.height()) {
            shown = size.scaled(bounds.size(), Qt::KeepAspectRatio);
        }
        break;
    case ImageFit::contain:
        // Unlike scaleDown, this also enlarges: 100x50 in 200x200 becomes 200x100.
        shown = size.scaled(bounds.size(), Qt::KeepAspectRatio);
        break;
    case ImageFit::cover:
        // The result may overhang the bounds: 400x300 in 200x200 becomes about 267x200, and
        // centring leaves some 33 pixels over on the left and right.
        shown = size.scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        break;
    }
    QRectF rect(QPointF(), shown);
    rect.moveCenter(bounds.center());
    return rect;
}

} // namespace

// The cache key is built from the members because the parameters have been moved from by then;
// this relies on the header declaring m_objectPath and m_bucket before m_cacheKey.
StorageImageView::StorageImageView(
    QString objectPath, QString bucket, std::optional<int> decodeWidth, ImageFit fit, QWidget *parent)
    : QWidget(parent)
    , m_objectPath(std::move(objectPath))
    , m_bucket(std::move(bucket))
    , m_cacheKey(storagePublicImage(m_objectPath, m_bucket).cacheKey)
    , m_decodeWidth(decodeWidth)
    , m_fit(fit)
{
    setObjectName(QStringLiteral("storageImageView"));
    setAccessibleName(m_objectPath);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_spin.setInterval(kSpinnerTick);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_spinAngle = (m_spinAngle + 30) % 360;
        update();
    });
    // Must come before load(), which runs up to its first suspension right here: an invalid path
    // ends in finish() before the constructor returns, and a later start would leave the spinner
    // running.
    m_spin.start();
    startDetached(load());
}

QSize StorageImageView::sizeHint() const
{
    if (!m_image.isNull()) {
        return m_image.deviceIndependentSize().toSize();
    }
    return {160, 120};
}

QCoro::Task<> StorageImageView::load()
{
    // The widget can be destroyed during either wait, so what is needed afterwards is copied into
    // locals and the members are reached only through this guard.
    QPointer<StorageImageView> self(this);
    const QString objectPath = m_objectPath;
    const QString bucket = m_bucket;
    const int width = m_decodeWidth.value_or(0);
    QImage image;
    QString failure;
    try {
        if (!storagePublicImage(objectPath, bucket).url.isValid()) {
            throw AppError(QStringLiteral("the object path is not a valid storage name"));
        }
        // A coroutine lambda reads its captures from the lambda object, so it is kept in a local
        // that lives across the wait.
        auto fetch = [objectPath, bucket]() -> QCoro::Task<QByteArray> {
            const StorageFileApi files = DatabaseBackendSupabase::instance().client().storage().from(bucket);
            co_return co_await files.download(objectPath);
        };
        const QByteArray bytes = co_await ImageCacheManager::instance().getBytes(m_cacheKey, fetch);
        QFuture<QImage> decoding = QtConcurrent::run([bytes, width] {
            return decodeImage(bytes, width);
        });
        image = co_await decoding;
        if (image.isNull()) {
            failure = QStringLiteral("the stored file is no picture that can be shown");
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!failure.isEmpty()) {
        // The broken-image mark tells the user; the log keeps the reason without raising an alert over it.
        AppState::instance().logger().warning(QStringLiteral("PdfImageService - getImageFromStorage error for ")
                                              + objectPath + QStringLiteral(": ") + failure);
    }
    if (self) {
        self->finish(failure.isEmpty() ? State::loaded : State::failed, image);
    }
}

void StorageImageView::finish(State state, QImage image)
{
    m_spin.stop();
    m_state = state;
    m_image = std::move(image);
    // The size hint changes from 160x120 to the picture's size, so the layout has to ask again.
    updateGeometry();
    update();
    Q_EMIT finished(state == State::loaded);
}

void StorageImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    const AppColors &colors = AppState::instance().colors;
    switch (m_state) {
    case State::loading: {
        QRectF ring(0, 0, kSpinnerSize, kSpinnerSize);
        ring.moveCenter(bounds.center());
        QPen pen(colors.primary, 3);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Angles count in sixteenths of a degree, anticlockwise, so the negated start turns the
        // three-quarter arc clockwise. The inset of half the pen width keeps the stroke inside the
        // ring.
        painter.drawArc(ring.adjusted(1.5, 1.5, -1.5, -1.5), -m_spinAngle * 16, 270 * 16);
        break;
    }
    case State::failed: {
        const QPixmap icon = materialIconPixmap(u"broken_image", colors.error, kBrokenIconSize);
        QRectF target(QPointF(), icon.deviceIndependentSize());
        target.moveCenter(bounds.center());
        painter.drawPixmap(target.topLeft(), icon);
        break;
    }
    case State::loaded:
        // Cuts off what ImageFit::cover lets overhang.
        painter.setClipRect(bounds);
        painter.drawImage(fittedRect(m_image.deviceIndependentSize(), bounds, m_fit), m_image);
        break;
    }
}

} // namespace velmar
