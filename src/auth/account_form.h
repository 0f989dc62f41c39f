#pragma once

#include "auth/user_data.h"

#include <QDate>
#include <QString>

#include <optional>

namespace velmar
{

// What the passport's valid-until input holds: no date (an empty input), a real calendar date written as
// day.month.year ("31.12.2030", "1.2.2030"), or anything else, which is not valid. Nothing rolls over: an
// impossible day such as "31.02.2025" is not valid, and neither is text after the year.
struct PassportDateInput {
    bool valid = true;
    std::optional<QDate> date;

    bool operator==(const PassportDateInput &) const = default;
};

[[nodiscard]] PassportDateInput readPassportDate(const QString &text);
// The input's text for a stored date: "dd.MM.yyyy", or empty for no date (none, or the default date).
[[nodiscard]] QString passportDateText(const std::optional<PreciseDateTime> &value);

// The values of the account card that reach the record only through its save button.
struct AccountForm {
    QString name;
    QString street;
    QString postcode;
    QString city;
    QString passPortNumber;
    QString passPortExhibitionVenue;
    QString passPortNationality;
    QString passPortValidUntil; // as typed
    bool picturesSortAscending = true;
    bool mapRememberLastRoutes = true;

    // The form as the card shows a record.
    [[nodiscard]] static AccountForm from(const UserData &user);
};

// Copies the form into `user` (the valid-until date as local midnight, or none). Nothing is copied when the
// date is not valid; then false.
[[nodiscard]] bool applyAccountForm(const AccountForm &form, UserData &user);

} // namespace velmar
