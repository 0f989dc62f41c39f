/*
 * Converts between the stored user record and the plain values of the account card, in both
 * directions. The passport date is the one value that is parsed on the way back and can be
 * refused.
 */
#include "auth/account_form.h"

#include <QRegularExpression>

namespace velmar
{

PassportDateInput readPassportDate(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        // The default result is valid without a date, so an emptied input clears the stored date
        // instead of counting as an error.
        return {};
    }
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"));
    const QRegularExpressionMatch match = pattern.match(trimmed);
    if (!match.hasMatch()) {
        return {false, std::nullopt};
    }
    // The captures run day, month, year, while QDate takes the year first. "31.02.2025" passes the
    // pattern and is refused by isValid().
    const QDate date(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
    if (!date.isValid()) {
        return {false, std::nullopt};
    }
    return {true, date};
}

QString passportDateText(const std::optional<PreciseDateTime> &value)
{
    if (!value || !value->dateTime.isValid() || value->dateTime == defaultDate()) {
        return {};
    }
    // The conversion to local time mirrors the local midnight that applyAccountForm() stores. Read
    // as UTC, that midnight would show the day before in zones east of Greenwich.
    return value->dateTime.toLocalTime().date().toString(QStringLiteral("dd.MM.yyyy"));
}

AccountForm AccountForm::from(const UserData &user)
{
    AccountForm form;
    form.name = user.name;
    form.street = user.address;
    form.postcode = user.postcode;
    form.city = user.city;
    form.passPortNumber = user.passPortNumber;
    form.passPortExhibitionVenue = user.passPortExhibitionVenue;
    form.passPortNationality = user.passPortNationality;
    form.passPortValidUntil = passportDateText(user.passPortValidUntil);
    form.picturesSortAscending = user.picturesSortAscending;
    form.mapRememberLastRoutes = user.mapRememberLastRoutes;
    return form;
}

bool applyAccountForm(const AccountForm &form, UserData &user)
{
    // The check has to stay ahead of the first assignment, since a later return would leave the
    // record half changed.
    const PassportDateInput validUntil = readPassportDate(form.passPortValidUntil);
    if (!validUntil.valid) {
        return false;
    }
    user.name = form.name;
    user.postcode = form.postcode;
    user.address = form.street;
    user.city = form.city;
    user.passPortNumber = form.passPortNumber;
    if (validUntil.date) {
        user.passPortValidUntil = PreciseDateTime{QDateTime(*validUntil.date, QTime(0, 0), Qt::LocalTime)};
    } else {
        user.passPortValidUntil.reset();
    }
    user.passPortNationality = form.passPortNationality;
    user.passPortExhibitionVenue = form.passPortExhibitionVenue;
    user.picturesSortAscending = form.picturesSortAscending;
    user.mapRememberLastRoutes = form.mapRememberLastRoutes;
    return true;
}

} // namespace velmar
