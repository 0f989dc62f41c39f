/*
 * Shows the logger's history as a filterable list with a details pane. Entries flow from the
 * logger into LogEntryModel, which keeps its own copy, then through LogEntryFilter to the list
 * view, where LogEntryDelegate paints them. The level box and the search field drive the filter,
 * and the public setters go through these controls so that both stay in step. Rows seen by the
 * view are filter rows and must be mapped to the source before an entry is read. Colours and texts
 * can be replaced while the widget is in use.
 */
#include "platform/log/log_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// Levels are numbered 0 to 5. The loops that cast an index to LogLevel and the range check in
// levelName() rely on this count.
constexpr int kLevelCount = 6;

// The switch has no default, so a compiler can warn when a level is added; the last return covers
// values outside the enumeration.
QColor levelColor(LogLevel level)
{
    switch (level) {
    case LogLevel::Critical:
        return QColor(0xFFB71C1C);
    case LogLevel::Error:
        return QColor(0xFFD32F2F);
    case LogLevel::Warning:
        return QColor(0xFFEF6C00);
    case LogLevel::Info:
        return QColor(0xFF1E88E5);
    case LogLevel::Debug:
        return QColor(0xFF607D8B);
    case LogLevel::Verbose:
        return QColor(0xFF9E9E9E);
    }
    return QColor(0xFF9E9E9E);
}

