#pragma once

#include "platform/log/logger.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QWidget>

#include <array>
#include <deque>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QSplitter;

namespace velmar
{

// The entries of one logger as a list model: the history at the moment the model is made, then every
// entry the logger adds, oldest first. It keeps at most as many entries as the logger's history.
class LogEntryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { EntryRole = Qt::UserRole + 1, LevelRole };

    explicit LogEntryModel(Logger &logger, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    [[nodiscard]] const LogEntry &entry(int row) const { return m_entries.at(static_cast<size_t>(row)); }

private:
    void append(const LogEntry &entry);
    void reload();

    QPointer<Logger> m_logger;
    std::deque<LogEntry> m_entries;
    int m_limit;
};

// Keeps the entries at or above a level whose text contains the search text (case does not matter).
class LogEntryFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit LogEntryFilter(QObject *parent = nullptr);

    // The least severe level still shown; Verbose shows everything.
    void setMinimumLevel(LogLevel level);

    [[nodiscard]] LogLevel minimumLevel() const { return m_minimumLevel; }

    void setSearchText(const QString &text);

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    LogLevel m_minimumLevel = LogLevel::Verbose;
    QString m_search;
};

// The viewer's texts; the application hands in its localised ones. "{shown}" and "{total}" in
// `shownOfTotal` are replaced by the counts.
struct LogViewerTexts {
    QString allLevels = QStringLiteral("All levels");
    QString search = QStringLiteral("Search");
    QString empty = QStringLiteral("No log entries");
    QString shownOfTotal = QStringLiteral("{shown} of {total} entries");
    // Indexed by LogLevel, most severe first.
    std::array<QString, 6> levelNames{QStringLiteral("Critical"),
                                      QStringLiteral("Error"),
                                      QStringLiteral("Warning"),
                                      QStringLiteral("Info"),
                                      QStringLiteral("Debug"),
                                      QStringLiteral("Verbose")};
};

struct LogViewerColors {
    QColor background = QColor(0xFFF3F5F9);
    QColor surface = QColor(Qt::white);
    QColor text = QColor(0xFF1B1F27);
    QColor selection = QColor(0xFF213E6A);
};

struct LogViewerOptions {
    LogViewerTexts texts;
    LogViewerColors colors;
    LogLevel minimumLevel = LogLevel::Verbose;
};

// The in-app log viewer: a level filter and a search field over the logger's entries of this run (newest
// at the bottom, following new entries while the list is scrolled to its end) and the full text of the
// selected entry, with its error text and stack trace, below them.
class LogViewerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LogViewerWidget(Logger &logger, LogViewerOptions options = {}, QWidget *parent = nullptr);

    void setMinimumLevel(LogLevel level);
    void setSearchText(const QString &text);

    [[nodiscard]] int totalCount() const;
    [[nodiscard]] int shownCount() const;

    // The entry shown in row `row` of the list.
    [[nodiscard]] const LogEntry &shownEntry(int row) const;

    // The shown entries as plain text, one block per entry ("time LEVEL message", then the error text and
    // the stack trace indented), oldest first.
    [[nodiscard]] QString shownText() const;
    // Puts shownText() on the clipboard.
    void copyToClipboard() const;

    // A line of an entry as the list and the copy show it.
    [[nodiscard]] static QString entryLine(const LogEntry &entry, const QString &levelName);

    void setColors(const LogViewerColors &colors);
    // Shows the viewer's texts anew (after a language change); the filter and the selection stay.
    void setTexts(const LogViewerTexts &texts);

    [[nodiscard]] QListView *listView() const { return m_list; }

    [[nodiscard]] QComboBox *levelFilter() const { return m_level; }

    [[nodiscard]] QLineEdit *searchField() const { return m_search; }

    [[nodiscard]] QPlainTextEdit *details() const { return m_details; }

    [[nodiscard]] QLabel *countLabel() const { return m_count; }

private:
    void updateCount();
    void showDetails();
    void followNewRows(bool wasAtEnd);
    [[nodiscard]] QString levelName(LogLevel level) const;

    LogViewerOptions m_options;
    LogEntryModel *m_model;
    LogEntryFilter *m_filter;
    QComboBox *m_level;
    QLineEdit *m_search;
    QLabel *m_count;
    QListView *m_list;
    QLabel *m_empty;
    QPlainTextEdit *m_details;
    QSplitter *m_splitter;
};

} // namespace velmar
