#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

namespace velmar
{

// One row of a support-console list: an elevated card holding a list tile (leading icon, title, subtitle
// lines, trailing icon buttons or a red dot).
struct SupportCard {
    struct Action {
        QString id;   // what actionTriggered reports
        QString icon; // icon name of the mdi set
        QColor color;
        QString toolTip;
    };

    QString key; // the row's record id
    QString icon;
    QColor iconColor;
    QString title;
    bool titleBold = false;
    QString subtitle; // lines joined by "\n"
    int maxLines = 0; // 0: every line; else at most that many, the last cut with an ellipsis
    QList<Action> actions;
    bool dot = false; // the red unread dot at the trailing end
};

// The rows of a list, built on demand: a long list (tens of thousands of users) costs only the rows that are
// painted. `lines` answers a row's subtitle line count cheaply, for its height.
class SupportCardModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using Builder = std::function<SupportCard(int row)>;
    using LineCount = std::function<int(int row)>;

    static constexpr int kLinesRole = Qt::UserRole + 1;
    static constexpr int kKeyRole = Qt::UserRole + 2;

    explicit SupportCardModel(QObject *parent = nullptr);

    // Replaces every row.
    void reset(int count, Builder build, LineCount lines);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    // The row's card (built once, then kept until the next reset).
    [[nodiscard]] const SupportCard &card(int row) const;
    [[nodiscard]] int lineCount(int row) const;
    // The row holding the record `key`, or -1.
    [[nodiscard]] int rowOfKey(const QString &key) const;

private:
    int m_count = 0;
    Builder m_build;
    LineCount m_lines;
    mutable std::vector<std::optional<SupportCard>> m_cards;
};

// The list area of the console's tabs: one painted card per row. A click on a row (or Enter) activates it;
// a click on one of its buttons (or the row's context menu, also from the keyboard) triggers that action.
class SupportCardList : public QListView
{
    Q_OBJECT

public:
    explicit SupportCardList(QWidget *parent = nullptr);

    [[nodiscard]] SupportCardModel *cards() const { return m_model; }

    // Where the action `actionId` of `row` is drawn, in viewport coordinates; empty when it is not shown.
    [[nodiscard]] QRect actionRect(int row, const QString &actionId) const;

Q_SIGNALS:
    void rowActivated(QString key);
    void actionTriggered(QString key, QString actionId);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    SupportCardModel *m_model;
};

} // namespace velmar
