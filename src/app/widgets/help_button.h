#pragma once

#include <QCoroTask>

#include <QColor>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QUrl>

#include <optional>

namespace velmar
{

// The pages of the online user documentation, one per screen or feature.
enum class HelpTopic {
    login,
    passwordChange,
    registration,
    aisShipTraffic,
    chat,
    cruisesData,
    cruisesMapCrew,
    diary,
    gui,
    kiModel,
    logbook,
    navigation,
    packingListCrew,
    packingListSkipper,
    pictures,
    planning,
    provisioningRecipes,
    provisioningShoppingList,
    recipesCrew,
    routes,
    seaLightSoundSigns,
    settingsMaps,
    settingsMasterData,
    settingsSailingCareer,
    settingsUser,
    shipsCashCrew,
    shipsCashSkipper,
    shipsManagement,
    shoppingListCrew,
    support,
    weatherTides,
};

// The topic's path below the documentation root ("getting-started/login").
[[nodiscard]] QString helpTopicPath(HelpTopic topic);
// "HelpTopic." followed by the value's name.
[[nodiscard]] QString helpTopicText(HelpTopic topic);

// The documentation root of the brand, then "en/" unless the texts are German, the topic's path and "/".
[[nodiscard]] QUrl helpTopicUrl(HelpTopic topic);

// Opens the topic's page in the browser. A page that cannot be opened leaves a warning line and, while
// `noticeContext` exists, a notice over its window that says so.
QCoro::Task<> openHelpTopic(HelpTopic topic, QPointer<QWidget> noticeContext = {});

// The help icon of a screen (an app-bar action): opens the topic's page, or says that it could not.
class HelpButton : public QToolButton
{
    Q_OBJECT

public:
    explicit HelpButton(HelpTopic topic, std::optional<QColor> color = std::nullopt, QWidget *parent = nullptr);

    [[nodiscard]] HelpTopic topic() const { return m_topic; }

    // Re-reads the tooltip text; runs on every language change.
    void retranslate();

protected:
    void changeEvent(QEvent *event) override;

private:
    HelpTopic m_topic;
};

} // namespace velmar
