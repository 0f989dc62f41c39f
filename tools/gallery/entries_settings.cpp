// Gallery pictures of the settings screen, its parameters card and the application log.
#include "app/app_state.h"
#include "app/global_parameter.h"
#include "app/settings/log_viewer_screen.h"
#include "app/settings/parameters_settings_card.h"
#include "app/settings/settings_screen.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "gallery.h"
#include "platform/log/log_viewer.h"
#include "platform/log/logger.h"
#include "ships_cash/currency_exchange_rate.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace velmar::gallery
{
namespace
{

// Writes fixed values into application-wide state, so the pictures do not depend on the machine or
// on entries run before. Call it before building the settings screen. Nothing restores the old
// values afterwards.
void sampleData()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
    UserData &user = AppState::instance().user;
    user.logbookAutomaticTime = QStringLiteral("19:30");
    user.navigationRefreshTime = 2;
    user.autoRouteRecording = true;
    // Assigning a fresh object drops whatever an earlier entry left in the parameters.
    globalParameters() = GlobalParameter();
    const QDate day(2025, 6, 13);
    // Replaces the whole list with seven rates. USD appears twice, 1.1512 for 13 June and 1.1488
    // for 12 June, so there is also an older rate for a currency that has a newer one.
    exchangeRates() = {{QStringLiteral("USD"), QDateTime(day, QTime(0, 0)), 1.1512},
                       {QStringLiteral("GBP"), QDateTime(day, QTime(0, 0)), 0.8497},
                       {QStringLiteral("CHF"), QDateTime(day, QTime(0, 0)), 0.9368},
                       {QStringLiteral("DKK"), QDateTime(day, QTime(0, 0)), 7.4593},
                       {QStringLiteral("SEK"), QDateTime(day, QTime(0, 0)), 11.0395},
                       {QStringLiteral("NOK"), QDateTime(day, QTime(0, 0)), 11.5185},
                       {QStringLiteral("USD"), QDateTime(day.addDays(-1), QTime(0, 0)), 1.1488}};
}

void sampleLog()
{
    Logger &logger = AppState::instance().logger();
    // Earlier records are dropped first, so that the rows and their positions are those written
    // below. The log viewer entry selects a row by number and depends on this order.
    logger.clearHistory();
    logger.info(QStringLiteral("main - start"));
    logger.debug(QStringLiteral("LocalDatabase - open: schema version 8"));
    logger.info(QStringLiteral("LoginScreen - afterLogin: offline snapshot stored"));
    logger.warning(QStringLiteral("HelpTopic: Seite konnte nicht geoeffnet werden: "
                                  "https://velmar.app/documentation/en/guides/settingsUserCrew/"));
    logger.error(QStringLiteral("DatabaseBackendSupabase - globalParametersSave: the connection was refused"));
    // The sixth record, index 5 counted from zero. It is the only one with a second text, here two
    // lines long.
    logger.handleText(QStringLiteral("the answer is not a list of rows"),
                      QStringLiteral("#0 DatabaseBackendSupabase::apiKeysLoad\n#1 LoginScreen::afterLogin"),
                      QStringLiteral("DatabaseBackendSupabase - apiKeysLoad:"));
    logger.verbose(QStringLiteral("HomeScreen - _refreshData: 3 cruises, 2 ships"));
    logger.info(QStringLiteral("CurrencyExchangeRate - currencyExchangeRatesLoad: 7 rates"));
}

VELMAR_GALLERY_ENTRY("settings", [](QWidget *root) -> QWidget * {
    sampleData();
    return showPage(root, new SettingsScreen());
});

// The row scrolled to its end: the last card whole, also in a narrow window.
VELMAR_GALLERY_ENTRY("settings-row-end", [](QWidget *root) -> QWidget * {
    sampleData();
    auto *screen = new SettingsScreen();
    showPage(root, screen);
    // The scroll bar knows its range only after the layout has run. Without this pause maximum()
    // could still be 0 and the row would stay at its start.
    QTest::qWait(20);
    QScrollBar *row = screen->cardRow()->horizontalScrollBar();
    row->setValue(row->maximum());
    return root;
});

// A save with a time that is not complete and an interval of 0: the notice names both inputs.
VELMAR_GALLERY_ENTRY("settings-parameters-invalid", [](QWidget *root) -> QWidget * {
    sampleData();
    auto *screen = new SettingsScreen();
    showPage(root, screen);
    // findChild() searches the whole tree below the screen, so the card must already exist when
    // showPage() returns.
    auto *card = screen->findChild<ParametersSettingsCard *>();
    card->field(ParametersField::weatherFetchInterval)->setText(QStringLiteral("0"));
    card->field(ParametersField::logbookAutomaticTime)->setText(QStringLiteral("07:3"));
    // click() runs the save handler at once, so both inputs must hold their bad values before it.
    // The pause then lets the notice appear.
    card->saveButton()->click();
    QTest::qWait(30);
    const QList<AppDialog *> open = openDialogs();
    // The last dialog in the list is taken as the notice. If none opened, the root is returned, so
    // the picture shows the page instead of failing.
    return open.isEmpty() ? root : open.last();
});

VELMAR_GALLERY_ENTRY("log-viewer", [](QWidget *root) -> QWidget * {
    // The log is filled before the viewer is built, so the page starts with the complete history.
    sampleLog();
    auto *page = new LogViewerScreen(AppState::instance().logger());
    showPage(root, page);
    QListView *list = page->viewer()->listView();
    // Row 5 is the record with the two-line text from sampleLog(), provided the model lists the
    // history unfiltered and oldest first.
    list->setCurrentIndex(list->model()->index(5, 0));
    return root;
});

} // namespace
} // namespace velmar::gallery
