#pragma once

#include "app/widgets/dialogs.h"

#include <QCoroTask>

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace velmar
{

// How the waypoint dialog ended. For save, relocate and the two insertions the dialog has already handed the
// edited name and note to its on-save callback.
enum class RoutePointEditAction { save, delete_, relocate, insertBefore, insertAfter, cancel };

// What the waypoint dialog shows of one waypoint, and what it calls back.
struct WaypointSheetData {
    int number = 1;                // the waypoint's place in the route, from 1
    std::optional<double> bearing; // degrees from the previous waypoint; none for the first
    double distanceNm = 0.0;       // the leg from the previous waypoint
    std::optional<QString> link;   // a map address; only the first and the last waypoint get one
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<QString> anchorageName; // of the linked harbour or anchorage
    bool readOnly = false;
    QString name;
    QString note;
    // Stores the edited name and note in the waypoint (in memory only).
    std::function<void(const QString &name, const QString &note)> onSave;
    // Opens the linked harbour or anchorage; empty when the waypoint is linked to none.
    std::function<void()> onAnchorage;
};

// Opens `link` with the system when it is an https address the system accepts; anything else (another
// scheme, text that is no address) opens nothing. Whether it was handed over.
bool openWaypointLink(const QString &link);

// The dialog of one waypoint: its name and note, its position, leg and bearing, the buttons that start the
// waypoint operations, and the actions yes, delete and cancel. It changes nothing itself but through onSave.
class WaypointDetailsDialog : public AppDialog
{
    Q_OBJECT

public:
    WaypointDetailsDialog(QWidget *context, WaypointSheetData data);

    // 600, or the window's width less 32 when the window is narrower than 640.
    [[nodiscard]] static int contentWidthFor(int windowWidth);

    [[nodiscard]] int contentWidth() const { return m_contentWidth; }

    [[nodiscard]] QLineEdit *nameField() const { return m_name; }

    [[nodiscard]] QPlainTextEdit *noteField() const { return m_note; }

    // The lines under the fields: position, distance, bearing (null without a bearing).
    [[nodiscard]] QString positionText() const;
    [[nodiscard]] QString distanceText() const;
    [[nodiscard]] std::optional<QString> bearingText() const;

    // The buttons; null when the dialog leaves them out.
    [[nodiscard]] QPushButton *anchorageButton() const { return m_anchorage; }

    [[nodiscard]] QPushButton *linkButton() const { return m_link; }

    [[nodiscard]] QPushButton *relocateButton() const { return m_relocate; }

    [[nodiscard]] QPushButton *insertBeforeButton() const { return m_insertBefore; }

    [[nodiscard]] QPushButton *insertAfterButton() const { return m_insertAfter; }

    [[nodiscard]] QToolButton *yesButton() const { return m_yes; }

    [[nodiscard]] QToolButton *deleteButton() const { return m_delete; }

    [[nodiscard]] QToolButton *cancelButton() const { return m_cancel; }

    // The bearing as the dialog writes it: rounded to a whole number, then "°" (359.6 reads "360°").
    [[nodiscard]] static QString bearingLabel(double degrees);

private:
    void finish(RoutePointEditAction action, bool save);

    WaypointSheetData m_data;
    int m_contentWidth = 0;
    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_note = nullptr;
    QLabel *m_position = nullptr;
    QLabel *m_distance = nullptr;
    QLabel *m_bearing = nullptr;
    QPushButton *m_anchorage = nullptr;
    QPushButton *m_link = nullptr;
    QPushButton *m_relocate = nullptr;
    QPushButton *m_insertBefore = nullptr;
    QPushButton *m_insertAfter = nullptr;
    QToolButton *m_yes = nullptr;
    QToolButton *m_delete = nullptr;
    QToolButton *m_cancel = nullptr;
};

// Shows the waypoint dialog over `context` and completes with its action; a dismissed dialog is cancel.
QCoro::Task<RoutePointEditAction> showWaypointSheet(QWidget *context, WaypointSheetData data);

} // namespace velmar
