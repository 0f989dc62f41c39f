/*
 * Converts the settings between stored records and the text of a form, and checks what was typed.
 * `ParametersFormText::from` turns the records into text, `readParametersForm` parses that text
 * back against the rule of each field, and the `applyTo` overloads write the parsed values into
 * the two records. `parametersFieldRule` is the one source of kinds and limits, shared by the
 * parser and the error messages so that they agree. `typedOverStored` merges edits with records
 * that changed meanwhile, and `timeMaskFormatter` shapes the time while it is being typed.
 */
#include "app/settings/parameters_form.h"

#include "app/global_parameter.h"
#include "auth/user_data.h"
#include "l10n/app_texts.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace velmar
{
namespace
{

constexpr int kOneDaySeconds = 24 * 60 * 60;
constexpr int kOneDayMinutes = 24 * 60;
constexpr int kOneHourSeconds = 60 * 60;
constexpr int kLongestStartDistanceMetres = 100000;

QLocale numberLocale()
{
    // The C locale keeps the point as decimal sign whatever the system language is. Group
    // separators are refused, so "1,000" is an error and not a thousand.
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

std::optional<int> wholeNumber(const QString &text, const ParametersFieldRule &rule)
{
    bool ok = false;
    // Parsing into 64 bits and checking the range first means the cast below cannot lose anything.
    // Empty text and "1.5" fail in the parse.
    const qlonglong value = numberLocale().toLongLong(text.trimmed(), &ok);
    if (!ok || value < rule.minimum || value > rule.maximum) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<double> positiveDecimal(const QString &text, const ParametersFieldRule &rule)
{
    bool ok = false;
    const double value = numberLocale().toDouble(text.trimmed(), &ok);
    // Zero is excluded, so 0.5 passes and 0 does not; `rule.minimum` plays no part. The finite
    // check is needed for NaN, which would slip through both comparisons since each is false for
    // it.
    if (!ok || !std::isfinite(value) || value <= 0.0 || value > rule.maximum) {
        return std::nullopt;
    }
    return value;
}

std::optional<QString> timeOfDay(const QString &text)
{
    // The anchored pattern has to match the whole text: "07:30" passes, while "7:30", "24:00" and
    // "07:30:00" do not.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([01]\\d|2[0-3]):[0-5]\\d")));
    const QString trimmed = text.trimmed();
    if (!pattern.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    return trimmed;
}

// A floating-point value as its shortest text, with ".0" for a whole value (120 reads "120.0").
QString decimalText(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Only a text made of digits and a minus sign gets the suffix. "0.5" already has its point,
    // and appending to an exponent form such as "1e+20" would make it unreadable as a number.
    const bool plainDigits = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return isAsciiDigit(c) || c == u'-';
    });
    if (plainDigits) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString digitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (isAsciiDigit(c)) {
            digits += c;
        }
    }
    return digits;
}

} // namespace

// Each rule is the kind, the minimum and the maximum, in the unit of the field: the weather
// interval is limited in minutes (1440), the other intervals in seconds. For the decimal kind the
// lower bound of 0 is itself not allowed, and the time of day ignores both bounds.
ParametersFieldRule parametersFieldRule(ParametersField field)
{
    using Kind = ParametersFieldRule::Kind;
    switch (field) {
    case ParametersField::routeRecordingTime:
        return {Kind::positiveDecimal, 0, kOneDaySeconds};
    case ParametersField::actualPositionRefreshTime:
        return {Kind::wholeNumber, 1, kOneDaySeconds};
    case ParametersField::weatherFetchInterval:
        return {Kind::wholeNumber, 1, kOneDayMinutes};
    case ParametersField::anchorWatchAlarmDelay:
        return {Kind::wholeNumber, 0, kOneHourSeconds};
    case ParametersField::autoRouteRecordingStartDistance:
        return {Kind::wholeNumber, 0, kLongestStartDistanceMetres};
    case ParametersField::logbookAutomaticTime:
        return {Kind::timeOfDay, 0, 0};
    case ParametersField::navigationRefreshTime:
        return {Kind::wholeNumber, 1, kOneHourSeconds};
    }
    return {};
}

QString parametersFieldLabel(ParametersField field, const AppTexts &texts)
{
    switch (field) {
    case ParametersField::routeRecordingTime:
        return texts.timeIntervalRouteRecording;
    case ParametersField::actualPositionRefreshTime:
        return texts.dataRefreshInterval;
    case ParametersField::weatherFetchInterval:
        return texts.weatherFetchInterval;
    case ParametersField::anchorWatchAlarmDelay:
        return texts.anchorWatchAlarmDelay;
    case ParametersField::autoRouteRecordingStartDistance:
        return texts.autoRecordingStartDistance;
    case ParametersField::logbookAutomaticTime:
        return texts.automaticLogbookCreationTime;
    case ParametersField::navigationRefreshTime:
        return texts.navigationRefreshInterval;
    }
    return {};
}

QString parametersFieldHelp(ParametersField field, const AppTexts &texts)
{
    switch (field) {
    case ParametersField::routeRecordingTime:
        return texts.whatTimeIntervalsShouldRoute;
    case ParametersField::actualPositionRefreshTime:
        return texts.dataRefreshIntervalHint;
    case ParametersField::weatherFetchInterval:
        return texts.whatTimeIntervalsShouldWeather;
    case ParametersField::anchorWatchAlarmDelay:
        return texts.howLongBoatMustStay;
    case ParametersField::autoRouteRecordingStartDistance:
        return texts.howFarMustMoveStarting;
    case ParametersField::logbookAutomaticTime:
        return texts.hereEnterTimeWhichLogbook;
    case ParametersField::navigationRefreshTime:
        return texts.howOftenPositionRefreshedNavigation;
    }
    return {};
}

// Gives the message for a field without looking at any input; the caller decides whether it
// applies. The limits come from the rule, so a changed limit shows up in the text by itself.
QString parametersFieldProblem(ParametersField field, const AppTexts &texts)
{
    const ParametersFieldRule rule = parametersFieldRule(field);
    switch (rule.kind) {
    case ParametersFieldRule::Kind::positiveDecimal:
        // `replace` changes the string in place, hence the copy of the shared text. Named
        // placeholders let a translation put them in any order.
        return QString(texts.enterNumberInRange).replace(QStringLiteral("{max}"), QString::number(rule.maximum));
    case ParametersFieldRule::Kind::wholeNumber:
        return QString(texts.enterWholeNumberInRange)
            .replace(QStringLiteral("{min}"), QString::number(rule.minimum))
            .replace(QStringLiteral("{max}"), QString::number(rule.maximum));
    case ParametersFieldRule::Kind::timeOfDay:
        return texts.enterTimeHoursMinutes;
    }
    return {};
}

QString ParametersFormText::text(ParametersField field) const
{
    switch (field) {
    case ParametersField::routeRecordingTime:
        return routeRecordingTime;
    case ParametersField::actualPositionRefreshTime:
        return actualPositionRefreshTime;
    case ParametersField::weatherFetchInterval:
        return weatherFetchInterval;
    case ParametersField::anchorWatchAlarmDelay:
        return anchorWatchAlarmDelay;
    case ParametersField::autoRouteRecordingStartDistance:
        return autoRouteRecordingStartDistance;
    case ParametersField::logbookAutomaticTime:
        return logbookAutomaticTime;
    case ParametersField::navigationRefreshTime:
        return navigationRefreshTime;
    }
    return {};
}

// Together with `text` this lets other code loop over `kParametersFields` instead of naming each
// member. The `autoRouteRecording` switch is not a text field and has to be handled apart.
void ParametersFormText::setText(ParametersField field, QString text)
{
    switch (field) {
    case ParametersField::routeRecordingTime:
        routeRecordingTime = std::move(text);
        return;
    case ParametersField::actualPositionRefreshTime:
        actualPositionRefreshTime = std::move(text);
        return;
    case ParametersField::weatherFetchInterval:
        weatherFetchInterval = std::move(text);
        return;
    case ParametersField::anchorWatchAlarmDelay:
        anchorWatchAlarmDelay = std::move(text);
        return;
    case ParametersField::autoRouteRecordingStartDistance:
        autoRouteRecordingStartDistance = std::move(text);
        return;
    case ParametersField::logbookAutomaticTime:
        logbookAutomaticTime = std::move(text);
        return;
    case ParametersField::navigationRefreshTime:
        navigationRefreshTime = std::move(text);
        return;
    }
}

// A three-way merge: a field counts as edited when `typed` differs from `shown`, and only then
// replaces the stored one. With "5" shown and "9" stored meanwhile, leaving "5" alone yields "9",
// while typing "7" yields "7". The comparison is on text, so "5.0" in place of "5" is an edit, and
// a value typed back to what was shown is not.
ParametersFormText
typedOverStored(const ParametersFormText &shown, const ParametersFormText &typed, const ParametersFormText &stored)
{
    ParametersFormText merged = stored;
    for (const ParametersField field : kParametersFields) {
        if (typed.text(field) != shown.text(field)) {
            merged.setText(field, typed.text(field));
        }
    }
    if (typed.autoRouteRecording != shown.autoRouteRecording) {
        merged.autoRouteRecording = typed.autoRouteRecording;
    }
    return merged;
}

// Nothing is checked here, so a stored value outside its limits is shown as it is and is reported
// when the form is read. The time of day is already text and is taken over unchanged.
ParametersFormText ParametersFormText::from(const GlobalParameter &parameters, const UserData &user)
{
    ParametersFormText form;
    form.routeRecordingTime = decimalText(parameters.routeRecordingTime);
    form.actualPositionRefreshTime = QString::number(parameters.actualPositionRefreshTime);
    form.weatherFetchInterval = QString::number(parameters.weatherFetchInterval);
    form.anchorWatchAlarmDelay = QString::number(parameters.anchorWatchAlarmDelay);
    form.autoRouteRecordingStartDistance = QString::number(parameters.autoRouteRecordingStartDistance);
    form.logbookAutomaticTime = user.logbookAutomaticTime;
    form.navigationRefreshTime = QString::number(user.navigationRefreshTime);
    form.autoRouteRecording = user.autoRouteRecording;
    return form;
}

// Overwrites just the fields this form edits and leaves the rest of the record alone. The user's
// fields go through the other overload, so saving a whole form takes both calls.
void ParametersFormValues::applyTo(GlobalParameter &parameters) const
{
    parameters.routeRecordingTime = routeRecordingTime;
    parameters.actualPositionRefreshTime = actualPositionRefreshTime;
    parameters.weatherFetchInterval = weatherFetchInterval;
    parameters.anchorWatchAlarmDelay = anchorWatchAlarmDelay;
    parameters.autoRouteRecordingStartDistance = autoRouteRecordingStartDistance;
}

void ParametersFormValues::applyTo(UserData &user) const
{
    user.logbookAutomaticTime = logbookAutomaticTime;
    user.navigationRefreshTime = navigationRefreshTime;
    user.autoRouteRecording = autoRouteRecording;
}

// All or nothing: the loop goes on after a bad field so that all of them are reported at once, in
// the order of `kParametersFields`, but values are handed out only when none is bad.
ParametersFormResult readParametersForm(const ParametersFormText &form)
{
    ParametersFormResult result;
    ParametersFormValues values;
    values.autoRouteRecording = form.autoRouteRecording;
    for (const ParametersField field : kParametersFields) {
        const ParametersFieldRule rule = parametersFieldRule(field);
        const QString text = form.text(field);
        bool valid = false;
        switch (rule.kind) {
        case ParametersFieldRule::Kind::positiveDecimal:
            if (const std::optional<double> value = positiveDecimal(text, rule)) {
                // The kind alone picks the target here, as it does for the time of day, because
                // one field has each of these kinds. A second field of either kind would need a
                // switch like the one for whole numbers.
                values.routeRecordingTime = *value;
                valid = true;
            }
            break;
        case ParametersFieldRule::Kind::timeOfDay:
            if (const std::optional<QString> value = timeOfDay(text)) {
                values.logbookAutomaticTime = *value;
                valid = true;
            }
            break;
        case ParametersFieldRule::Kind::wholeNumber:
            if (const std::optional<int> value = wholeNumber(text, rule)) {
                valid = true;
                switch (field) {
                case ParametersField::actualPositionRefreshTime:
                    values.actualPositionRefreshTime = *value;
                    break;
                case ParametersField::weatherFetchInterval:
                    values.weatherFetchInterval = *value;
                    break;
                case ParametersField::anchorWatchAlarmDelay:
                    values.anchorWatchAlarmDelay = *value;
                    break;
                case ParametersField::autoRouteRecordingStartDistance:
                    values.autoRouteRecordingStartDistance = *value;
                    break;
                case ParametersField::navigationRefreshTime:
                    values.navigationRefreshTime = *value;
                    break;
                // The rules give these two fields other kinds, so they do not get here. Should a
                // rule be changed to a whole number, the field is refused rather than its value
                // silently dropped.
                case ParametersField::routeRecordingTime:
                case ParametersField::logbookAutomaticTime:
                    valid = false;
                    break;
                }
            }
            break;
        }
        if (!valid) {
            result.invalidFields << field;
        }
    }
    if (result.invalidFields.isEmpty()) {
        result.values = values;
    }
    return result;
}

// Rebuilds the text from its digits after each edit and places the colon itself: typing 3 after
// "12" gives "12:3". Returning `oldValue` undoes an edit that brings in another character or a
// fifth digit. Only the shape is kept, not the range: "99:99" can be typed and is refused by
// `timeOfDay` later.
EditValue timeMaskFormatter(const EditValue &oldValue, const EditValue &newValue)
{
    QString digits;
    int digitsBeforeCursor = 0;
    for (qsizetype i = 0; i < newValue.text.size(); ++i) {
        const QChar c = newValue.text.at(i);
        if (isAsciiDigit(c)) {
            digits += c;
            // Counting digits instead of characters gives a cursor position that survives the
            // colon being added or removed.
            if (i < newValue.cursor) {
                ++digitsBeforeCursor;
            }
        } else if (c != u':') {
            return oldValue;
        }
    }
    if (digits.size() > 4) {
        return oldValue;
    }
    // Backspace over the colon removed no digit; it takes the digit before the colon instead.
    if (newValue.text.size() < oldValue.text.size() && digits == digitsOf(oldValue.text) && digitsBeforeCursor > 0) {
        // Backspace behind the colon of "12:3" arrives as "123" with the cursor at 2. The digits
        // are unchanged, so the 2 is removed, leaving "13" with the cursor at 1. Without this the
        // colon would come straight back and the key would seem dead.
        digits.remove(digitsBeforeCursor - 1, 1);
        --digitsBeforeCursor;
    }
    QString formatted = digits.left(2);
    if (digits.size() > 2) {
        formatted += u':' + digits.mid(2);
    }
    // The colon stands before the third digit, so it is counted only once the cursor is past that
    // digit: 2 digits before it give position 2, 3 digits give position 4.
    const int cursor = digitsBeforeCursor + (digitsBeforeCursor > 2 ? 1 : 0);
    return EditValue{formatted, cursor};
}

} // namespace velmar
