/*
 * Paints a dot while a recording runs and shrinks to nothing otherwise. The recorder's point-count
 * signal leads to follow, which caches the recording state that sizeHint and paintEvent then work
 * from.
 */
#include "routes/route_recording_indicator.h"

#include "routes/route_recorder.h"

#include <QPainter>

namespace velmar
{

RouteRecordingIndicator::RouteRecordingIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("routeRecordingIndicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&RouteRecorder::instance().pointCount(), &ValueNotifierSignals::changed, this, [this] {
        follow();
    });
    // The signal reports later changes only, so a recording that already runs is picked up here.
    follow();
}

void RouteRecordingIndicator::follow()
{
    // Must be set before sizeHint is asked, which depends on it.
    m_recording = RouteRecorder::instance().isRecording();
    setFixedSize(sizeHint());
    update();
}

QSize RouteRecordingIndicator::sizeHint() const
{
    // The dot and a margin on either side, so that it keeps apart from the buttons beside it.
    return m_recording ? QSize(kDotSize + 16, kDotSize + 16) : QSize(0, 0);
}

void RouteRecordingIndicator::paintEvent(QPaintEvent *)
{
    if (!m_recording) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(Qt::white), 1.5));
    painter.setBrush(QColor(0xE5, 0x39, 0x35));
    const QRectF dot((width() - kDotSize) / 2.0, (height() - kDotSize) / 2.0, kDotSize, kDotSize);
    painter.drawEllipse(dot);
}

} // namespace velmar
