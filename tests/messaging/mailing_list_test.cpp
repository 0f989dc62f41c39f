// The mailing list of the support console as texts: which users give an address, the clipboard text, the
// file name, single LDIF lines and the whole LDIF address book.
#include "messaging/support/mailing_list.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace velmar::mailing_list_test
{
namespace
{

SupportUserRow mailUser(const QString &name, const QString &email)
{
    SupportUserRow row;
    row.id = email.trimmed() + name;
    row.name = name;
    row.email = email;
    return row;
}

QStringList mailsOf(const QList<SupportUserRow> &rows)
{
    QStringList mails;
    for (const SupportUserRow &row : rows) {
        mails << row.email;
    }
    return mails;
}

TEST(MailingListRows, OnlyWellFormedAddressesStayAndTheFirstOfAnAddressInAnyCaseWins)
{
    const QList<SupportUserRow> rows{
        mailUser(QStringLiteral("Anna"), QStringLiteral("A@x.de")),
        mailUser(QStringLiteral("Anna again"), QStringLiteral(" a@X.de ")),
        mailUser(QString(), QStringLiteral("@x.de")),
        mailUser(QStringLiteral("No at"), QStringLiteral("ben.x.de")),
        mailUser(QStringLiteral("No dot"), QStringLiteral("ben@x")),
        mailUser(QStringLiteral("Blank inside"), QStringLiteral("be n@x.de")),
        mailUser(QStringLiteral("Two ats"), QStringLiteral("ben@@x.de")),
        mailUser(QStringLiteral("Empty"), QString()),
        mailUser(QString(), QStringLiteral(" cara@x.de\n")),
    };
    EXPECT_EQ(mailsOf(mailingListUsableRows(rows)),
              (QStringList{QStringLiteral("A@x.de"), QStringLiteral(" cara@x.de\n")}));
}

TEST(MailingListRows, TheDisplayNameFallsBackToTheAddressBeforeItsAt)
{
    const struct {
        const char *name;
        const char *email;
        const char *shown;
    } cases[] = {
        {"  Anna Berg ", "anna@x.de", "Anna Berg"},
        {"", " anna@x.de ", "anna"},
        {"   ", "j.doe@x.de", "j.doe"},
        {"", "@x.de", "@x.de"},
        {"", "nobody", "nobody"},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(mailingListDisplayName(mailUser(QString::fromUtf8(c.name), QString::fromUtf8(c.email))),
                  QString::fromUtf8(c.shown))
            << c.name << " / " << c.email;
    }
}

TEST(MailingListRows, TheClipboardTextQuotesEachNameWithoutItsOwnQuotes)
{
    const QList<SupportUserRow> rows{mailUser(QStringLiteral("Berg, Anna"), QStringLiteral(" Anna@Example.org ")),
                                     mailUser(QString(), QStringLiteral("anna@x.de"))};
    EXPECT_EQ(mailingListAddresses(rows), u"\"Berg, Anna\" <Anna@Example.org>, \"anna\" <anna@x.de>");
    EXPECT_EQ(mailingListAddresses({mailUser(QStringLiteral("Ben \"Skipper\" Ward"), QStringLiteral("b@x.de"))}),
              u"\"Ben Skipper Ward\" <b@x.de>");
    EXPECT_EQ(mailingListAddresses({}), QString());
}

TEST(MailingListNames, FileNamesKeepSafeCharactersAndTheDefaultNameTakesTheBrand)
{
    const QList<QPair<QString, QString>> files{
        {QStringLiteral("Velmar Users"), QStringLiteral("Velmar_Users.ldif")},
        {QStringLiteral("äöü"), QStringLiteral("_.ldif")},
        {QString(), QStringLiteral("mailinglist.ldif")},
        {QStringLiteral("   "), QStringLiteral("mailinglist.ldif")},
        {QStringLiteral(" Crew 2026 / Mai "), QStringLiteral("Crew_2026_Mai.ldif")},
        {QStringLiteral("a--b.c_D"), QStringLiteral("a--b.c_D.ldif")},
        {QStringLiteral("Crew: «Süd»"), QStringLiteral("Crew_S_d_.ldif")},
    };
    for (const auto &[name, file] : files) {
        EXPECT_EQ(mailingListFileName(name), file) << name.toStdString();
    }
    EXPECT_EQ(defaultMailingListName(QStringLiteral("velmar")), u"Velmar Users");
    EXPECT_EQ(defaultMailingListName(QString()), u"Users");
}

TEST(MailingListLdif, AValueThatIsNotPlainPrintableTextIsWrittenAsBase64)
{
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("Anna Berg"), QStringLiteral("cn: Anna Berg")},
        {QStringLiteral("x:"), QStringLiteral("cn: x:")},
        {QStringLiteral("Berg\\, Anna"), QStringLiteral("cn: Berg\\, Anna")},
        {QString(), QStringLiteral("cn:: ")},
        {QStringLiteral(" x"), QStringLiteral("cn:: IHg=")},
        {QStringLiteral(":x"), QStringLiteral("cn:: Ong=")},
        {QStringLiteral("<x"), QStringLiteral("cn:: PHg=")},
        {QStringLiteral("é"), QStringLiteral("cn:: w6k=")},
        {QStringLiteral("a\tb"), QStringLiteral("cn:: YQli")},
        {QStringLiteral("a\x7f"), QStringLiteral("cn:: YX8=")},
    };
    for (const auto &[value, line] : cases) {
        EXPECT_EQ(ldifAttributeLine(QStringLiteral("cn"), value), line) << value.toStdString();
    }
}

