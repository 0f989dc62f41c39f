/*
 * Maps each help topic to a page of the online documentation, builds the address and opens it in
 * the browser. One table holds the name and path of a topic, and the path, text and address
 * functions read it through rowOf. A click on the button starts openHelpTopic detached, so the
 * click handler does not wait for it. Brand, texts and logger are read from the shared AppState
 * when needed, so a changed language applies to the next click.
 */
#include "app/widgets/help_button.h"

#include "app/app_brand.h"
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"

#include <QEvent>

#include <array>
#include <chrono>

namespace velmar
{
namespace
{

constexpr std::chrono::milliseconds kHelpNoticeDuration{4000};

// Name and path are kept apart because they differ in places: pictures has the path
// guides/picturesCrew. Both are read as Latin-1, so the literals must stay within that range.
struct TopicRow {
    HelpTopic topic;
    const char *name;
    const char *path;
};

// The order matters for the first row alone, which rowOf returns for a topic without a row. A
// value added to HelpTopic needs a row here; leaving it out still compiles.
constexpr std::array kTopics{
    TopicRow{HelpTopic::login, "login", "getting-started/login"},
    TopicRow{HelpTopic::passwordChange, "passwordChange", "getting-started/passwordChange"},
    TopicRow{HelpTopic::registration, "registration", "getting-started/registration"},
    TopicRow{HelpTopic::aisShipTraffic, "aisShipTraffic", "guides/aisShipTraffic"},
    TopicRow{HelpTopic::chat, "chat", "guides/chat"},
    TopicRow{HelpTopic::cruisesData, "cruisesData", "guides/cruisesData"},
    TopicRow{HelpTopic::cruisesMapCrew, "cruisesMapCrew", "guides/cruisesMapCrew"},
    TopicRow{HelpTopic::diary, "diary", "guides/cruisesDairy"},
    TopicRow{HelpTopic::gui, "gui", "guides/gui"},
    TopicRow{HelpTopic::kiModel, "kiModel", "guides/kiModel"},
    TopicRow{HelpTopic::logbook, "logbook", "guides/logbook"},
    TopicRow{HelpTopic::navigation, "navigation", "guides/navigation"},
    TopicRow{HelpTopic::packingListCrew, "packingListCrew", "guides/packingListCrew"},
    TopicRow{HelpTopic::packingListSkipper, "packingListSkipper", "guides/packingListSkipper"},
    TopicRow{HelpTopic::pictures, "pictures", "guides/picturesCrew"},
    TopicRow{HelpTopic::planning, "planning", "guides/planning"},
    TopicRow{HelpTopic::provisioningRecipes, "provisioningRecipes", "guides/provisioningReceipeList"},
    TopicRow{HelpTopic::provisioningShoppingList, "provisioningShoppingList", "guides/provisioningShoppingList"},
    TopicRow{HelpTopic::recipesCrew, "recipesCrew", "guides/receipesCrew"},
    TopicRow{HelpTopic::routes, "routes", "guides/routes"},
    TopicRow{HelpTopic::seaLightSoundSigns, "seaLightSoundSigns", "guides/seaLightSoundSigns"},
    TopicRow{HelpTopic::settingsMaps, "settingsMaps", "guides/settingsMaps"},
    TopicRow{HelpTopic::settingsMasterData, "settingsMasterData", "guides/settingsMasterData"},
    TopicRow{HelpTopic::settingsSailingCareer, "settingsSailingCareer", "guides/settingsSailingCareer"},
    TopicRow{HelpTopic::settingsUser, "settingsUser", "guides/settingsUserCrew"},
    TopicRow{HelpTopic::shipsCashCrew, "shipsCashCrew", "guides/shipsCashCrew"},
    TopicRow{HelpTopic::shipsCashSkipper, "shipsCashSkipper", "guides/shipsCashSkipper"},
    TopicRow{HelpTopic::shipsManagement, "shipsManagement", "guides/shipsManagement"},
    TopicRow{HelpTopic::shoppingListCrew, "shoppingListCrew", "guides/shoppingListCrew"},
    TopicRow{HelpTopic::support, "support", "help/support"},
    TopicRow{HelpTopic::weatherTides, "weatherTides", "guides/weatherTides"},
};

const TopicRow &rowOf(HelpTopic topic)
{
    for (const TopicRow &row : kTopics) {
        if (row.topic == topic) {
            return row;
        }
    }
    return kTopics.front();
}

} // namespace

QString helpTopicPath(HelpTopic topic)
{
    return QString::fromLatin1(rowOf(topic).path);
}

QString helpTopicText(HelpTopic topic)
{
    return QStringLiteral("HelpTopic.") + QString::fromLatin1(rowOf(topic).name);
}

// With English texts, login gives the documentation root followed by en/getting-started/login/;
// with German texts the en/ drops out. The root is joined without a separator, so it has to end in
// a slash.
QUrl helpTopicUrl(HelpTopic topic)
{
    const AppState &state = AppState::instance();
    // While no brand is set, the velmar documentation applies.
    const BrandConfig config = brandConfig(state.brand.value_or(AppBrand::velmar));
    const QString language = state.texts.language == AppLanguages::de ? QString() : QStringLiteral("en/");
    return QUrl(config.documentationBaseUrl + language + helpTopicPath(topic) + QStringLiteral("/"));
}

QCoro::Task<> openHelpTopic(HelpTopic topic, QPointer<QWidget> noticeContext)
{
    const QUrl url = helpTopicUrl(topic);
    bool opened = false;
    // Failure comes in two forms, a false result and an exception. Both leave a warning and opened
    // still false, so the one notice below covers both and the caller sees no exception from
    // opening.
    try {
        opened = openExternalLink(url.toString());
        if (!opened) {
            AppState::instance().logger().warning(QStringLiteral("HelpTopic: Seite konnte nicht geoeffnet werden: ")
                                                  + helpTopicUrl(topic).toString());
        }
    } catch (...) {
        AppState::instance().logger().warning(QStringLiteral("HelpTopic: ") + helpTopicUrl(topic).toString()
                                              + QStringLiteral(" – ") + errorText(std::current_exception()));
    }
    // The QPointer turns null when its widget is destroyed, so a screen that is already gone
    // leaves the log line but gets no notice.
    if (!opened && noticeContext) {
        // Without a browser the button would otherwise do nothing visible.
        SnackBar::show(noticeContext, AppState::instance().texts.helpPageCouldNotBeOpened, kHelpNoticeDuration);
    }
    co_return;
}

HelpButton::HelpButton(HelpTopic topic, std::optional<QColor> color, QWidget *parent)
    : QToolButton(parent)
    , m_topic(topic)
{
    setObjectName(QStringLiteral("helpButton"));
    setAutoRaise(true);
    // The 24 px radius in the style sheet is half of this size, which makes the hover and pressed
    // background a circle; change both together.
    setFixedSize(48, 48);
    setIconSize(QSize(28, 28));
    setIcon(materialIcon(u"help_outline", color.value_or(QColor(Qt::white)), 28));
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                                 "QToolButton:hover, QToolButton:pressed { background: rgba(255, 193, 7, 90); }"));
    retranslate();
    connect(this, &QToolButton::clicked, this, [this] {
        startDetached(openHelpTopic(m_topic, this));
    });
}

void HelpButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void HelpButton::retranslate()
{
    const QString label = AppState::instance().texts.help;
    setToolTip(label);
    setAccessibleName(label);
}

} // namespace velmar
