#pragma once

#include "cruises/cruise_edit.h"
#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QToolButton;

namespace velmar
{

class AppBar;
class LabelledHelpField;

// The editable ship values of the form, in the order the form shows them.
enum class ShipField {
    name,
    modelName,
    yearOfConstruction,
    lengthOverall,
    width,
    draught,
    cabins,
    berth,
    additionalBerth,
    toilets,
    maxPersons,
    oarBlades,
    engineType,
    engineManufactor,
    fuelTankSize,
    waterTankSize,
    deposit,
};

// The form in which a skipper enters or changes the master data of the ship of one cruise. It edits the
// cruise of the edit it is given in place (the cruise editor's own copy): a cruise without ship gets a new,
// empty one at once. It saves by saving the whole cruise through the edit, and deletes the ship through the
// backend. It closes only after a successful save, after "Discard and go back" following a failed save (the
// cruise's ship is then as it was before the form opened), or after a successful delete, each with the result
// true.
class ShipAddChangeScreen : public QWidget
{
    Q_OBJECT

public:
    // How long a delete may take before it counts as failed (a save: CruiseEdit::kSaveBound).
    static constexpr std::chrono::seconds kBackendBound{15};
    static constexpr int kFieldCount = 17;

    // Once `edit` is gone the screen leaves the cruise alone.
    explicit ShipAddChangeScreen(CruiseEdit *edit, QWidget *parent = nullptr);

    // The left arrow, the save button and Escape: copies the form into the cruise's ship and saves the cruise.
    QCoro::Task<> shipSave();
    // The delete button: asks, then deletes the ship through the backend.
    QCoro::Task<> shipDelete();

    [[nodiscard]] LabelledHelpField *field(ShipField which) const { return m_fields.at(int(which)); }

    [[nodiscard]] const QList<LabelledHelpField *> &fields() const { return m_fields; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] QToolButton *deleteButton() const { return m_delete; }

    [[nodiscard]] QLabel *logo() const { return m_logo; }

    // The object path of the ship's PDF that the form carries through unchanged.
    [[nodiscard]] const QString &pathPDF() const { return m_pathPDF; }

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Puts the values of `ship` into the fields.
    void showShip(const ShipData &ship);
    // Copies the fields into the cruise's ship (a new one when the cruise has none).
    void copyFormIntoCruise();
    void retranslate();
    void restyle();
    void closeWith(bool result);
    [[nodiscard]] bool shown() const;

    [[nodiscard]] bool cruiseAlive() const { return !m_edit.isNull(); }

    // The edited cruise; only while cruiseAlive().
    [[nodiscard]] CruisesData &cruise() const { return m_edit->cruise(); }

    QPointer<CruiseEdit> m_edit;
    // The cruise's ship when the form opened (none for a cruise without ship) and its name: "Discard and go
    // back" restores the one, the delete question names the other.
    std::optional<ShipData> m_shipBefore;
    QString m_storedName;
    QString m_pathPDF;
    bool m_closed = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    QWidget *m_help;
    QToolButton *m_save;
    QToolButton *m_delete;
    QLabel *m_logo;
    QList<LabelledHelpField *> m_fields;
};

// Pushes the ship editor for the cruise of `edit` (the cruise editor's own copy, edited in place) over
// `context` and completes when it has closed; true when it closed after a save, a discard or a delete.
QCoro::Task<bool> openShipEditor(QWidget *context, CruiseEdit *edit);

} // namespace velmar
