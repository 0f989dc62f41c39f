#pragma once

#include "cruises/cruises_data.h"
#include "logbook/logbook_data.h"

#include <QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;

// The seams of the logbook list; production leaves them all empty.
struct LogbookListOptions {
    // The cruise's entries in any order; raises when they could not all be read
    // (LogbookData::logbookDataLoadWithCruisesIdOrThrow's contract).
    std::function<QCoro::Task<QList<LogbookData>>(QPointer<QWidget> context, QString cruisesId)> loadEntries;
    // The entry editor for `entry` of `cruise`, edited in place (openLogbookEntryEditor's contract).
    std::function<QCoro::Task<bool>(QWidget *context, CruisesData *cruise, LogbookData *entry)> openEditor;
    // The logbook document of the entries (LogbookPdf::build's contract: raises when it cannot be made).
    std::function<QCoro::Task<QByteArray>(QList<LogbookData> entries, CruisesData cruise)> buildPdf;
    // Hands the document to the desktop (PdfOpener::openBytes's contract).
    std::function<QCoro::Task<bool>(QByteArray bytes, QString fileName)> openPdf;
    // The current local date-time.
    std::function<QDateTime()> now;
};

// The logbook of one cruise: its entries oldest first with the cruise's totals (distance, average speed, time
// under way). The skipper creates the entry of a day (one per local calendar day), opens an entry in the
// entry editor, deletes an entry with its pictures and audio, and exports the logbook as "Logbuch.pdf".
//
// The entries are shared with the editor: it edits the listed entry in place, so that the list shows its
// changes without a reload. The list is read once when the screen is made and again when the editor of a new
// entry has closed; a failed read shows an empty list. "+" is offered only while the list holds a complete
// read, and a new entry's day is asked of the backend and the offline cache as well before it is made.
class LogbookListScreen : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kPdfFileName = QStringLiteral("Logbuch.pdf");

    explicit LogbookListScreen(CruisesData cruise, LogbookListOptions options = {}, QWidget *parent = nullptr);
    ~LogbookListScreen() override;

    // ---- What the controls run ----

    // Reads the cruise's entries and shows them sorted by their date-time, earliest first.
    QCoro::Task<> _loadEntries();
    // The "+" button: a new entry for now, or, when today has an entry, for a picked day that has none (at
    // the current hour and minute). A day has an entry when the list, the offline cache or the backend holds
    // one; when that cannot be told it is said, and nothing is made. The editor saves the entry; the list is
    // read again when the editor closes.
    QCoro::Task<> _addEntry();
    // Opens the entry at `index` in the editor; the list shows its changes when the editor closes, without
    // reading it again.
    QCoro::Task<> _openEntry(int index);
    // Asks, then deletes the entry at `index` with its pictures, its events' pictures and its audio; the row
    // goes only when the backend confirmed the delete.
    QCoro::Task<> _deleteEntry(int index);
    // Builds the logbook document of the listed entries and opens it. A document that cannot be built is
    // logged and reported with the "Save failed" notice.
    QCoro::Task<> _exportPdf();

    // ---- What the screen shows ----

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    // The listed entries in list order.
    [[nodiscard]] QList<LogbookData> entries() const;

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] QToolButton *pdfButton() const { return m_pdfButton; }

    // The totals card; null while the list is empty.
    [[nodiscard]] QWidget *totalsCard() const { return m_totals; }

    // The texts of the totals card, one per line ("Total distance: 12.50 sm").
    [[nodiscard]] QStringList totalsTexts() const;

    // One row per entry, in list order.
    [[nodiscard]] const QList<QWidget *> &entryRows() const { return m_rowWidgets; }

    // The texts a row shows, top to bottom: the time span, the name when set, then "label:" and value of each
    // value line.
    [[nodiscard]] QStringList rowTexts(int index) const;

    [[nodiscard]] QToolButton *deleteButton(int index) const;

    [[nodiscard]] QScrollArea *scrollArea() const { return m_scroll; }

Q_SIGNALS:
    // A load has ended (also one that failed) and the list shows its result.
    void entriesLoaded();
    // The list has been drawn again (after a load, an edit or a delete).
    void entriesShown();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildHeader();
    // Earliest date-time first; entries of the same time keep their order.
    void sortEntries();
    void rebuild();
    void rebuildTotals();
    void rebuildRows();
    void retranslate();
    void restyle();
    // Whether the cruise has an entry on the local day of `day`: in the list, in the offline cache or in the
    // backend; none when that cannot be told.
    QCoro::Task<std::optional<bool>> dayHasEntry(QDateTime day);
    [[nodiscard]] bool shown() const;
    [[nodiscard]] QDateTime now() const;

    CruisesData m_cruise;
    LogbookListOptions m_options;
    // Shared with the editor while it is open, so that a reload or delete meanwhile never pulls the entry
    // away from under it.
    QList<std::shared_ptr<LogbookData>> m_entries;
    // The list holds the last read, and it was complete.
    bool m_complete = false;
    bool m_adding = false;
    bool m_exporting = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QScrollArea *m_scroll = nullptr;
    QScrollArea *m_headerScroll = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_pdfButton = nullptr;
    QList<QLabel *> m_headerIcons;
    QLabel *m_caption = nullptr;
    QVBoxLayout *m_totalsLayout = nullptr;
    QWidget *m_totals = nullptr;
    QWidget *m_divider = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<QWidget *> m_rowWidgets;
};

// Pushes the logbook list of `cruise` over `context` and completes when it has closed (the cruise hub's
// join).
QCoro::Task<> openLogbookList(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
