#pragma once

#include "reference/int1/int1_catalog.h"
#include "reference/seamarks/seamark_catalog.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;

// The identification screens the catalogue screen leads to. Each factory makes a new page to push; an empty
// one leaves its button out. They are joined at start-up.
struct SeamarkIdentifierJoins {
    std::function<QWidget *()> createNearbyLights;
    std::function<QWidget *()> createLightIdentifier;
    std::function<QWidget *()> createSoundIdentifier;
};

[[nodiscard]] SeamarkIdentifierJoins &seamarkIdentifierJoins();

// The search across the seamark catalogue and the chart symbols, in the order they are listed.
struct SeamarkSearchMatches {
    QList<SeamarkCatalogEntry> entries;
    QList<Int1Symbol> symbols;

    [[nodiscard]] bool isEmpty() const { return entries.isEmpty() && symbols.isEmpty(); }
};

// Whether a query shows search results instead of the tabs: it is not blank once trimmed.
[[nodiscard]] bool seamarkSearchActive(bool searching, const QString &query);
// Catalogue entries whose name, description or light character contains the trimmed query, and chart symbols
// whose id contains it with its blanks removed or whose text or second designation contains it; letter case
// never counts. The region does not filter.
[[nodiscard]] SeamarkSearchMatches searchSeamarkReference(const QString &query);

// The hub of the seamanship reference: the catalogue in one tab per category plus the chart symbols, a search
// over both, the buoyage region of the lateral marks, the identification screens and, while online, the AI
// identification of a photo.
class SeamarkCatalogScreen : public QWidget
{
    Q_OBJECT

public:
    // The tabs: the seven categories in their order, then the chart symbols.
    static constexpr int kTabCount = 8;
    static constexpr int kChartSymbolsTab = 7;
    // The photo is brought within this square and quality before it is sent.
    static constexpr int kPhotoMaxSide = 1280;
    static constexpr int kPhotoQuality = 80;

    explicit SeamarkCatalogScreen(QWidget *parent = nullptr);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] bool isLoaded() const { return m_loaded; }

    [[nodiscard]] bool isSearching() const { return m_searching; }

    [[nodiscard]] QString query() const { return m_query; }

    [[nodiscard]] SeamarkRegion region() const { return m_region; }

    [[nodiscard]] QTabBar *tabBar() const { return m_tabs; }

    [[nodiscard]] QLineEdit *searchField() const { return m_field; }

    [[nodiscard]] QToolButton *searchButton() const { return m_searchButton; }

    // Null while the identification screens have not joined.
    [[nodiscard]] QToolButton *nearbyLightsButton() const { return m_nearbyButton; }

    [[nodiscard]] QPushButton *photoButton() const { return m_photoButton; }

    // The page of a tab (null before the catalogues are loaded) and the widget the body shows now.
    [[nodiscard]] QWidget *tabPage(int index) const;
    [[nodiscard]] QWidget *shownBody() const;

    // Opens or closes the search; both ways the query and the field are emptied.
    void toggleSearch();
    // Chooses the buoyage region of the lateral tab and stores it.
    void chooseRegion(SeamarkRegion region);

    // The photo identification of the floating button: pick, analyse behind a progress dialog, show the result.
    QCoro::Task<> startAiIdentification();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> load();
    void buildPages();
    QWidget *buildCategoryPage(SeamarkCategory category);
    QWidget *buildChartSymbolsPage();
    void fillLateralList();
    void showSearchResults();
    void updateBody();
    void restyle();
    void placePhotoButton();
    void openPage(QWidget *page);

    bool m_loaded = false;
    bool m_searching = false;
    QString m_query;
    SeamarkRegion m_region = SeamarkRegion::a;

    AppBar *m_appBar;
    QStackedWidget *m_titleStack;
    QLabel *m_title;
    QLineEdit *m_field;
    QToolButton *m_nearbyButton = nullptr;
    QToolButton *m_searchButton;
    HelpButton *m_help;
    QTabBar *m_tabs;
    QWidget *m_bodyHost;
    QStackedWidget *m_body;
    QWidget *m_loading;
    QStackedWidget *m_pages;
    QWidget *m_results;
    QVBoxLayout *m_resultsColumn;
    QVBoxLayout *m_lateralColumn = nullptr;
    QButtonGroup *m_regionGroup = nullptr;
    QPushButton *m_photoButton;
    bool m_rebuildConnected = false;
    bool m_loadStarted = false;
    bool m_identifying = false;
};

// Pushes the catalogue screen over `context` and completes when it has closed.
QCoro::Task<> openSeamarkCatalog(QWidget *context);

// Joins the catalogue screen to the cruise hub's tile and the navigation map's menu.
void installSeamarkCatalogJoins();

} // namespace velmar
