#include "map/navigation_data_panel.h"

#include <QPainter>

namespace velmar
{

std::optional<GeoPosition> navigationOwnPosition(const NavigationDataInputs &inputs)
{
    return inputs.lastFix ? inputs.lastFix : inputs.displayedPosition;
}

double crossTrackDistanceMeters(const GeoPosition &p, const GeoPosition &a, const GeoPosition &b)
{
    return projectOntoLeg(p, a, b).distanceMeters;
}

std::optional<int> activeLegIndex(const NavigationDataInputs &)
{
    return std::nullopt;
}

std::optional<PlannedRoutePoint> activeLegTarget(const NavigationDataInputs &)
{
    return std::nullopt;
}

std::optional<double> distanceToGoNm(const NavigationDataInputs &)
{
    return std::nullopt;
}

GeoPosition destinationPoint(const GeoPosition &start, double)
{
    return start;
}

std::optional<GeoPosition> cogProjectionEnd(const NavigationDataInputs &)
{
    return std::nullopt;
}

NavDataField navDataField(const QString &label, const QString &value, const QColor &color)
{
    return NavDataField{label, value, color};
}

NavigationDataPanel::NavigationDataPanel(const NavigationDataInputs &inputs, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setInputs(inputs);
}

void NavigationDataPanel::setInputs(const NavigationDataInputs &)
{
    update();
}

QSize NavigationDataPanel::naturalSize() const
{
    return {};
}

double NavigationDataPanel::scale() const
{
    return 1.0;
}

QSize NavigationDataPanel::sizeHint() const
{
    return naturalSize();
}

int NavigationDataPanel::heightForWidth(int) const
{
    return naturalSize().height();
}

void NavigationDataPanel::paintEvent(QPaintEvent *) {}

} // namespace velmar