// QColor::name() leaves out the alpha, so translucent style sheet colours are written this way.
// Black with alpha 36 gives "rgba(0, 0, 0, 36)", on a scale of 0 to 255.
QString rgba(const QColor &color, int alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

QString timeText(const LogEntry &entry)
{
    return entry.time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The level filter: the styled box with a chevron drawn at its right end.
class LevelComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;

    void setArrowColor(const QColor &color)
    {
        m_arrow = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base class paints first, since the chevron has to lie on top of the styled box.
        QComboBox::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(m_arrow, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // In a box 150 wide and 34 high the centre is (134, 18), and the stroke runs from (129.5,
        // 15.5) down to (134, 20) and up to (138.5, 15.5). The 16 pixels from the right edge fall
        // within the 26 pixel drop-down area set in the style sheet.
        const QPointF centre(width() - 16.0, height() / 2.0 + 1.0);
        const QPointF chevron[] = {centre + QPointF(-4.5, -2.5), centre + QPointF(0, 2), centre + QPointF(4.5, -2.5)};
        painter.drawPolyline(chevron, 3);
    }

private:
    QColor m_arrow = QColor(Qt::black);
};

// One row: a coloured level badge, the time and the first line of the message, cut to the row's width.
class LogEntryDelegate : public QStyledItemDelegate
{
public:
    // Names are asked for through a function rather than stored, so texts replaced by setTexts()
    // show at the next repaint.
    LogEntryDelegate(std::function<QString(LogLevel)> levelName, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_levelName(std::move(levelName))
    {
    }

    void setColors(const LogViewerColors &colors) { m_colors = colors; }

    // The height depends on the font alone, never on the entry, which the list's uniform item
    // sizes require. A font 16 pixels high gives rows of 30.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), QFontMetrics(option.font).height() + 14};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto entry = index.data(LogEntryModel::EntryRole).value<LogEntry>();
        // The pen, brush, font and render hint change below; the view uses the same painter for
        // other rows, so the state is restored at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        if (option.state & QStyle::State_Selected) {
            QColor fill = m_colors.selection;
            fill.setAlpha(46);
            painter->fillRect(row, fill);
        } else if (option.state & QStyle::State_MouseOver) {
            QColor fill = m_colors.text;
            fill.setAlpha(12);
            painter->fillRect(row, fill);
        }
        QColor rule = m_colors.text;
        rule.setAlpha(22);
        painter->setPen(rule);
        painter->drawLine(row.bottomLeft(), row.bottomRight());

        QFont font = option.font;
        const QFontMetrics metrics(font);
        int x = row.left() + 10;
        const int centreY = row.center().y();

        // The level badge.
        QFont badgeFont = font;
        // pixelSize() is -1 for a font set in points, and 10 is used then. A 14 pixel font gives a
        // 12 pixel badge, and a 10 pixel font gives 9, the lower bound.
        badgeFont.setPixelSize(qMax(9, font.pixelSize() > 0 ? font.pixelSize() - 2 : 10));
        badgeFont.setBold(true);
        const QFontMetrics badgeMetrics(badgeFont);
        const QString badge = m_levelName(entry.level).toUpper();
        // One width for every badge, so that the times stand in one column.
        int badgeWidth = 0;
        // Measured at each paint, so there is no stored width to refresh when the level names
        // change.
        for (int level = 0; level < kLevelCount; ++level) {
            badgeWidth =
                qMax(badgeWidth, badgeMetrics.horizontalAdvance(m_levelName(static_cast<LogLevel>(level)).toUpper()));
        }
        badgeWidth += 14;
        // Two pixels are added above and below the text. With a text height of 12 the badge is 16
        // high and starts 8 above the centre; half its height as the corner radius rounds the ends
        // fully.
        const QRect badgeRect(x, centreY - badgeMetrics.height() / 2 - 2, badgeWidth, badgeMetrics.height() + 4);
        QColor badgeFill = levelColor(entry.level);
        painter->setPen(Qt::NoPen);
        painter->setBrush(badgeFill);
        painter->drawRoundedRect(badgeRect, badgeRect.height() / 2.0, badgeRect.height() / 2.0);
        painter->setPen(Qt::white);
        painter->setFont(badgeFont);
        painter->drawText(badgeRect, Qt::AlignCenter, badge);
        x += badgeWidth + 10;

        // The time, muted.
        QColor muted = m_colors.text;
        muted.setAlpha(150);
        painter->setFont(font);
        painter->setPen(muted);
        const QString time = timeText(entry);
        const int timeWidth = metrics.horizontalAdvance(time);
        painter->drawText(QRect(x, row.top(), timeWidth, row.height()), Qt::AlignVCenter | Qt::AlignLeft, time);
        x += timeWidth + 12;

        // The message's first line.
        painter->setPen(m_colors.text);
        QString message = entry.message.section(u'\n', 0, 0);
        // The mark tells that the details pane holds more: "a\nb" is painted as "a …", and so is a
        // plain "a" that has a stack trace.
        if (message.size() < entry.message.size() || !entry.stackTrace.isEmpty()) {
            message += QStringLiteral(" …");
        }
        // What remains after the badge and the time, less the same 10 pixel margin as on the left.
        const int width = row.right() - 10 - x;
        painter->drawText(QRect(x, row.top(), width, row.height()),
                          Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(message, Qt::ElideRight, width));
        painter->restore();
    }

private:
    std::function<QString(LogLevel)> m_levelName;
    LogViewerColors m_colors;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// LogEntryModel

LogEntryModel::LogEntryModel(Logger &logger, QObject *parent)
    : QAbstractListModel(parent)
    , m_logger(&logger)
    , m_limit(logger.historyLimit())
{
    // The copy lets rows change strictly between the model's begin and end notifications; the
    // logger's own history changes without them. Entries added later arrive one at a time through
    // append().
    m_entries.assign(logger.history().begin(), logger.history().end());
    connect(&logger, &Logger::entryAdded, this, &LogEntryModel::append);
    connect(&logger, &Logger::historyCleared, this, &LogEntryModel::reload);
}

int LogEntryModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant LogEntryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const LogEntry &e = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return e.message;
    case Qt::ToolTipRole:
        return e.message.left(500);
    case EntryRole:
        return QVariant::fromValue(e);
    case LevelRole:
        return static_cast<int>(e.level);
    default:
        return {};
    }
}

