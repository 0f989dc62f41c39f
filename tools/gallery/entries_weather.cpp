// Gallery pictures of the weather source setting: the settings row scrolled to the weather card, and the
// page that chooses the source.
#include "app/settings/settings_screen.h"
#include "gallery.h"
#include "weather/weather_settings.h"

#include <QCoroTask>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// The settings row scrolled so that the weather card stands first, with the free source chosen.
VELMAR_GALLERY_ENTRY("settings-weather-card", [](QWidget *root) -> QWidget * {
    QCoro::waitFor(WeatherService::instance().setMode(WeatherMode::openMeteo));
    auto *screen = new SettingsScreen();
    showPage(root, screen);
    QTest::qWait(30);
    for (QWidget *card : screen->cards()) {
        if (qobject_cast<WeatherSettingsCard *>(card) != nullptr) {
            QScrollBar *row = screen->cardRow()->horizontalScrollBar();
            row->setValue(card->x() - SettingsScreen::kRowEndGap);
        }
    }
    return root;
});

VELMAR_GALLERY_ENTRY("weather-settings", [](QWidget *root) -> QWidget * {
    QCoro::waitFor(WeatherService::instance().setMode(WeatherMode::google));
    return showPage(root, new WeatherSourceSettings());
});

} // namespace
} // namespace velmar::gallery
