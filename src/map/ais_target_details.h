#pragma once

#include "map/ais_targets.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace velmar
{

class AppDialog;

// What the details sheet of an AIS target shows: the vessel as its marker had it and the own boat's data,
// all read at the tap and kept while the sheet is open.
struct AisTargetDetails {
    AisVessel vessel;
    std::optional<LatLng> ownPosition; // none before the first fix
    double ownSogKn = 0.0;             // 0 before the first fix
    std::optional<double> ownCog;      // degrees; none while the own course is unknown

    // The closest approach the sheet shows, or none (no row): with the own position, a vessel that has one,
    // and an own course, or an own boat lying still (slower than kAisOwnStillSpeedMs, whose course is then
    // unknown: it counts as not moving); only an approach still to come.
    [[nodiscard]] std::optional<AisCpa> shownCpa() const;
};

// Whether an approach is a warning: nearer than kAisCpaWarningMeters sooner than kAisCpaWarningSeconds.
[[nodiscard]] bool aisCpaIsWarning(const AisCpa &cpa);

// One line of the sheet.
struct AisDetailLine {
    QString label;
    QString value;
    bool warning = false; // the approach row of a close approach

    friend bool operator==(const AisDetailLine &, const AisDetailLine &) = default;
};

// The sheet's lines in their order, in the current language, the age judged at `now`.
[[nodiscard]] QList<AisDetailLine> aisDetailLines(const AisTargetDetails &details, const QDateTime &now);

// One row widget: the label 140 pixels wide in small bold, the value in the rest; a warning row in red.
[[nodiscard]] QWidget *aisDetailRow(const AisDetailLine &line);
// The approach row (a warning or not by its values).
[[nodiscard]] QWidget *aisCpaRow(const AisCpa &cpa);

// The content of the details sheet: the header with the ship's icon in its type's colour and its name, a
// divider, a notice in red while AIS runs without its receiver connected (the values are then stale) and the rows.
// Follows language and theme switches and the receiver's connection.
class AisTargetDetailsView : public QWidget
{
    Q_OBJECT

public:
    explicit AisTargetDetailsView(AisTargetDetails details,
                                  const QDateTime &now = aisLocalNow(),
                                  QWidget *parent = nullptr);

    [[nodiscard]] const AisTargetDetails &details() const { return m_details; }

    [[nodiscard]] QString title() const;

    // The rows as shown, in their order.
    [[nodiscard]] QList<AisDetailLine> shownLines() const;

    // The row widget of `label`, or null.
    [[nodiscard]] QWidget *row(const QString &label) const;

    // The notice that the receiver is lost; shown only while it is.
    [[nodiscard]] QLabel *staleNotice() const { return m_staleNotice; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void showReceiverState();

    AisTargetDetails m_details;
    QDateTime m_now;
    QLabel *m_icon;
    QLabel *m_title;
    QWidget *m_divider;
    QLabel *m_staleNotice;
    QVBoxLayout *m_rows;
    QList<AisDetailLine> m_lines;
    bool m_rebuildConnected = false;
};

// The sheet over `context`, not yet opened.
[[nodiscard]] AppDialog *
buildAisTargetDetailsSheet(QWidget *context, const AisTargetDetails &details, const QDateTime &now = aisLocalNow());
// Opens the sheet and completes when it has closed.
QCoro::Task<> showAisTargetDetails(QWidget *context, AisTargetDetails details);

} // namespace velmar
