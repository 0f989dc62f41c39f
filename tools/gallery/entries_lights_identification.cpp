// Gallery pictures of the lights and sound-signal screens: the lights nearby in each of their states (loading,
// no position, could not load, empty, list), the light identification before a press, while the first press is
// held and with a result and matching lights, and the sound identification empty, partly and exactly matched.
#include "app/app_state.h"
#include "gallery.h"
#include "platform/settings/settings_store.h"
#include "reference/lights/nearby_lights_service.h"
#include "reference/lights/ui/light_character_identifier.h"
#include "reference/lights/ui/nearby_lights_screen.h"
#include "reference/seamarks/sound_signal_identifier.h"

#include <QTcpServer>
#include <QTest>

#include <optional>

namespace velmar::gallery
{
namespace
{

// Registers gallery pictures of the nearby-lights page, the light identifier and the sound
// identifier. Each entry calls one of three show functions, which builds the screen, shows it on
// the given root and waits for loading where the picture needs it. The two functions for lights
// first write the source addresses, the lights cache and the last position, so that these are in
// place when the screen is built. That state is shared and stays after a picture, so both
// functions set it anew on every call instead of relying on the order of the entries.
const GeoPosition kGalleryBoat{43.508, 16.437};

// A port that takes connections and never answers, so that a page stays loading; and one nobody listens on.
QString silentLightsUrl()
{
    // Created on the first call and kept for the whole run, so every call returns the same
    // address. showNearbyLights relies on this when it compares its address with this one.
    static QTcpServer *silent = [] {
        auto *server = new QTcpServer();
        (void)server->listen(QHostAddress::LocalHost);
        return server;
    }();
    return QStringLiteral("http://127.0.0.1:%1/").arg(silent->serverPort());
}

QString refusedLightsUrl()
{
    // Listening without naming a port lets the system pick a free one. The server must be set up
    // before `port` below, whose initialiser uses it.
    static QTcpServer *closed = [] {
        auto *server = new QTcpServer();
        (void)server->listen(QHostAddress::LocalHost);
        return server;
    }();
    static const quint16 port = [] {
        // The number has to be read before closing, because a closed server reports port 0.
        const quint16 taken = closed->serverPort();
        closed->close();
        return taken;
    }();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

// Points both light sources at one local address, so that they behave alike and no picture depends
// on the network.
void useLightsUrl(const QString &url)
{
    SettingsStore &preferences = AppState::instance().preferences();
    (void)preferences.setString(QStringLiteral("lights.ngaUrl"), url);
    (void)preferences.setString(QStringLiteral("lights.overpassUrl"), url);
}

LightSector gallerySector(const char *character, const char *colour, int group, double period, double range)
{
    LightSector made;
    made.character = QString::fromLatin1(character);
    made.colour = QString::fromLatin1(colour);
    made.group = group;
    made.periodSeconds = period;
    made.rangeNm = range;
    return made;
}

QList<NearbyLight> galleryLights()
{
    // Ordered by distance from kGalleryBoat: about 0.24, 0.41, 1.0, 2.0 and 4.8 nautical miles.
    // Between them they cover a missing name, a missing number, a light with two sectors and
    // letters outside ASCII.
    return {
        {QStringLiteral("Split Breakwater"),
         QStringLiteral("E3512"),
         {43.5040, 16.4380},
         QStringLiteral("lighthouse"),
         {gallerySector("Fl", "red", 1, 3, 6)}},
        {QString(),
         QString(),
         {43.5060, 16.4460},
         QStringLiteral("buoy_lateral"),
         {gallerySector("Fl", "green", 1, 4, 3)}},
        {QStringLiteral("Hrid Zenta"),
         QString(),
         {43.4990, 16.4560},
         QStringLiteral("beacon_cardinal"),
         {gallerySector("Q", "white", 3, 10, 5)}},
        {QStringLiteral("Rt Marjan"),
         QStringLiteral("E3508"),
         {43.5110, 16.3900},
         QStringLiteral("light_minor"),
         {gallerySector("Fl", "white", 3, 10, 15), gallerySector("Fl", "red", 1, 5, 11)}},
        {QStringLiteral("Otok Čiovo – Rt Čubrijan"),
         QStringLiteral("E3496.5"),
         {43.4930, 16.3290},
         QStringLiteral("lighthouse"),
         {gallerySector("Iso", "white", 1, 2, 8)}},
    };
}

// The lights nearby with the boat at `position` and the lights stored for it (none: nothing stored).
QWidget *
showNearbyLights(QWidget *root, GeoPosition position, std::optional<QList<NearbyLight>> stored, const QString &url)
{
    useLightsUrl(url);
    (void)AppState::instance().preferences().remove(NearbyLightsService::kCacheKey);
    // The cache has just been emptied, so `std::nullopt` leaves nothing stored, while an empty
    // list is written as a stored result without lights. The failed and the empty picture differ
    // only in this.
    if (stored) {
        NearbyLightsService::writeCache(*stored, position);
    }
    AppState::instance().lastPosition = position;
    auto *screen = new NearbyLightsScreen();
    showPage(root, screen);
    // At the silent address the page is meant to stay loading, and waiting would only use up the
    // timeout of qWaitFor. Elsewhere the result of the wait is ignored, so a page that is still
    // loading is shown as it is.
    if (url != silentLightsUrl()) {
        (void)QTest::qWaitFor([screen] {
            return !screen->isLoading();
        });
    }
    return root;
}

// A stopwatch the gallery moves by hand.
class GalleryPressClock : public PressClock
{
public:
    [[nodiscard]] bool isRunning() const override { return m_running; }

    void start() override { m_running = true; }

    // Clears the time as well, so that the next start counts from zero; start itself leaves `now`
    // alone.
    void reset() override
    {
        m_running = false;
        now = 0;
    }

    [[nodiscard]] qint64 elapsedMs() const override { return m_running ? now : 0; }

    // Milliseconds, moved forward directly by showLightIdentifier; they count only while the clock
    // runs.
    qint64 now = 0;

private:
    bool m_running = false;
};

enum class LightIdentification { fresh, firstPressHeld, result };

QWidget *showLightIdentifier(QWidget *root, LightIdentification state)
{
    useLightsUrl(refusedLightsUrl());
    // The source address refuses connections, so the lights to compare with have to come from this
    // cache.
    NearbyLightsService::writeCache(galleryLights(), kGalleryBoat);
    AppState::instance().lastPosition = kGalleryBoat;
    auto clock = std::make_unique<GalleryPressClock>();
    // Ownership of the clock moves into the screen on the next line. This plain pointer still
    // reaches it, but only as long as the screen keeps the clock.
    GalleryPressClock *hand = clock.get();
    auto *screen = new LightCharacterIdentifier(std::move(clock));
    showPage(root, screen);
    (void)QTest::qWaitFor([screen] {
        return screen->isCatalogLoaded() && !screen->nearby().isEmpty();
    });
    // No pressUp follows, so the picture shows the press still held, with the clock standing at 0.
    if (state == LightIdentification::firstPressHeld) {
        screen->pressDown();
    } else if (state == LightIdentification::result) {
        for (int round = 0; round < 3; ++round) {
            // Each round is three flashes of 500 ms, followed by 1500, 1500 and 5500 ms of
            // darkness. That makes 1500 + 8500 = 10000 ms, the group of 3 and period of 10 s of
            // the first sector of "Rt Marjan" in galleryLights. Three rounds repeat the period.
            for (const qint64 dark : {1500, 1500, 5500}) {
                screen->pressDown();
                hand->now += 500;
                screen->pressUp();
                hand->now += dark;
            }
        }
    }
    return root;
}

QWidget *showSoundIdentifier(QWidget *root, const QList<QChar> &blasts)
{
    auto *screen = new SoundSignalIdentifier();
    showPage(root, screen);
    (void)QTest::qWaitFor([screen] {
        return screen->isCatalogLoaded();
    });
    // Entered one by one in list order, once the catalogue is loaded; an empty list leaves the
    // screen untouched.
    for (const QChar blast : blasts) {
        screen->addBlast(blast);
    }
    return root;
}

VELMAR_GALLERY_ENTRY("lights-nearby-loading", [](QWidget *root) -> QWidget * {
    return showNearbyLights(root, kGalleryBoat, std::nullopt, silentLightsUrl());
});

VELMAR_GALLERY_ENTRY("lights-nearby-no-position", [](QWidget *root) -> QWidget * {
    return showNearbyLights(root, {0.0, 0.0}, std::nullopt, refusedLightsUrl());
});

VELMAR_GALLERY_ENTRY("lights-nearby-failed", [](QWidget *root) -> QWidget * {
    return showNearbyLights(root, kGalleryBoat, std::nullopt, refusedLightsUrl());
});

VELMAR_GALLERY_ENTRY("lights-nearby-empty", [](QWidget *root) -> QWidget * {
    return showNearbyLights(root, kGalleryBoat, QList<NearbyLight>(), refusedLightsUrl());
});

// The address refuses connections, so the list shown comes from the cache written beforehand.
VELMAR_GALLERY_ENTRY("lights-nearby-list", [](QWidget *root) -> QWidget * {
    return showNearbyLights(root, kGalleryBoat, galleryLights(), refusedLightsUrl());
});

VELMAR_GALLERY_ENTRY("light-identifier-start", [](QWidget *root) -> QWidget * {
    return showLightIdentifier(root, LightIdentification::fresh);
});

VELMAR_GALLERY_ENTRY("light-identifier-held", [](QWidget *root) -> QWidget * {
    return showLightIdentifier(root, LightIdentification::firstPressHeld);
});

VELMAR_GALLERY_ENTRY("light-identifier-result", [](QWidget *root) -> QWidget * {
    return showLightIdentifier(root, LightIdentification::result);
});

VELMAR_GALLERY_ENTRY("sound-identifier-empty", [](QWidget *root) -> QWidget * {
    return showSoundIdentifier(root, {});
});

VELMAR_GALLERY_ENTRY("sound-identifier-partial", [](QWidget *root) -> QWidget * {
    return showSoundIdentifier(root, {QLatin1Char('L'), QLatin1Char('S')});
});

VELMAR_GALLERY_ENTRY("sound-identifier-exact", [](QWidget *root) -> QWidget * {
    return showSoundIdentifier(root, {QLatin1Char('S'), QLatin1Char('S'), QLatin1Char('L')});
});

} // namespace
} // namespace velmar::gallery
