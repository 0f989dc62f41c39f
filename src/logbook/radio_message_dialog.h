#pragma once

#include "app/widgets/dialogs.h"
#include "app/widgets/menu_dropdown.h"
#include "cruises/cruises_data.h"
#include "logbook/radio_message.h"
#include "logbook/record_dialog_parts.h"

#include <QCoroTask>

#include <QDateTime>

class QLabel;
class QToolButton;

namespace velmar
{

class AppTextFormField;

// The editor of one radio message of a logbook entry: category, type and direction, the time in UTC, the
// text and the position. It works on copies of the message's values and writes them into the message only
// when confirmed.
class RadioMessageDialog : public AppDialog
{
    Q_OBJECT

public:
    static constexpr int kContentHeight = 530;

    // `message` must outlive the dialog; it is written to only by confirm().
    RadioMessageDialog(QWidget *context, CruisesData cruise, RadioMessage *message, RecordDialogOptions options);

    // The time card: a day, then a time, both read and picked in UTC.
    QCoro::Task<> pickTime();
    // The map button: the position picked on the cruise map for a preview of the message.
    QCoro::Task<> pickOnMap();
    // The save button: checks the position, writes the values into the message and closes with it. A
    // position field that does not read keeps the dialog open with that field marked.
    void confirm();

    [[nodiscard]] RadioMessageCategory category() const { return m_category; }

    [[nodiscard]] RadioMessageType messageType() const { return m_type; }

    [[nodiscard]] RadioMessageDirection direction() const { return m_direction; }

    // Always in UTC.
    [[nodiscard]] const QDateTime &time() const { return m_time; }

    [[nodiscard]] MenuDropdown *categoryChooser() const { return m_categoryChooser; }

    [[nodiscard]] MenuDropdown *typeChooser() const { return m_typeChooser; }

    [[nodiscard]] MenuDropdown *directionChooser() const { return m_directionChooser; }

    [[nodiscard]] QPushButton *timeButton() const { return m_timeButton; }

    [[nodiscard]] AppTextFormField *textField() const { return m_text; }

    [[nodiscard]] RecordPositionCard *positionCard() const { return m_positionCard; }

    // Null when read-only.
    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *closeButton() const { return m_closeButton; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void restyle();
    void showTime();

    CruisesData m_cruise;
    RadioMessage *m_message;
    RecordDialogOptions m_options;

    RadioMessageCategory m_category;
    RadioMessageType m_type;
    RadioMessageDirection m_direction;
    QDateTime m_time;
    bool m_rebuildConnected = false;

    QWidget *m_choicesCard = nullptr;
    QLabel *m_categoryLabel = nullptr;
    QLabel *m_typeLabel = nullptr;
    QLabel *m_directionLabel = nullptr;
    MenuDropdown *m_categoryChooser = nullptr;
    MenuDropdown *m_typeChooser = nullptr;
    MenuDropdown *m_directionChooser = nullptr;
    RecordCardButton *m_timeButton = nullptr;
    AppTextFormField *m_text = nullptr;
    RecordPositionCard *m_positionCard = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_closeButton = nullptr;
};

// Opens the radio-message dialog over `context` and completes with `message` after the user confirmed (its
// values changed in place), or null after the dialog was closed otherwise (the message unchanged). The
// cruise is only handed to the map.
QCoro::Task<RadioMessage *>
showRadioMessageDialog(QWidget *context, CruisesData cruise, RadioMessage *message, RecordDialogOptions options);
// The same with the position tools and editable, as the logbook entry editor opens it.
QCoro::Task<RadioMessage *> showRadioMessageDialog(QWidget *context, CruisesData cruise, RadioMessage *message);

} // namespace velmar
