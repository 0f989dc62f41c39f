#pragma once

#include "messaging/support_records.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmar
{

class AppDialog;
class SupportScreen;

// What the support tools reach beyond the console page. The version policies go through the page's own
// services (SupportScreen::services()). The defaults call the data access; tests replace members.
struct SupportToolsServices {
    // Sends one notification to every user who is not excluded; the number reached. Raises the backend's
    // error.
    std::function<QCoro::Task<int>(QPointer<QWidget> context, QString text, QString title)> broadcast;

    [[nodiscard]] static SupportToolsServices defaults();
};

// The services in use by the tools below.
[[nodiscard]] SupportToolsServices &supportToolsServices();

// The users a broadcast reaches: every loaded user who is not excluded (the search does not apply).
[[nodiscard]] int broadcastRecipientCount(const QList<SupportUserRow> &users);

// The brand key typed for "Add brand": trimmed, lower case, only "a"–"z", "0"–"9" and "_" kept.
[[nodiscard]] QString versionBrandKey(const QString &typed);

// The dialog of "Message to all", not yet opened: a title and a message field and "Send to {count} users",
// which closes it with the trimmed [title, message] only when both are filled.
[[nodiscard]] AppDialog *buildBroadcastDialog(QWidget *context, int recipients);
// The mailing-list dialog, not yet opened: the list name field (starting at `listName`), the count and the
// hint; "Copy addresses" and "Save LDIF" (also Enter in the field) close it with [action, typed name], the
// action a MailingListAction as int.
[[nodiscard]] AppDialog *buildMailingListDialog(QWidget *context, int recipients, const QString &listName);

// "Message to all" of the console's app bar: asks, sends, and reports the number reached or the failure.
QCoro::Task<> supportBroadcast(SupportScreen *screen);
// The Users tab's mailing list: the listed, not excluded users with a usable address go to the clipboard or
// into an LDIF file.
QCoro::Task<> exportSupportMailingList(SupportScreen *screen);

// Fills the console's joins of the App version tab, "Message to all" and the mailing list (at start-up).
void installSupportToolsJoins();

// The App version tab: one card per brand holding the page's policy fields and "Save", then the field and
// button to add a brand. The page's fields move into the cards (and back to the page whenever the cards are
// built again), so the page keeps owning them.
class SupportVersionTab : public QWidget
{
    Q_OBJECT

public:
    explicit SupportVersionTab(SupportScreen *screen, QWidget *parent = nullptr);

    // The brands of the cards shown, in order, and the heading of each card.
    [[nodiscard]] QStringList cardBrands() const;
    [[nodiscard]] QString cardHeading(const QString &brand) const;
    [[nodiscard]] QPushButton *saveButton(const QString &brand) const;

    [[nodiscard]] QPushButton *addBrandButton() const { return m_addBrand; }

    // Saves a new brand with empty versions and shows its card; an empty key or a known one does nothing.
    QCoro::Task<> addVersionBrand();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Card {
        QString brand;
        QWidget *frame = nullptr;
        QLabel *heading = nullptr;
        QPushButton *save = nullptr;
    };

    // Builds the cards again when the brands or the installed version changed since the last build.
    void followState();
    void rebuildCards();
    // Hands the page's fields back to the page before the cards holding them go. (When the page itself goes,
    // the fields go with the cards.)
    void releaseFields();
    void retranslate();
    void restyle();

    QPointer<SupportScreen> m_screen;
    QScrollArea *m_scroll;
    QVBoxLayout *m_cardsLayout;
    QLabel *m_hint;
    QLabel *m_newBrandLabel;
    QPushButton *m_addBrand;
    QList<Card> m_cards;
    QStringList m_builtBrands;
    QString m_builtVersion;
    bool m_rebuildConnected = false;
};

} // namespace velmar
