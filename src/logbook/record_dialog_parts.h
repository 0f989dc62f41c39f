#pragma once

#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QDateTime>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <optional>

class QLabel;
class QToolButton;

namespace velmar
{

class AppDialog;
class AppTextFormField;

// How the event and radio-message dialogs open: with the position tools (current position, pick on the
// map), and editable. The cruise map turns the tools off and opens read-only for users who may not edit.
struct RecordDialogOptions {
    bool positionTools = true;
    bool readOnly = false;
};

// Which coordinate a position field holds; it sets the range the field takes.
enum class CoordinateAxis { latitude, longitude };

// A coordinate as its field shows it: six decimals, and the empty text for exactly 0 (not set).
[[nodiscard]] QString coordinateText(double value);
// The six decimals also for 0, as the position buttons write them.
[[nodiscard]] QString coordinateTextOf(double value);

// What a position field holds: the empty text (blanks count as empty) is 0; otherwise a decimal number
// with "." or "," as its point, within ±90 (latitude) or ±180 (longitude). Nothing for any other text.
[[nodiscard]] std::optional<double> readCoordinate(const QString &text, CoordinateAxis axis);
// The same for a provisional record (the map's preview): a text that does not read, or lies outside the
// range, is 0.
[[nodiscard]] double previewCoordinate(const QString &text, CoordinateAxis axis);

// Asks for a day (1 January 2000 to 1 January 2100, opened on `current`'s day) and then a time of day
// (opened on `current`'s hour and minute). The picked day at the picked time, or at `current`'s hour and
// minute when the time question was cancelled, seconds 0, in `current`'s time spec (local or UTC). Nothing
// when the day question was cancelled.
QCoro::Task<std::optional<QDateTime>> pickDayAndTime(QWidget *context, QDateTime current);

// The tappable card of a dialog that shows a value with an icon before it (the date-time rows).
class RecordCardButton : public QPushButton
{
    Q_OBJECT

public:
    RecordCardButton(QString iconName, QWidget *parent = nullptr);

    void restyle();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_icon;
    bool m_rebuildConnected = false;
};

// The "Position" card of both dialogs: its header with the current-position and map buttons (shown only
// with the position tools, when editable; the map button only while the map has joined), and the "Lat" and
// "Lng" fields, which take only digits, ".", "," and "-".
class RecordPositionCard : public QFrame
{
    Q_OBJECT

public:
    RecordPositionCard(double latitude, double longitude, bool tools, bool mapButton, bool readOnly, QWidget *parent);

    [[nodiscard]] AppTextFormField *latitudeField() const { return m_latitude; }

    [[nodiscard]] AppTextFormField *longitudeField() const { return m_longitude; }

    // Null when not shown.
    [[nodiscard]] QToolButton *currentPositionButton() const { return m_current; }

    [[nodiscard]] QToolButton *mapButton() const { return m_map; }

    // Both fields with six decimals.
    void setPosition(const GeoPosition &position);
    // The application's last known position, as the current-position button does.
    void useLastKnownPosition();

    // Both fields read; a field that does not read is marked with its message (and the first of them takes
    // the focus), and nothing is returned.
    [[nodiscard]] std::optional<GeoPosition> checkedPosition();
    // Both fields read for a provisional record, unreadable as 0.
    [[nodiscard]] GeoPosition previewPosition() const;

    void retranslate();

Q_SIGNALS:
    void mapRequested();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void restyle();

    bool m_rebuildConnected = false;
    QLabel *m_headerIcon = nullptr;
    QLabel *m_header = nullptr;
    QToolButton *m_current = nullptr;
    QToolButton *m_map = nullptr;
    AppTextFormField *m_latitude = nullptr;
    AppTextFormField *m_longitude = nullptr;
};

// Shows a page that is pushed from inside a dialog: the navigator's pages lie beneath the dialogs, so the
// dialog steps aside (hidden, still open) until the page has closed, then comes back with its focus.
class DialogStepAside
{
public:
    explicit DialogStepAside(QWidget *inside);
    ~DialogStepAside();
    DialogStepAside(const DialogStepAside &) = delete;
    DialogStepAside &operator=(const DialogStepAside &) = delete;

private:
    QPointer<AppDialog> m_dialog;
    QPointer<QWidget> m_focus;
    QMetaObject::Connection m_finished;
    bool m_ended = false;
};

} // namespace velmar