// Mirrors the logger's bounded history: at the limit the oldest row goes before the new one comes.
// With a limit of 1000 and 1000 rows, row 0 is removed and the new entry becomes row 999. Removal
// and insertion are announced separately, as views and the filter track row numbers through these
// calls.
void LogEntryModel::append(const LogEntry &entry)
{
    if (static_cast<int>(m_entries.size()) >= m_limit) {
        beginRemoveRows({}, 0, 0);
        m_entries.pop_front();
        endRemoveRows();
    }
    // Counted after the removal above, or the announced row would be one too high.
    const int row = static_cast<int>(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.push_back(entry);
    endInsertRows();
}

// Reads the history again instead of assuming that it is empty. A reset also makes views drop
// their current row and selection.
void LogEntryModel::reload()
{
    beginResetModel();
    m_entries.clear();
    if (m_logger) {
        m_entries.assign(m_logger->history().begin(), m_logger->history().end());
    }
    endResetModel();
}

// ---------------------------------------------------------------------------------------------------------
// LogEntryFilter

LogEntryFilter::LogEntryFilter(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

void LogEntryFilter::setMinimumLevel(LogLevel level)
{
    m_minimumLevel = level;
    invalidateFilter();
}

void LogEntryFilter::setSearchText(const QString &text)
{
    // Text of blanks alone becomes empty and therefore matches every entry.
    m_search = text.trimmed();
    invalidateFilter();
}

bool LogEntryFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Entries are read straight from the model, without going through data() and a QVariant for
    // each row. With any other source model nothing is accepted.
    const auto *model = qobject_cast<const LogEntryModel *>(sourceModel());
    if (model == nullptr || sourceParent.isValid()) {
        return false;
    }
    const LogEntry &entry = model->entry(sourceRow);
    // The levels run from most severe (0) to least severe (5).
    if (static_cast<int>(entry.level) > static_cast<int>(m_minimumLevel)) {
        // A minimum of 2 lets levels 0, 1 and 2 pass and rejects 3 to 5.
        return false;
    }
    if (m_search.isEmpty()) {
        return true;
    }
    // The stack trace is not searched, so a match there alone does not show the entry.
    return entry.message.contains(m_search, Qt::CaseInsensitive)
           || entry.errorText.contains(m_search, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------------------------------------
// LogViewerWidget

LogViewerWidget::LogViewerWidget(Logger &logger, LogViewerOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_model(new LogEntryModel(logger, this))
    , m_filter(new LogEntryFilter(this))
    , m_level(new LevelComboBox())
    , m_search(new QLineEdit())
    , m_count(new QLabel())
    , m_list(new QListView())
    , m_empty(new QLabel())
    , m_details(new QPlainTextEdit())
    , m_splitter(new QSplitter(Qt::Vertical))
{
    // The object names set in this constructor are the selectors of the style sheet in
    // setColors(); a renamed widget loses its styling unless the selector changes too.
    setObjectName(QStringLiteral("logViewer"));
    m_filter->setSourceModel(m_model);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);

    auto *filters = new QHBoxLayout();
    filters->setSpacing(10);
    m_level->setObjectName(QStringLiteral("logLevelFilter"));
    // The first item stands for Verbose, the level that lets everything through, so the loop below
    // stops before Verbose. Each level then occurs once as item data, and findData() has a single
    // answer: index 0 for Verbose, 1 to 5 for levels 0 to 4.
    m_level->addItem(m_options.texts.allLevels, static_cast<int>(LogLevel::Verbose));
    // "Error" shows errors and everything more severe, and so on down the levels.
    for (int level = 0; level < kLevelCount - 1; ++level) {
        m_level->addItem(levelName(static_cast<LogLevel>(level)), level);
    }
    m_level->setMinimumWidth(150);
    filters->addWidget(m_level);
    m_search->setObjectName(QStringLiteral("logSearch"));
    m_search->setPlaceholderText(m_options.texts.search);
    m_search->setClearButtonEnabled(true);
    filters->addWidget(m_search, 1);
    m_count->setObjectName(QStringLiteral("logCount"));
    filters->addWidget(m_count);
    column->addLayout(filters);

    auto *listHolder = new QWidget();
    listHolder->setObjectName(QStringLiteral("logListHolder"));
    auto *listLayout = new QVBoxLayout(listHolder);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_list->setObjectName(QStringLiteral("logList"));
    m_list->setModel(m_filter);
    // The view may then take one row's size for all of them, which keeps a long history quick to
    // lay out.
    m_list->setUniformItemSizes(true);
    // Needed for the hover fill, which has to follow the pointer with no button pressed.
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setFrameShape(QFrame::NoFrame);
    // The function captures this widget; the delegate belongs to the list, a child of the widget,
    // and so does not outlive it.
    auto *delegate = new LogEntryDelegate(
        [this](LogLevel level) {
            return levelName(level);
        },
        m_list);
    m_list->setItemDelegate(delegate);
    listLayout->addWidget(m_list);
    m_empty->setObjectName(QStringLiteral("logEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setText(m_options.texts.empty);
    // The label shares the holder with the list, and updateCount() shows one of the two.
    listLayout->addWidget(m_empty);
    m_splitter->addWidget(listHolder);

    m_details->setObjectName(QStringLiteral("logDetails"));
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_details->setFrameShape(QFrame::NoFrame);
    m_splitter->addWidget(m_details);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setChildrenCollapsible(false);
    column->addWidget(m_splitter, 1);

    connect(m_level, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The level comes from the item's data, as the index is shifted by the "all levels" item.
        m_filter->setMinimumLevel(static_cast<LogLevel>(m_level->itemData(index).toInt()));
        updateCount();
    });
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filter->setSearchText(text);
        updateCount();
    });
    // Whether the list was at its end is read before the new row moves the scroll range.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar *bar = m_list->verticalScrollBar();
        // Within 4 pixels still counts as the end: with a maximum of 1000, a value of 996 follows
        // new rows and 995 does not.
        const bool atEnd = bar->value() >= bar->maximum() - 4;
        // Scrolling waits for the event loop, when the row has been inserted and the list can work
        // out its new range; the answer read now is carried along by value.
        QTimer::singleShot(0, this, [this, atEnd] {
            followNewRows(atEnd);
        });
    });
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &LogViewerWidget::updateCount);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &LogViewerWidget::updateCount);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &LogViewerWidget::updateCount);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, &LogViewerWidget::showDetails);

    // findData() gives -1 for a level without an item, and the list then starts with "all levels".
    const int initial = m_level->findData(static_cast<int>(m_options.minimumLevel));
    m_level->setCurrentIndex(initial >= 0 ? initial : 0);
    // Needs the delegate installed above, which it casts and recolours.
    setColors(m_options.colors);
    // Setting an index that is already current emits no signal, so the first count cannot be left
    // to the handlers.
    updateCount();
    // The first scroll waits until the widget has had a chance to be laid out. With the list as
    // context, the call is dropped if the list is destroyed first.
    QTimer::singleShot(0, m_list, [list = m_list] {
        list->scrollToBottom();
    });
}