TEST(MailingListLdif, CharactersSpecialInADistinguishedNameAreEscaped)
{
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("Berg; Anna"), QStringLiteral("Berg\\; Anna")},
        {QStringLiteral("a+b"), QStringLiteral("a\\+b")},
        {QStringLiteral("Ben \"B\" <b>"), QStringLiteral("Ben \\\"B\\\" \\<b\\>")},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\\\slash")},
        {QStringLiteral("a,b"), QStringLiteral("a\\,b")},
        {QStringLiteral("#1 crew"), QStringLiteral("\\#1 crew")},
        {QStringLiteral("crew #1"), QStringLiteral("crew #1")},
        {QStringLiteral(" lead"), QStringLiteral("\\ lead")},
        {QStringLiteral("trail "), QStringLiteral("trail\\ ")},
        {QStringLiteral(" "), QStringLiteral("\\ ")},
        {QStringLiteral("a = b"), QStringLiteral("a = b")},
        {QString(), QString()},
    };
    for (const auto &[value, escaped] : cases) {
        EXPECT_EQ(distinguishedNameValue(value), escaped) << value.toStdString();
    }
}

const char *const kPersonClasses = "objectclass: top\n"
                                   "objectclass: person\n"
                                   "objectclass: organizationalPerson\n"
                                   "objectclass: inetOrgPerson\n"
                                   "objectclass: mozillaAbPersonAlpha\n";

TEST(MailingListLdif, TheAddressBookHoldsOneEntryPerRowAndTheListWithEveryMember)
{
    const QList<SupportUserRow> rows{mailUser(QStringLiteral("Berg, Anna"), QStringLiteral(" Anna@Example.org ")),
                                     mailUser(QStringLiteral("Jürgen"), QStringLiteral("j@x.de"))};
    const QString expected = QStringLiteral("dn: cn=Berg  Anna,mail=Anna@Example.org\n")
                             + QString::fromUtf8(kPersonClasses)
                             + QStringLiteral("givenName: Berg,\n"
                                              "sn: Anna\n"
                                              "cn: Berg, Anna\n"
                                              "mail: Anna@Example.org\n"
                                              "modifytimestamp: 0\n"
                                              "\n"
                                              "dn:: Y249SsO8cmdlbixtYWlsPWpAeC5kZQ==\n")
                             + QString::fromUtf8(kPersonClasses)
                             + QStringLiteral("givenName:: SsO8cmdlbg==\n"
                                              "cn:: SsO8cmdlbg==\n"
                                              "mail: j@x.de\n"
                                              "modifytimestamp: 0\n"
                                              "\n"
                                              "dn: cn=Velmar Users\n"
                                              "objectclass: top\n"
                                              "objectclass: groupOfNames\n"
                                              "cn: Velmar Users\n"
                                              "member: cn=Berg  Anna,mail=Anna@Example.org\n"
                                              "member:: Y249SsO8cmdlbixtYWlsPWpAeC5kZQ==\n"
                                              "\n");
    EXPECT_EQ(buildMailingListLdif(QStringLiteral(" Velmar Users "), rows), expected);
}

TEST(MailingListLdif, NamesAndAddressesAreEscapedInDnAndMemberButKeptInTheOtherLines)
{
    const QString ldif = buildMailingListLdif(QStringLiteral("Crew, South; 2026"),
                                              {mailUser(QStringLiteral("Berg; Anna"), QStringLiteral("anna+boat@x.de")),
                                               mailUser(QStringLiteral("Ward,"), QStringLiteral("ben@x.de")),
                                               mailUser(QStringLiteral("#1 Skipper"), QStringLiteral("s@x.de"))});
    const QStringList lines = ldif.split(u'\n');
    const QStringList expectedLines{
        QStringLiteral("dn: cn=Berg\\; Anna,mail=anna\\+boat@x.de"),
        QStringLiteral("givenName: Berg;"),
        QStringLiteral("sn: Anna"),
        QStringLiteral("cn: Berg; Anna"),
        QStringLiteral("mail: anna+boat@x.de"),
        // The comma becomes a blank, and a blank at the end is escaped.
        QStringLiteral("dn: cn=Ward\\ ,mail=ben@x.de"),
        QStringLiteral("cn: Ward,"),
        QStringLiteral("dn: cn=\\#1 Skipper,mail=s@x.de"),
        QStringLiteral("cn: #1 Skipper"),
        QStringLiteral("dn: cn=Crew  South\\; 2026"),
        QStringLiteral("cn: Crew  South; 2026"),
        QStringLiteral("member: cn=Berg\\; Anna,mail=anna\\+boat@x.de"),
        QStringLiteral("member: cn=Ward\\ ,mail=ben@x.de"),
        QStringLiteral("member: cn=\\#1 Skipper,mail=s@x.de"),
    };
    for (const QString &line : expectedLines) {
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << ldif.toStdString();
    }
    // «Ward,» is one word: no sn line of its own.
    EXPECT_EQ(lines.filter(QStringLiteral("sn: ")),
              (QStringList{QStringLiteral("sn: Anna"), QStringLiteral("sn: Skipper")}));
}

TEST(MailingListLdif, WithoutRowsOnlyTheListEntryIsWritten)
{
    EXPECT_EQ(buildMailingListLdif(QStringLiteral("Users"), {}),
              u"dn: cn=Users\nobjectclass: top\nobjectclass: groupOfNames\ncn: Users\n\n");
}

} // namespace
} // namespace velmar::mailing_list_test
