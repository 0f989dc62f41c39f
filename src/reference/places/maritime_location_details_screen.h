#pragma once

#include "cruises/cruises_data.h"
#include "cruises/pictures_data.h"
#include "reference/places/maritime_location_data.h"
#include "routes/planned_route.h"
#include "weather/weather_data.h"

#include <QCoroTask>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class AttributeChipSelector;
class DetailCard;
class PicturePager;
class ProtectionRingSelector;

// Where the details page gets what it shows beyond the harbour record. Every empty member uses the
// application's own: the anchorage guide for the refresh, the stored pictures, the weather service with a
// radius of 3,000 m, the picture upload into the harbour's folder, the guide's picture over HTTP(S).
struct MaritimeLocationDetailsSources {
    std::function<QCoro::Task<QList<MaritimeLocationData>>(int distanceMeters, GeoPosition position)> navilySearch;
    std::function<QCoro::Task<PicturesLoad>(QPointer<QWidget> context, QString storageId)> loadPictures;
    std::function<QCoro::Task<WeatherData>(GeoPosition position)> fetchWeather;
    std::function<QCoro::Task<QList<PicturesData>>(QPointer<QWidget> context, QString storageId)> uploadPictures;
    std::function<QCoro::Task<QImage>(QUrl url)> loadNavilyPicture;
};

// The details page of one harbour or anchorage of a cruise: its name, the guide's link and picture, the
// crew's pictures (more can be added), position and bearing from the boat, the wind directions it is
// protected from, its anchor ground, what the dinghy reaches and the coming hours' weather. The three
// selections are saved with the check mark; a failed save keeps the page open and says so. The back button
// leaves without saving.
class MaritimeLocationDetailsScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kNavilyRefreshMeters = 50;
    static constexpr double kWeatherRadiusMeters = 3000.0;

    MaritimeLocationDetailsScreen(CruisesData cruise,
                                  MaritimeLocationData location,
                                  MaritimeLocationDetailsSources sources = {},
                                  QWidget *parent = nullptr);

    // The record as the page holds it: the refreshed guide fields, the pictures' ids, after a save the lists.
    [[nodiscard]] const MaritimeLocationData &location() const { return m_location; }

    [[nodiscard]] const QList<PicturesData> &pictures() const { return m_pictures; }

    [[nodiscard]] bool weatherLoading() const { return m_weatherLoading; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *uploadButton() const { return m_upload; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] ProtectionRingSelector *protectionSelector() const { return m_protection; }

    [[nodiscard]] AttributeChipSelector *groundSelector() const { return m_ground; }

    [[nodiscard]] AttributeChipSelector *dinghySelector() const { return m_dinghy; }

    // The cards as the last build made them; null while a card is not shown.
    [[nodiscard]] QWidget *navilyCard() const { return m_navilyCard; }

    [[nodiscard]] QWidget *picturesCard() const { return m_picturesCard; }

    [[nodiscard]] QWidget *weatherCard() const { return m_weatherCard; }

    [[nodiscard]] QLabel *bearingLabel() const { return m_bearing; }

    [[nodiscard]] PicturePager *picturePager() const { return m_pager; }

    // The three loads of the opening (side by side), each rebuilding the page when it ends.
    QCoro::Task<> refreshNavily();
    QCoro::Task<> placePicturesLoad();
    QCoro::Task<> fetchWeather();

    // The app bar's two actions.
    QCoro::Task<> uploadPictures();
    QCoro::Task<> save();

    // The full-screen gallery at `index`; the pictures are read again when it closes.
    QCoro::Task<> openGallery(int index);

    // The bearing from `from` to `to` in degrees with two decimals; "—" without a known position of the boat
    // (exactly 0, 0).
    [[nodiscard]] static QString bearingText(const GeoPosition &from, const GeoPosition &to);

Q_SIGNALS:
    // A load of the opening or after an upload has ended and the page shows its result.
    void navilyRefreshed();
    void picturesLoaded();
    void weatherLoaded();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void rebuildNavily();
    void rebuildPictures();
    void rebuildPosition();
    void rebuildWeather();
    void restyle();
    void refitCards();
    [[nodiscard]] bool shown() const;
    void closeScreen(bool saved);

    CruisesData m_cruise;
    MaritimeLocationData m_location;
    MaritimeLocationDetailsSources m_sources;
    QList<PicturesData> m_pictures;
    WeatherData m_weather;
    QImage m_navilyPicture;
    QString m_navilyPictureShownFor;
    bool m_weatherLoading = false;
    bool m_saving = false;
    bool m_galleryOpen = false;
    bool m_started = false;
    bool m_closing = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar = nullptr;
    QToolButton *m_upload = nullptr;
    QToolButton *m_save = nullptr;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_name = nullptr;
    DetailCard *m_nameCard = nullptr;
    QVBoxLayout *m_navilySlot = nullptr;
    QVBoxLayout *m_picturesSlot = nullptr;
    QVBoxLayout *m_weatherSlot = nullptr;
    QWidget *m_navilyCard = nullptr;
    QWidget *m_picturesCard = nullptr;
    QWidget *m_weatherCard = nullptr;
    PicturePager *m_pager = nullptr;
    QLabel *m_positionHeading = nullptr;
    QLabel *m_bearingCaption = nullptr;
    QLabel *m_bearing = nullptr;
    QLabel *m_bearingIcon = nullptr;
    QLabel *m_latitudeIcon = nullptr;
    QLabel *m_longitudeIcon = nullptr;
    QLabel *m_latitudeCaption = nullptr;
    QLabel *m_latitude = nullptr;
    QLabel *m_longitudeCaption = nullptr;
    QLabel *m_longitude = nullptr;
    QLabel *m_protectionHeading = nullptr;
    QLabel *m_groundHeading = nullptr;
    QLabel *m_dinghyHeading = nullptr;
    QList<QPointer<DetailCard>> m_fixedCards;
    ProtectionRingSelector *m_protection = nullptr;
    AttributeChipSelector *m_ground = nullptr;
    AttributeChipSelector *m_dinghy = nullptr;
};

// Opens the details page of the harbour a planned waypoint was made from, over `context`, for `cruise`;
// nothing without a linked harbour or when it cannot be loaded. Completes when the page has closed.
QCoro::Task<> openMaritimeLocationDetails(QPointer<QWidget> context, CruisesData cruise, PlannedRoutePoint waypoint);
// The same for a harbour at hand (a marker of the anchorage layer).
QCoro::Task<> openMaritimeLocation(QPointer<QWidget> context, CruisesData cruise, MaritimeLocationData location);

// Joins the details page into the routing map (its anchorage markers and linked waypoints) and the navigation
// map's and the cruise map's planned-route flags; done once at start-up.
void joinMaritimeLocationDetails();

} // namespace velmar
