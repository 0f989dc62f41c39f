#pragma once

#include "cruises/cruises_data.h"
#include "platform/sqlite/sqlite.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;

// The logbook entries of one cruise that wait in the local cache (saved offline, or refused by the backend),
// with the time each was cached; the user sends one or all of them to the backend, or discards one. Nothing
// else sends cached entries: apart from a later successful save of the same entry, this screen is their way
// to the backend. The cruise hub pushes it for its cruise; its back button closes it with the result true.
//
// Every action ends with a reload of the list from the cache, so the screen always shows the cache as it is.
// An entry leaves the list when its save reached the backend; one whose save cached it again stays, with its
// new caching time.
class LogbookSynchronizationScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 70;

    explicit LogbookSynchronizationScreen(CruisesData cruise, QWidget *parent = nullptr);

    // Replaces the list with the cruise's cached rows, oldest first. A failure of the local database empties
    // the list and is logged.
    void reload();
    // Sends the entry of one cached row through LogbookData::logbookDataSaveAndChange with this screen as
    // context. Logs "LogbookSynchronizationScreen: synced <id>" when it reached the backend, and
    // "LogbookSynchronizationScreen: sync failed — <error>" (warning) when the row cannot be read or the
    // local database fails; the row then stays. Ends with a reload.
    QCoro::Task<> syncEntry(sqlite::Row row);
    // Discards the cached entry after asking ("Delete entry" / "Do you want to delete this Entry?"): every
    // cache row of its logbook id. An entry that never reached the backend is lost, hence the question.
    QCoro::Task<> deleteEntry(sqlite::Row row);
    // Sends the rows listed when it starts, one after the other, oldest first; each row once. A second tap
    // while it runs does nothing.
    QCoro::Task<> syncAll();

    [[nodiscard]] QString cruisesId() const { return m_cruise.id; }

    [[nodiscard]] const sqlite::Rows &rows() const { return m_rows; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // Null while the list is empty.
    [[nodiscard]] QToolButton *syncAllButton() const { return m_syncAll; }

    // Null while the list is not empty.
    [[nodiscard]] QLabel *emptyLabel() const { return m_empty; }

    // The texts of the listed rows, in order.
    [[nodiscard]] QStringList rowTexts() const;
    // The delete and sync buttons of the row at `index`.
    [[nodiscard]] QToolButton *deleteButton(int index) const;
    [[nodiscard]] QToolButton *syncButton(int index) const;

    // What a row shows: its `cached_at` as "dd.MM.yyyy HH:mm", or its `logbookId` when that is no date-time.
    [[nodiscard]] static QString rowText(const sqlite::Row &row);

Q_SIGNALS:
    // After every reload.
    void rowsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The texts of the bar, the heading, the rows and the empty list.
    void retranslate();
    void rebuildList();
    void restyle();
    void updateActions();

    CruisesData m_cruise;
    sqlite::Rows m_rows;
    AppBar *m_appBar;
    HelpButton *m_help = nullptr;
    QToolButton *m_syncAll = nullptr;
    QWidget *m_innerCard;
    QLabel *m_heading;
    QWidget *m_divider;
    QLabel *m_empty = nullptr;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QList<QWidget *> m_rowWidgets;
    bool m_syncAllRunning = false;
    bool m_rebuildConnected = false;
};

} // namespace velmar
