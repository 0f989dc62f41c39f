#pragma once

#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QList>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QScrollArea;
class QShortcut;
class QToolButton;

namespace velmar
{

class AppBar;
class AppTextFormField;
class CruiseStatisticsCard;

// The cruises destination of the home screen: the user's cruises as cards under a toolbar titled "Cruises"
// with the new-cruise button (online), the search button and, online and outside search, the choice between
// the active cruises only and all cruises (the app state's `showAllCruises`, which every later load of the
// cruise list follows). The search field filters by name and description; Escape closes the search as its
// button does. F5 reloads ships, cruises and exchange rates (the desktop's pull-to-refresh; online only).
//
// Every change of the list redraws it and calls the change callback the home screen gave it.
class CruiseListScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCardGap = 8;
    static constexpr int kMinCardWidth = 380;
    static constexpr int kMaxColumns = 3;

    explicit CruiseListScreen(std::function<void()> onChanged, QWidget *parent = nullptr);

    // The global cruise list sorted by start date, earliest first.
    [[nodiscard]] static QList<CruisesData> buildCruiseCards();

    // Redraws with the cards of the query (empty: every cruise, in the global list's order).
    void applyQuery(const QString &query);
    // Redraws with buildCruiseCards() (filtered by the search text while the search field shows one) and
    // calls the change callback.
    void notifyChanged();
    // Reloads ships, cruises (both scopes in search mode) and exchange rates, then redraws with the search
    // text still applied. Online only.
    QCoro::Task<> onRefresh();

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QList<CruiseStatisticsCard *> cards() const { return m_cardWidgets; }

    // The cruises the cards show, in order.
    [[nodiscard]] QList<CruisesData> shownCruises() const { return m_cards; }

    [[nodiscard]] bool isSearchVisible() const { return m_searchVisible; }

    [[nodiscard]] AppTextFormField *searchField() const { return m_searchField; }

    [[nodiscard]] QWidget *searchCard() const { return m_searchCard; }

    // The toolbar's buttons as shown now; null when absent.
    [[nodiscard]] QToolButton *newCruiseButton() const { return m_newButton; }

    [[nodiscard]] QToolButton *searchButton() const { return m_searchButton; }

    [[nodiscard]] QToolButton *activeCruisesButton() const { return m_activeButton; }

    [[nodiscard]] QToolButton *allCruisesButton() const { return m_allButton; }

    // Reads colours and sizes again.
    void restyle();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> _newCruise();
    QCoro::Task<> _toggleSearch();
    QCoro::Task<> _selectActiveCruises();
    QCoro::Task<> _selectAllCruises();
    void _clearSearch();

    // The texts of the bar and its buttons, the search and the empty list; the cards are made anew with
    // theirs.
    void retranslate();
    void redraw();
    void buildToolbar();
    void layOutCards();
    [[nodiscard]] int columnCount() const;

    std::function<void()> m_onChanged;
    QList<CruisesData> m_cards;
    bool m_searchVisible = false;
    AppBar *m_appBar;
    QWidget *m_body;
    QWidget *m_searchCard;
    AppTextFormField *m_searchField;
    QScrollArea *m_scroll;
    QWidget *m_cardArea;
    QGridLayout *m_grid;
    QWidget *m_empty;
    QLabel *m_emptyIcon;
    QLabel *m_emptyText;
    QList<CruiseStatisticsCard *> m_cardWidgets;
    QToolButton *m_newButton = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_activeButton = nullptr;
    QToolButton *m_allButton = nullptr;
    QShortcut *m_closeSearchKey = nullptr;
    int m_columns = 0;
    bool m_rebuildConnected = false;
};

} // namespace velmar
