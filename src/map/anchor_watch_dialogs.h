#pragma once

#include "app/widgets/dialogs.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QString>

#include <optional>

class QLabel;
class QPushButton;

namespace velmar
{

class AnchorRadiusField;
struct AnchorWatchState;

// What the sheet of a running watch hands back to the map; the sheet does everything else itself.
enum class AnchorWatchSheetAction { drawZone };

// The drop dialog's answer: the chosen swing radius in whole metres.
struct DropAnchorResult {
    int radiusM = 30;
};

// "Drop anchor here?": the position and the radius to start the watch with.
class DropAnchorDialog : public AppDialog
{
    Q_OBJECT

public:
    static constexpr int kContentWidth = 480;

    DropAnchorDialog(QWidget *context, GeoPosition position, int initialRadius);

    // Opens the dialog over `context` and waits: the chosen radius after "Set", nothing otherwise.
    static QCoro::Task<std::optional<DropAnchorResult>>
    ask(QWidget *context, GeoPosition position, int initialRadius = 30);

    // Latitude and longitude with five decimals each: "54.32000, 10.14000".
    [[nodiscard]] static QString positionText(const GeoPosition &position);

    [[nodiscard]] int radius() const { return m_radius; }

    [[nodiscard]] QLabel *positionLabel() const { return m_position; }

    [[nodiscard]] AnchorRadiusField *radiusField() const { return m_field; }

    [[nodiscard]] QPushButton *cancelButton() const { return m_cancel; }

    [[nodiscard]] QPushButton *setButton() const { return m_set; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    int m_radius;
    QLabel *m_position = nullptr;
    AnchorRadiusField *m_field = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_set = nullptr;
};

// "Change radius": the radius of the running watch.
class ChangeRadiusDialog : public AppDialog
{
    Q_OBJECT

public:
    static constexpr int kContentWidth = 380;

    ChangeRadiusDialog(QWidget *context, int radius);

    // Opens the dialog over `context` and waits: the new radius after "Set", nothing otherwise.
    static QCoro::Task<std::optional<int>> ask(QWidget *context, int radius);

    [[nodiscard]] int radius() const { return m_radius; }

    [[nodiscard]] AnchorRadiusField *radiusField() const { return m_field; }

    [[nodiscard]] QPushButton *cancelButton() const { return m_cancel; }

    [[nodiscard]] QPushButton *setButton() const { return m_set; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    int m_radius;
    AnchorRadiusField *m_field = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_set = nullptr;
};

// The bottom sheet of a running anchor watch: when and how it was set, the drift now and the alarm zones,
// following the watch live, with its actions: "Draw zone" (closes the sheet so that the map traces one),
// "Delete all zones", "Change radius" and "Stop anchor watch" (after a confirmation; a logbook entry the
// watch wrote for its alarm is reported over the window the sheet was shown in).
class AnchorWatchSheet : public AppDialog
{
    Q_OBJECT

public:
    explicit AnchorWatchSheet(QWidget *context);

    // Opens the sheet over `context` and waits: drawZone, or nothing.
    static QCoro::Task<std::optional<AnchorWatchSheetAction>> ask(QWidget *context);

    // The values of the four rows for `state`.
    [[nodiscard]] static QString droppedAtText(const AnchorWatchState &state);
    [[nodiscard]] static QString radiusText(const AnchorWatchState &state);
    [[nodiscard]] static QString driftText(const AnchorWatchState &state);
    [[nodiscard]] static QString zonesText(const AnchorWatchState &state);

    [[nodiscard]] QLabel *droppedAtValue() const { return m_values[0]; }

    [[nodiscard]] QLabel *radiusValue() const { return m_values[1]; }

    [[nodiscard]] QLabel *driftValue() const { return m_values[2]; }

    [[nodiscard]] QLabel *zonesValue() const { return m_values[3]; }

    [[nodiscard]] QLabel *zoneNote() const { return m_zoneNote; }

    [[nodiscard]] QPushButton *drawZoneButton() const { return m_drawZone; }

    [[nodiscard]] QPushButton *deleteZonesButton() const { return m_deleteZones; }

    [[nodiscard]] QPushButton *changeRadiusButton() const { return m_changeRadius; }

    [[nodiscard]] QPushButton *stopButton() const { return m_stop; }

    // How long the notice of a written logbook entry stays.
    static constexpr int kLogbookNoticeMs = 4000;

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void retranslate();
    void applyStyle();
    void onDeleteZones();
    void onChangeRadius();
    void onStop();
    static QCoro::Task<> changeRadius(QPointer<AnchorWatchSheet> self);
    static QCoro::Task<> confirmAndStop(QPointer<AnchorWatchSheet> self);

    QLabel *m_title = nullptr;
    QLabel *m_labels[4] = {};
    QLabel *m_values[4] = {};
    QLabel *m_zoneNote = nullptr;
    QPushButton *m_drawZone = nullptr;
    QPushButton *m_deleteZones = nullptr;
    QPushButton *m_changeRadius = nullptr;
    QPushButton *m_stop = nullptr;
    bool m_stopping = false;
};

// What the map does after its "Anchor watch" control has run: nothing, draw itself anew, or start tracing an
// alarm zone.
enum class AnchorWatchControlOutcome { nothing, redraw, drawZone };

// The map's "Anchor watch" control. With a watch running it opens the watch's sheet over `mapScreen`.
// Otherwise it drops the anchor: at `lastFix`, else at one current position read within 5 s (none: the
// notice "Anchor watch: no GPS signal" for 4 s and nothing else), asked in DropAnchorDialog with 30 m; "Set"
// starts the watch there for the cruise `cruisesId`. Nothing follows once the map screen has gone.
QCoro::Task<AnchorWatchControlOutcome>
anchorWatchControlPressed(QWidget *mapScreen, std::optional<GeoPosition> lastFix, QString cruisesId);

// How long the control waits for a position when the map has none.
inline constexpr int kAnchorDropFixTimeoutMs = 5000;

} // namespace velmar
