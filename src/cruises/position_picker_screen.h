#pragma once

#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QToolButton;

namespace velmar
{

class AppBar;
class HelpButton;
class MarkerLayer;
class SlippyMapWidget;

// A full-screen map on which the user marks one position and confirms it. It opens at `centre` at zoom 12,
// with `marked` already marked when given; the base layers of every map lie under it, and while the active
// offline map is the base layer the zoom stays within that map's range. A tap marks the tapped position
// (replacing the mark before). The confirm button closes the page with the mark, or with the centre of the
// map when nothing is marked; the back button closes it with nothing. Stores nothing.
class PositionPickerScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kInitialZoom = 12.0;
    static constexpr int kPinSize = 44;

    PositionPickerScreen(GeoPosition centre,
                         std::optional<GeoPosition> marked,
                         QString title,
                         QWidget *parent = nullptr);
    ~PositionPickerScreen() override;

    [[nodiscard]] std::optional<GeoPosition> markedPosition() const { return m_marked; }

    // What confirming returns now: the mark, or the centre of the map.
    [[nodiscard]] GeoPosition confirmedPosition() const;

    [[nodiscard]] SlippyMapWidget *map() const { return m_map; }

    [[nodiscard]] MarkerLayer *markerLayer() const { return m_markers; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *confirmButton() const { return m_confirm; }

    [[nodiscard]] HelpButton *helpButton() const { return m_help; }

    // Closes the page with confirmedPosition().
    void confirm();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void mark(const GeoPosition &position);
    void rebuildMarker();
    void restyle();

    QString m_title;
    std::optional<GeoPosition> m_marked;
    AppBar *m_appBar;
    QToolButton *m_confirm;
    HelpButton *m_help;
    SlippyMapWidget *m_map;
    MarkerLayer *m_markers;
    bool m_rebuildConnected = false;
};

// Pushes a PositionPickerScreen over `context` and completes with the confirmed position, or none when the
// user went back.
QCoro::Task<std::optional<GeoPosition>>
pickPositionOnMap(QWidget *context, GeoPosition centre, std::optional<GeoPosition> marked, QString title);

} // namespace velmar

Q_DECLARE_METATYPE(velmar::GeoPosition)
