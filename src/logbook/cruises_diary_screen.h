#pragma once

#include "cruises/cruises_data.h"
#include "logbook/diary_entries_data.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;

// Sorts the entries by date, earliest first; entries of the same moment keep their order.
void sortDiaryEntries(QList<DiaryEntriesData> &entries);

// The signed-in user's trip diary of one cruise: one card per entry, oldest first. "+" makes an entry at the
// current position and opens it in the editor; the trash button of a card removes its entry from the list;
// a tap on a card opens the entry in the editor. The diary is written whole, through the editor's save and
// when the list is left; nothing else reaches the backend.
//
// The save replaces every stored entry of the user in the cruise by the list. So the list offers "+" only once
// the first read has completed, and after a failed read it shows nothing, offers nothing and writes nothing:
// a save would delete the entries it could not read.
class CruisesDiaryScreen : public QWidget
{
    Q_OBJECT

public:
    // How long leaving may wait for the save.
    static constexpr std::chrono::seconds kSaveBound{15};

    // `loadAtStart` false: nothing is read; showEntries() stands in for the first read.
    CruisesDiaryScreen(CruisesData cruise, QString userId, bool loadAtStart = true, QWidget *parent = nullptr);

    [[nodiscard]] const QList<DiaryEntriesData> &entries() const { return m_entries; }

    // The first read has ended; `loadFailed` tells whether it failed.
    [[nodiscard]] bool isLoaded() const { return m_loaded; }

    [[nodiscard]] bool loadFailed() const { return m_loadFailed; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] QLabel *emptyText() const { return m_emptyText; }

    // The card widgets in list order.
    [[nodiscard]] QList<QWidget *> cards() const;

    // Shows `entries` as a completed first read does.
    void showEntries(QList<DiaryEntriesData> entries);
    // Reads the user's diary of the cruise into the list (runs when the screen opens).
    QCoro::Task<> loadEntries();
    // Writes the whole list as the user's diary of the cruise; a failure is raised.
    QCoro::Task<> saveEntries();
    // Makes a new entry at the current position, appends it and opens it in the editor.
    QCoro::Task<> addEntry();
    // Opens the entry at `index` in the editor and sorts the list again when it returns.
    QCoro::Task<> openEntry(int index);
    // Removes the entry at `index` from the list (the backend follows with the next save).
    void deleteEntry(int index);
    // The back arrow and Escape: saves the diary (at most kSaveBound) and closes; after a failure the user
    // chooses between staying and leaving without the changes. After a failed read it closes without saving.
    QCoro::Task<> saveAndLeave();

Q_SIGNALS:
    // The first read has ended (also when it failed).
    void loaded();

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void retranslate();
    void restyle();
    void close();
    [[nodiscard]] bool shown() const;
    [[nodiscard]] QWidget *buildCard(int index);

    CruisesData m_cruise;
    QString m_userId;
    QList<DiaryEntriesData> m_entries;
    bool m_loaded = false;
    bool m_loadFailed = false;
    bool m_adding = false;
    bool m_editorOpen = false;
    bool m_leaving = false;
    bool m_closed = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    QToolButton *m_addButton;
    HelpButton *m_helpButton;
    QLabel *m_emptyText;
    QScrollArea *m_scroll;
    QWidget *m_listHolder;
    QVBoxLayout *m_list;
};

// Pushes the trip diary of the signed-in user for `cruise` over `context`; completes when it has closed.
QCoro::Task<> openTripDiary(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