// Changes the box, whose handler passes the level on to the filter. A level that has no item
// selects "all levels".
void LogViewerWidget::setMinimumLevel(LogLevel level)
{
    const int index = m_level->findData(static_cast<int>(level));
    m_level->setCurrentIndex(index >= 0 ? index : 0);
}

void LogViewerWidget::setSearchText(const QString &text)
{
    // The field's textChanged signal carries the text to the filter, so the field shows what is
    // being searched.
    m_search->setText(text);
}

int LogViewerWidget::totalCount() const
{
    return m_model->rowCount();
}

int LogViewerWidget::shownCount() const
{
    return m_filter->rowCount();
}

// The row counts filtered entries and must lie between 0 and shownCount() - 1; shown row 0 may be
// row 7 of the model. The reference points into the model, so it should not be kept across a
// change of its rows.
const LogEntry &LogViewerWidget::shownEntry(int row) const
{
    return m_model->entry(m_filter->mapToSource(m_filter->index(row, 0)).row());
}

// Gives a line such as "10:20:30.123 ERROR Load failed". Both the copied text and the details pane
// start with it.
QString LogViewerWidget::entryLine(const LogEntry &entry, const QString &levelName)
{
    return timeText(entry) + QLatin1Char(' ') + levelName.toUpper() + QLatin1Char(' ') + entry.message;
}

// Follows the filter, so hidden entries are left out, and keeps the list's order with the oldest
// first.
QString LogViewerWidget::shownText() const
{
    QStringList blocks;
    for (int row = 0; row < shownCount(); ++row) {
        const LogEntry &entry = shownEntry(row);
        QString block = entryLine(entry, levelName(entry.level));
        // A message that already ends with the error text is not followed by it again: "Load
        // failed: timeout" with the error "timeout" stays one line.
        if (!entry.errorText.isEmpty() && !entry.message.endsWith(entry.errorText)) {
            block += QStringLiteral("\n    ") + entry.errorText;
        }
        if (!entry.stackTrace.isEmpty()) {
            // replace() changes the string in place, so it works on a copy. Four blanks go before
            // each line of the trace, which sets it apart from the next entry.
            block += QStringLiteral("\n    ") + QString(entry.stackTrace).replace(u'\n', QStringLiteral("\n    "));
        }
        blocks << block;
    }
    return blocks.join(u'\n');
}

void LogViewerWidget::copyToClipboard() const
{
    if (QClipboard *clipboard = QApplication::clipboard()) {
        clipboard->setText(shownText());
    }
}

