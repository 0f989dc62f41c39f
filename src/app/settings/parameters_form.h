#pragma once

#include "app/widgets/input_widgets.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

struct AppTexts;
struct GlobalParameter;
struct UserData;

// The seven inputs of the parameters card, in the card's order. The first five are global parameters,
// the last two belong to the signed-in user's record.
enum class ParametersField {
    routeRecordingTime,
    actualPositionRefreshTime,
    weatherFetchInterval,
    anchorWatchAlarmDelay,
    autoRouteRecordingStartDistance,
    logbookAutomaticTime,
    navigationRefreshTime,
};

inline constexpr ParametersField kParametersFields[] = {
    ParametersField::routeRecordingTime,
    ParametersField::actualPositionRefreshTime,
    ParametersField::weatherFetchInterval,
    ParametersField::anchorWatchAlarmDelay,
    ParametersField::autoRouteRecordingStartDistance,
    ParametersField::logbookAutomaticTime,
    ParametersField::navigationRefreshTime,
};

// What a field accepts. Intervals start at 1 (an interval of 0 would make its timer spin); the alarm delay
// and the start distance may be 0 (alarm at the first check, recording from the start). The upper bounds
// keep every value far inside what the timers and the integer columns can hold.
struct ParametersFieldRule {
    enum class Kind { positiveDecimal, wholeNumber, timeOfDay };

    Kind kind = Kind::wholeNumber;
    int minimum = 0;
    int maximum = 0;
};

[[nodiscard]] ParametersFieldRule parametersFieldRule(ParametersField field);

// The field's label and explanation in the current language.
[[nodiscard]] QString parametersFieldLabel(ParametersField field, const AppTexts &texts);
[[nodiscard]] QString parametersFieldHelp(ParametersField field, const AppTexts &texts);
// What a wrong text in the field must be instead, in the current language.
[[nodiscard]] QString parametersFieldProblem(ParametersField field, const AppTexts &texts);

// The texts of the card's inputs and its check box.
struct ParametersFormText {
    QString routeRecordingTime;
    QString actualPositionRefreshTime;
    QString weatherFetchInterval;
    QString anchorWatchAlarmDelay;
    QString autoRouteRecordingStartDistance;
    QString logbookAutomaticTime;
    QString navigationRefreshTime;
    bool autoRouteRecording = false;

    [[nodiscard]] QString text(ParametersField field) const;
    void setText(ParametersField field, QString text);

    // The form as the card shows it for these records: the decimal in its shortest text with at least
    // one decimal place ("120.0"), whole numbers in digits, the time as stored.
    [[nodiscard]] static ParametersFormText from(const GlobalParameter &parameters, const UserData &user);
};

// The form to save once the stored records are known, for a card that was filled without them (its first
// load failed): an input whose text the user changed from `shown` (what the card was filled with) keeps the
// typed text, every other input takes the stored value from `stored`; the check box likewise.
[[nodiscard]] ParametersFormText
typedOverStored(const ParametersFormText &shown, const ParametersFormText &typed, const ParametersFormText &stored);

// The values of a form whose every field is valid.
struct ParametersFormValues {
    double routeRecordingTime = 0.0;
    int actualPositionRefreshTime = 0;
    int weatherFetchInterval = 0;
    int anchorWatchAlarmDelay = 0;
    int autoRouteRecordingStartDistance = 0;
    QString logbookAutomaticTime;
    int navigationRefreshTime = 0;
    bool autoRouteRecording = false;

    // Writes the five global parameters; the other fields of `parameters` stay as they are.
    void applyTo(GlobalParameter &parameters) const;
    // Writes the logbook time, the navigation refresh interval and automatic route recording.
    void applyTo(UserData &user) const;

    bool operator==(const ParametersFormValues &) const = default;
};

// Either the values (every field valid) or the fields whose text is not valid, in the card's order.
struct ParametersFormResult {
    std::optional<ParametersFormValues> values;
    QList<ParametersField> invalidFields;
};

// Reads every field before anything is written. Numbers are read without surrounding blanks, in the
// C locale (a decimal point, no group separators); the time must be a full "HH:MM" from 00:00 to 23:59.
[[nodiscard]] ParametersFormResult readParametersForm(const ParametersFormText &form);

// The edit filter of the time input: keeps at most four digits and shows them as "HH:MM", the colon put
// in by the filter once the third digit is typed. A change that brings in anything but digits (or a
// colon where the filter puts one) is refused; deleting the colon deletes the digit before it.
[[nodiscard]] EditValue timeMaskFormatter(const EditValue &oldValue, const EditValue &newValue);

} // namespace velmar
