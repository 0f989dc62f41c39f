#pragma once

#include "messaging/support_records.h"

#include <QList>
#include <QString>

namespace velmar
{

// The mailing list of the support console: the listed users as addresses for the clipboard, or as an LDIF
// address book (one contact per address and one list contact grouping them) that a mail client imports.
// Pure functions; the rows they take are the usable ones (see mailingListUsableRows).

// The rows that give an address: the trimmed e-mail has the form "x@y.z" (no white space, one "@"), and of
// the rows whose addresses are equal in lower case only the first stays; in the order of `rows`. Excluded
// users are not looked at here (the console leaves them out before).
[[nodiscard]] QList<SupportUserRow> mailingListUsableRows(const QList<SupportUserRow> &rows);

// The trimmed name; without one the trimmed address up to its first "@" (unless the "@" comes first), else
// the whole trimmed address.
[[nodiscard]] QString mailingListDisplayName(const SupportUserRow &row);

// `"Name" <address>` per row, joined by ", "; double quotes in names are dropped.
[[nodiscard]] QString mailingListAddresses(const QList<SupportUserRow> &rows);

// The proposed file name: runs of characters other than A–Z, a–z, 0–9, ".", "_" and "-" become one "_";
// "mailinglist" for an empty name; ".ldif" appended.
[[nodiscard]] QString mailingListFileName(const QString &listName);

// The list name the dialog starts with: the brand's folder name with a capital first letter, " Users"
// ("Users" alone without a brand name).
[[nodiscard]] QString defaultMailingListName(const QString &brandFolderName);

// One LDIF line without its line end: "attribute: value" for a non-empty value of printable ASCII that does
// not start with a blank, ":" or "<"; otherwise "attribute:: " and the Base64 of its UTF-8 bytes.
[[nodiscard]] QString ldifAttributeLine(const QString &attribute, const QString &value);

// An attribute value made safe inside a distinguished name: a backslash before ",", "+", '"', "\", "<", ">",
// ";", before a leading "#" or blank and before a trailing blank.
[[nodiscard]] QString distinguishedNameValue(const QString &value);

// The whole LDIF text ("\n" line ends): one person entry per row, then the list entry with one member per
// row, each entry closed by an empty line.
[[nodiscard]] QString buildMailingListLdif(const QString &listName, const QList<SupportUserRow> &rows);

} // namespace velmar