void LogViewerWidget::setColors(const LogViewerColors &colors)
{
    m_options.colors = colors;
    // Both casts are unchecked and rest on the constructor having installed exactly these types; a
    // different delegate or box has to be changed here as well.
    static_cast<LogEntryDelegate *>(m_list->itemDelegate())->setColors(colors);
    static_cast<LevelComboBox *>(m_level)->setArrowColor(colors.text);
    const QString text = colors.text.name();
    const QString surface = colors.surface.name();
    const QString border = rgba(colors.text, 36);
    // The places are %1 background, %2 surface, %3 text, %4 muted text, %5 border and %6
    // selection. One call of arg() fills them all, so the order of its arguments must match.
    setStyleSheet(
        QStringLiteral(
            "QWidget#logViewer { background: %1; }"
            "QWidget#logListHolder { background: %2; border-radius: 12px; }"
            "QListView#logList { background: %2; color: %3; border: none; border-radius: 12px; outline: none; }"
            "QPlainTextEdit#logDetails { background: %2; color: %3; border-radius: 12px; padding: 8px;"
            " font-family: monospace; font-size: 12px; }"
            "QLabel#logEmpty { color: %4; font-size: 14px; background: transparent; }"
            "QLabel#logCount { color: %4; font-size: 12px; background: transparent; }"
            "QLineEdit#logSearch, QComboBox#logLevelFilter { background: %2; color: %3; border: 1px solid %5;"
            " border-radius: 10px; padding: 6px 10px; min-height: 20px; }"
            "QLineEdit#logSearch:focus, QComboBox#logLevelFilter:focus { border: 2px solid %6; }"
            "QComboBox#logLevelFilter::drop-down { border: none; width: 26px; }"
            "QComboBox#logLevelFilter QAbstractItemView { background: %2; color: %3; border: 1px solid %5;"
            " selection-background-color: %5; outline: none; }"
            "QSplitter::handle { background: transparent; height: 10px; }")
            .arg(colors.background.name(), surface, text, rgba(colors.text, 150), border, colors.selection.name()));
    update();
}

void LogViewerWidget::setTexts(const LogViewerTexts &texts)
{
    m_options.texts = texts;
    m_level->setItemText(0, m_options.texts.allLevels);
    // Items are renamed in place, which keeps the chosen level and triggers no filtering. Item 0
    // carries Verbose but shows the "all levels" text, so the loop starts at 1.
    for (int index = 1; index < m_level->count(); ++index) {
        m_level->setItemText(index, levelName(static_cast<LogLevel>(m_level->itemData(index).toInt())));
    }
    m_search->setPlaceholderText(m_options.texts.search);
    m_empty->setText(m_options.texts.empty);
    updateCount();
    // The details text contains the level's name and was built with the old one.
    showDetails();
    // Badge names are drawn by the delegate and are not model data, so no model signal would
    // repaint them.
    m_list->viewport()->update();
}

void LogViewerWidget::updateCount()
{
    const int shown = shownCount();
    // Works on a copy, because replace() would use up the placeholders in the stored text.
    // "{shown} of {total}" becomes "3 of 10" for 3 shown entries out of 10.
    m_count->setText(QString(m_options.texts.shownOfTotal)
                         .replace(QStringLiteral("{shown}"), QString::number(shown))
                         .replace(QStringLiteral("{total}"), QString::number(totalCount())));
    m_list->setVisible(shown > 0);
    m_empty->setVisible(shown == 0);
}

void LogViewerWidget::showDetails()
{
    const QModelIndex current = m_list->currentIndex();
    // There is no current row after a reset or when the filter leaves nothing, and the old text
    // must not stay.
    if (!current.isValid()) {
        m_details->clear();
        return;
    }
    // The current index belongs to the filter; its row number would name a different entry in the
    // model.
    const LogEntry &entry = m_model->entry(m_filter->mapToSource(current).row());
    QString text = entryLine(entry, levelName(entry.level));
    if (!entry.errorText.isEmpty() && !entry.message.endsWith(entry.errorText)) {
        text += QStringLiteral("\n\n") + entry.errorText;
    }
    if (!entry.stackTrace.isEmpty()) {
        text += QStringLiteral("\n\n") + entry.stackTrace;
    }
    m_details->setPlainText(text);
}

// A reader who has scrolled up keeps their place while entries arrive.
void LogViewerWidget::followNewRows(bool wasAtEnd)
{
    if (wasAtEnd) {
        m_list->scrollToBottom();
    }
}

// Prefers the name from the options and falls back to logLevelName() when that is empty. The range
// is checked before the lookup, so a level outside 0 to 5 never indexes the names.
QString LogViewerWidget::levelName(LogLevel level) const
{
    const int index = static_cast<int>(level);
    if (index < 0 || index >= kLevelCount) {
        return logLevelName(level);
    }
    const QString &name = m_options.texts.levelNames.at(static_cast<size_t>(index));
    return name.isEmpty() ? logLevelName(level) : name;
}

} // namespace velmar
