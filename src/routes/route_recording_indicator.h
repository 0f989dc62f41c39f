#pragma once

#include <QWidget>

namespace velmar
{

// The app bar's sign of a running route recording: a red dot while the recorder records, nothing (0 × 0)
// otherwise. It follows the recorder's point-count notifier, which changes whenever the recording does.
class RouteRecordingIndicator : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDotSize = 12;

    explicit RouteRecordingIndicator(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    // Whether it shows the dot.
    [[nodiscard]] bool showsRecording() const { return m_recording; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    bool m_recording = false;
};

} // namespace velmar
