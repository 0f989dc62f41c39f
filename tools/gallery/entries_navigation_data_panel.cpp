// Gallery picture of the navigation data panel on its own: course and speed only, with an active route,
// with the statistics of a running recording, before the first fix, and squeezed into a narrow width.
#include "app/app_state.h"
#include "gallery.h"
#include "map/navigation_data_panel.h"

#include <QVBoxLayout>

namespace velmar::gallery
{
namespace
{

PlannedRoute navDataGalleryRoute()
{
    PlannedRoute route;
    route.id = QStringLiteral("gallery-route");
    route.name = QStringLiteral("Harbour to the outer bay");
    const GeoPosition positions[] = {{43.5081, 16.4402}, {43.4700, 16.3900}, {43.4200, 16.2500}};
    int index = 0;
    for (const GeoPosition &position : positions) {
        PlannedRoutePoint point;
        point.id = QStringLiteral("gallery-wp-%1").arg(index);
        point.sequenceIndex = index;
        point.position = position;
        route.points.append(point);
        ++index;
    }
    return route;
}

NavigationDataInputs navDataGalleryBoat()
{
    NavigationDataInputs inputs;
    inputs.lastFix = GeoPosition{43.4900, 16.4100};
    inputs.displayedPosition = inputs.lastFix;
    inputs.speedMs = 3.1;
    inputs.lastHeading = 236.4;
    inputs.displayedHeading = 236.4;
    return inputs;
}

QWidget *navDataGalleryPage()
{
    const AppColors &colors = AppState::instance().colors;
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("navDataGalleryPage"));
    page->setStyleSheet(QStringLiteral("QWidget#navDataGalleryPage { background: %1; }").arg(colors.background.name()));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(16);

    const NavigationDataInputs boat = navDataGalleryBoat();
    layout->addWidget(new NavigationDataPanel(boat));

    NavigationDataInputs onRoute = boat;
    onRoute.activePlannedRoute = navDataGalleryRoute();
    layout->addWidget(new NavigationDataPanel(onRoute));

    NavigationDataInputs recording = onRoute;
    recording.recordingStatistics = RecordingStatistics{18.4, 5.2, 7.9, 3.55};
    layout->addWidget(new NavigationDataPanel(recording));

    NavigationDataInputs beforeFix;
    beforeFix.activePlannedRoute = navDataGalleryRoute();
    layout->addWidget(new NavigationDataPanel(beforeFix));

    // The panel keeps its proportions in a narrow space and shrinks as a whole.
    auto *narrow = new NavigationDataPanel(recording);
    narrow->setFixedWidth(300);
    layout->addWidget(narrow, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

} // namespace

VELMAR_GALLERY_ENTRY("navigation-data-panel", [](QWidget *root) -> QWidget * {
    return showPage(root, navDataGalleryPage());
});

} // namespace velmar::gallery
