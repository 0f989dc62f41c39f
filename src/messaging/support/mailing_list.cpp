/*
 * Turns support user rows into a mailing list, either as one line of quoted names and addresses or
 * as an LDIF text. Rows are meant to pass through mailingListUsableRows first, because the other
 * functions neither check addresses nor drop duplicates. The LDIF text is built line by line:
 * values are escaped for the distinguished name where needed, then written plainly or as Base64.
 * There is no shared mutable state, so each result depends on the arguments alone.
 */
#include "messaging/support/mailing_list.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace velmar
{
namespace
{

const QLatin1String kLineEnd("\n");

bool isAddress(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return pattern.match(email).hasMatch();
}

// A name as it stands in a distinguished name: commas become blanks, then the other special characters are
// escaped.
QString nameInDistinguishedName(const QString &name)
{
    // "Doe, Jane" becomes "Doe  Jane" with two blanks, so no escaped comma ever reaches the
    // distinguished name.
    QString plain = name;
    plain.replace(u',', u' ');
    return distinguishedNameValue(plain);
}

// Used both for a contact's own dn and for the list's member lines. The two must be identical text
// for a member to point at its contact, so any change to the format belongs here.
QString personDistinguishedName(const SupportUserRow &row)
{
    return QStringLiteral("cn=") + nameInDistinguishedName(mailingListDisplayName(row)) + QStringLiteral(",mail=")
           + distinguishedNameValue(row.email.trimmed());
}

} // namespace

QList<SupportUserRow> mailingListUsableRows(const QList<SupportUserRow> &rows)
{
    QList<SupportUserRow> usable;
    QSet<QString> seen;
    for (const SupportUserRow &row : rows) {
        const QString email = row.email.trimmed();
        if (!isAddress(email)) {
            continue;
        }
        // The lower-case form serves only for comparison. The row is appended unchanged, with its
        // original case and outer blanks, which is why later functions trim the address again.
        const QString key = email.toLower();
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        usable.append(row);
    }
    return usable;
}

QString mailingListDisplayName(const SupportUserRow &row)
{
    const QString name = row.name.trimmed();
    if (!name.isEmpty()) {
        return name;
    }
    const QString email = row.email.trimmed();
    const qsizetype at = email.indexOf(u'@');
    return at > 0 ? email.left(at) : email;
}

QString mailingListAddresses(const QList<SupportUserRow> &rows)
{
    QStringList entries;
    entries.reserve(rows.size());
    for (const SupportUserRow &row : rows) {
        QString name = mailingListDisplayName(row);
        // A double quote inside the name would end the quoted part early.
        name.remove(u'"');
        entries.append(u'"' + name + QStringLiteral("\" <") + row.email.trimmed() + u'>');
    }
    return entries.join(QStringLiteral(", "));
}

QString mailingListFileName(const QString &listName)
{
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString name = listName.trimmed();
    // "Crew List (A)" becomes "Crew_List_A_": the blank and the bracket after "List" form one run
    // and give a single underscore. Text that is not empty never becomes empty here, so the
    // fallback below applies only to blank names.
    name.replace(outside, QStringLiteral("_"));
    if (name.isEmpty()) {
        name = QStringLiteral("mailinglist");
    }
    return name + QStringLiteral(".ldif");
}

QString defaultMailingListName(const QString &brandFolderName)
{
    if (brandFolderName.isEmpty()) {
        return QStringLiteral("Users");
    }
    return brandFolderName.left(1).toUpper() + brandFolderName.mid(1) + QStringLiteral(" Users");
}

QString ldifAttributeLine(const QString &attribute, const QString &value)
{
    // The first character has stricter rules than the rest, since a blank, ":" or "<" there would
    // be read as LDIF syntax. Control characters fail the range test below, so a line break in a
    // value ends up in Base64 and cannot start a new line. "é" is written as "w6k=".
    bool plain = !value.isEmpty() && value.front() != u' ' && value.front() != u':' && value.front() != u'<';
    for (qsizetype at = 0; plain && at < value.size(); ++at) {
        const char16_t code = value.at(at).unicode();
        plain = code >= 32 && code <= 126;
    }
    if (plain) {
        return attribute + QStringLiteral(": ") + value;
    }
    return attribute + QStringLiteral(":: ") + QString::fromLatin1(value.toUtf8().toBase64());
}

QString distinguishedNameValue(const QString &value)
{
    static const QString special = QStringLiteral(",+\"\\<>;");
    QString escaped;
    escaped.reserve(value.size() + 4);
    for (qsizetype at = 0; at < value.size(); ++at) {
        const QChar c = value.at(at);
        // Position matters only for "#" and blanks; inside the value they stay as they are. A
        // value of one single blank is both leading and trailing but still gets just one
        // backslash.
        const bool leading = at == 0 && (c == u'#' || c == u' ');
        const bool trailing = at == value.size() - 1 && c == u' ';
        if (special.contains(c) || leading || trailing) {
            escaped.append(u'\\');
        }
        escaped.append(c);
    }
    return escaped;
}

QString buildMailingListLdif(const QString &listName, const QList<SupportUserRow> &rows)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString text;
    const auto line = [&text](const QString &content) {
        text.append(content);
        text.append(kLineEnd);
    };
    for (const SupportUserRow &row : rows) {
        const QString displayName = mailingListDisplayName(row);
        // "Jane van Dyk" gives the givenName "Jane" and the sn "van Dyk"; a name of one word gives
        // no sn line.
        const QStringList words = displayName.split(blanks, Qt::SkipEmptyParts);
        line(ldifAttributeLine(QStringLiteral("dn"), personDistinguishedName(row)));
        line(QStringLiteral("objectclass: top"));
        line(QStringLiteral("objectclass: person"));
        line(QStringLiteral("objectclass: organizationalPerson"));
        line(QStringLiteral("objectclass: inetOrgPerson"));
        line(QStringLiteral("objectclass: mozillaAbPersonAlpha"));
        if (!words.isEmpty()) {
            line(ldifAttributeLine(QStringLiteral("givenName"), words.first()));
        }
        if (words.size() > 1) {
            line(ldifAttributeLine(QStringLiteral("sn"), words.mid(1).join(u' ')));
        }
        line(ldifAttributeLine(QStringLiteral("cn"), displayName));
        line(ldifAttributeLine(QStringLiteral("mail"), row.email.trimmed()));
        line(QStringLiteral("modifytimestamp: 0"));
        line(QString());
    }
    // The list name gets the same treatment of commas as the contacts' names. Escaping is applied
    // only inside the dn; the cn line below carries the unescaped text.
    QString list = listName.trimmed();
    list.replace(u',', u' ');
    line(ldifAttributeLine(QStringLiteral("dn"), QStringLiteral("cn=") + distinguishedNameValue(list)));
    line(QStringLiteral("objectclass: top"));
    line(QStringLiteral("objectclass: groupOfNames"));
    line(ldifAttributeLine(QStringLiteral("cn"), list));
    // Members follow in row order, after all contacts they refer to have been written.
    for (const SupportUserRow &row : rows) {
        line(ldifAttributeLine(QStringLiteral("member"), personDistinguishedName(row)));
    }
    line(QString());
    return text;
}

} // namespace velmar
