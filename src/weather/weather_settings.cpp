/*
 * Shows the stored weather source on a settings card and lets the user change it on a page of its
 * own. Both take the mode from WeatherService when built and keep a copy. A choice on the page
 * changes only the page's copy until store() writes it, and the card follows when reread() is
 * called. Choices travel through the shared base classes as integer keys, which are the
 * WeatherMode values cast to int.
 */
#include "weather/weather_settings.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/widgets/help_button.h"
#include "platform/ui/icon_font.h"

#include <QIcon>
#include <QPushButton>

namespace velmar
{
namespace
{

constexpr int kWeatherSaveIconSize = 30;
// The modes the page offers; one left out here cannot be chosen there.
const QList<WeatherMode> kWeatherModes{WeatherMode::off, WeatherMode::openMeteo, WeatherMode::google};

} // namespace

WeatherSettingsCard::WeatherSettingsCard(QWidget *parent)
    : SourceSettingsCard(AppState::instance().texts.weatherMarkers,
                         QStringLiteral("weather"),
                         QStringLiteral("weatherCardConfigure"),
                         QStringLiteral("weatherPartlyCloudy"),
                         parent)
    , m_mode(WeatherService::instance().mode())
{
    // Needs m_mode, which the initialiser list has already read, because retranslate ends by
    // showing the mode's label.
    retranslate();
    restyle();
}

QWidget *WeatherSettingsCard::createPage()
{
    // Created without a parent, so the caller has to take ownership.
    return new WeatherSourceSettings();
}

void WeatherSettingsCard::reread()
{
    // The card's copy is refreshed only here, so a mode saved elsewhere is not shown before this
    // call.
    m_mode = WeatherService::instance().mode();
    showMode();
}

void WeatherSettingsCard::showMode()
{
    showSource(AppState::instance().texts.weatherSource, weatherModeLabel(m_mode));
}

void WeatherSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.weatherMarkers);
    introLabel()->setText(texts.shows3x3GridWeatherData);
    openButton()->setText(texts.configureWeatherSource);
    // The mode's label depends on the language too, so it is written again with the other texts.
    showMode();
}

WeatherSourceSettings::WeatherSourceSettings(QWidget *parent)
    : SourceSettingsPage(QStringLiteral("weatherSourceSettings"),
                         QStringLiteral("weather"),
                         QStringLiteral("WeatherSourceSettings"),
                         HelpTopic::weatherTides,
                         sourceChoices(kWeatherModes, weatherModeName),
                         parent)
    , m_mode(WeatherService::instance().mode())
{
    // Marks the stored mode as the checked choice before the user sees the page; nothing is
    // written.
    setMode(m_mode);
    retranslate();
    restyle();
}

void WeatherSourceSettings::setMode(WeatherMode mode)
{
    m_mode = mode;
    // off, openMeteo and google have the keys 0, 1 and 2, so reordering the enum changes the keys
    // but not the stored names.
    checkChoice(static_cast<int>(mode));
}

void WeatherSourceSettings::choose(int key)
{
    // The cast checks nothing: `key` must be one of the mode values given to the base class.
    setMode(static_cast<WeatherMode>(key));
}

QCoro::Task<> WeatherSourceSettings::store()
{
    // A failed write raises through this wait to whoever awaits store().
    co_await WeatherService::instance().setMode(m_mode);
}

QString WeatherSourceSettings::savedNotice() const
{
    return AppState::instance().texts.weatherSettingsSaved;
}

void WeatherSourceSettings::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    // Turns each key back into its mode, so the labels follow the current language.
    showTexts(texts.weatherMarkers, texts.weatherSource, [](int key) {
        return weatherModeLabel(static_cast<WeatherMode>(key));
    });
}

void WeatherSourceSettings::restyle()
{
    // White on the bar, amber while the pointer is on it or it is pressed.
    QIcon saveIcon;
    const QColor amber = swatches::amber().primary;
    saveIcon.addPixmap(materialIconPixmap(u"check_circle_outline", Qt::white, kWeatherSaveIconSize), QIcon::Normal);
    // Qt picks Active while the pointer is over an enabled widget; Selected gets the same amber
    // picture.
    saveIcon.addPixmap(materialIconPixmap(u"check_circle_outline", amber, kWeatherSaveIconSize), QIcon::Active);
    saveIcon.addPixmap(materialIconPixmap(u"check_circle_outline", amber, kWeatherSaveIconSize), QIcon::Selected);
    styleParts(saveIcon, 40);
    update();
}

} // namespace velmar
