#pragma once

#include "app/widgets/dialogs.h"
#include "app/widgets/menu_dropdown.h"
#include "cruises/cruises_data.h"
#include "logbook/custom_event_type.h"
#include "logbook/logbook_special_events_data.h"
#include "logbook/record_dialog_parts.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

class QLabel;
class QToolButton;

namespace velmar
{

class AppTextFormField;
class SpecialEventPicturesCard;
class SpecialEventPicturesController;

// The editor of one special event of a logbook entry: its kind (a fixed kind or one of the user's custom
// types), date and time, title, description, pictures and position. It works on copies of the event's
// values and writes them into the event only when confirmed; its pictures are the exception (see
// SpecialEventPicturesController), which showSpecialEventDialog settles when the dialog ends.
class SpecialEventDialog : public AppDialog
{
    Q_OBJECT

public:
    static constexpr int kContentHeight = 500;

    // `event` must outlive the dialog; it is written to only by confirm().
    SpecialEventDialog(QWidget *context, CruisesData cruise, LogbookSpecialEvent *event, RecordDialogOptions options);
    ~SpecialEventDialog() override;

    // The kinds the chooser offers for `event` with the user's `types`: the five fixed kinds (valued by
    // their names), each custom type ("custom:" and its name), and, for a custom event whose type the user no
    // longer has, that type as well, so that the event keeps its kind.
    [[nodiscard]] static QList<MenuDropdownItem> kindChoices(const LogbookSpecialEvent &event,
                                                             const QList<CustomEventType> &types);
    // The chooser's value of a kind: "custom:" and the custom name for custom, else the kind's name.
    [[nodiscard]] static QString kindValue(LogbookSpecialEventType kind, const QString &customTypeName);

    // What choosing `value` in the kind chooser does. A custom type fills an empty title (or one its
    // previous type had filled) with its default title; a fixed kind clears a title that a type had filled.
    // A title the user typed stays in both cases.
    void chooseKind(const QString &value);
    // The date-time card: a day, then a time; local time.
    QCoro::Task<> pickDateTime();
    // The map button: the position picked on the cruise map for a preview of the event.
    QCoro::Task<> pickOnMap();
    // The save button: checks the position, settles the removed pictures, writes the values into the event
    // and closes with it. A position field that does not read keeps the dialog open with that field marked.
    QCoro::Task<> confirm();

    [[nodiscard]] LogbookSpecialEventType kind() const { return m_kind; }

    [[nodiscard]] const QString &customTypeName() const { return m_customTypeName; }

    [[nodiscard]] const QString &customIconName() const { return m_customIconName; }

    [[nodiscard]] const QDateTime &dateTime() const { return m_dateTime; }

    [[nodiscard]] qint64 pictureCount() const { return m_pictureCount; }

    [[nodiscard]] const std::shared_ptr<SpecialEventPicturesController> &picturesController() const
    {
        return m_pictures;
    }

    [[nodiscard]] MenuDropdown *kindChooser() const { return m_kindChooser; }

    [[nodiscard]] QPushButton *dateTimeButton() const { return m_dateButton; }

    [[nodiscard]] AppTextFormField *titleField() const { return m_title; }

    [[nodiscard]] AppTextFormField *descriptionField() const { return m_description; }

    [[nodiscard]] SpecialEventPicturesCard *picturesCard() const { return m_picturesCard; }

    [[nodiscard]] RecordPositionCard *positionCard() const { return m_positionCard; }

    // Null when read-only.
    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *closeButton() const { return m_closeButton; }

public Q_SLOTS:
    // Ignored while pictures are uploaded or the save runs: the dialog's end settles the pictures.
    void reject() override;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void restyle();
    void showKind();
    void showDateTime();
    void updateBusy();

    CruisesData m_cruise;
    LogbookSpecialEvent *m_event;
    // The kind the event had when the dialog opened: its choice stays listed even when its type is gone.
    LogbookSpecialEvent m_openedKind;
    RecordDialogOptions m_options;

    LogbookSpecialEventType m_kind;
    QString m_customTypeName;
    QString m_customIconName;
    QDateTime m_dateTime;
    qint64 m_pictureCount;
    QString m_autoTitle;
    std::shared_ptr<SpecialEventPicturesController> m_pictures;
    bool m_saving = false;
    bool m_rebuildConnected = false;

    QWidget *m_kindCard = nullptr;
    QLabel *m_kindIcon = nullptr;
    MenuDropdown *m_kindChooser = nullptr;
    RecordCardButton *m_dateButton = nullptr;
    AppTextFormField *m_title = nullptr;
    AppTextFormField *m_description = nullptr;
    SpecialEventPicturesCard *m_picturesCard = nullptr;
    RecordPositionCard *m_positionCard = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_closeButton = nullptr;
};

// Opens the event dialog over `context` and completes with `event` after the user confirmed (its values
// changed in place), or null after the dialog was closed otherwise (the event unchanged, the pictures
// uploaded meanwhile deleted again while `context` still exists). The cruise is only handed to the map.
QCoro::Task<LogbookSpecialEvent *>
showSpecialEventDialog(QWidget *context, CruisesData cruise, LogbookSpecialEvent *event, RecordDialogOptions options);
// The same with the position tools and editable, as the logbook entry editor opens it.
QCoro::Task<LogbookSpecialEvent *>
showSpecialEventDialog(QWidget *context, CruisesData cruise, LogbookSpecialEvent *event);

} // namespace velmar
