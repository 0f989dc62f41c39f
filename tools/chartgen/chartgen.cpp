// Generates the synthetic test chart: a small coastal area with land, an island, depth areas, depth
// contours, soundings, lateral buoys and lights, cut into gzip-compressed vector tiles of zooms 12 to 16
// and stored as an MBTiles file.
//
//   velmar_chartgen OUTPUT.mbtiles     writes the chart (replacing OUTPUT)
//   velmar_chartgen --check FILE       exits 0 when FILE holds exactly the tiles and metadata made now
//
// Everything is computed from fixed numbers, so each run gives the same tiles byte for byte.

#include <protozero/pbf_writer.hpp>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace
{

// ---- The area, in metres east and north of its south-west corner -------------------------------------

constexpr double kOriginLatitude = 42.300;
constexpr double kOriginLongitude = -71.005;
constexpr double kWidth = 6000.0;
constexpr double kHeight = 5000.0;
// Used for latitude as it stands; for longitude it is first reduced by the cosine of the origin's
// latitude.
constexpr double kMetresPerDegree = 111320.0;
constexpr int kMinZoom = 12;
constexpr int kMaxZoom = 16;
// Units across one tile. A tile is 256 world pixels wide, so one pixel is 16 units.
constexpr int kExtent = 4096;
// How far features reach beyond a tile's edge, in tile units (a label near the edge shows on both tiles).
constexpr int kLineBuffer = 64;
// 256 units are 16 pixels, against 4 for lines and areas. Points are kept or dropped whole by this
// limit, whereas lines and areas are cut at theirs.
constexpr int kPointBuffer = 256;

// x grows to the east and y to the north, so y runs against the y of Pixel, which grows to the
// south.
struct Metres {
    double x;
    double y;
};

// The depth is 0 up to landRadius and reaches 5 m at shoalRadius; depthAt() continues the same
// slope beyond it.
struct Island {
    Metres centre;
    double landRadius;
    double shoalRadius;
};

constexpr Island kIsland{{4300.0, 3000.0}, 260.0, 520.0};

// The mainland coast: land lies west of it.
double coastX(double y)
{
    // The two waves add up to 310 m at most, so the coast stays between x = 1190 and x = 1810.
    return 1500.0 + 220.0 * std::sin(y / 650.0) + 90.0 * std::sin(y / 230.0 + 1.0);
}

// Depth of the mainland shelf by the distance from the coast: the depth area bounds lie at these distances.
struct Shelf {
    double distance;
    double depth;
};

// Distance and depth must both rise from row to row: depthAt() takes the first row that is far
// enough out and divides by the difference from the row before.
constexpr Shelf kShelf[] = {{0.0, 0.0}, {250.0, 2.0}, {600.0, 5.0}, {1200.0, 10.0}, {2300.0, 20.0}, {4600.0, 50.0}};

// Finds the distance at which a depth of the table lies. Only depths taken from kShelf itself are
// looked up, which is why the exact comparison works; any other depth gives the last distance.
double shelfDistance(double depth)
{
    for (const Shelf &step : kShelf) {
        if (step.depth == depth) {
            return step.distance;
        }
    }
    return kShelf[std::size(kShelf) - 1].distance;
}

// The depth is the shallower of two slopes, the mainland shelf and the island's shoal, and 0 on
// land.
double depthAt(const Metres &point)
{
    // Measured straight east along x, not at right angles to the coast, just as coastLine() shifts
    // the coast by an offset. Depths and drawn contours therefore agree. West of the coast it is
    // negative and the shelf depth stays 0.
    const double distance = point.x - coastX(point.y);
    double shelf = 0.0;
    if (distance >= kShelf[std::size(kShelf) - 1].distance) {
        shelf = kShelf[std::size(kShelf) - 1].depth;
    } else if (distance > 0.0) {
        for (std::size_t i = 1; i < std::size(kShelf); ++i) {
            if (distance <= kShelf[i].distance) {
                // At 425 m, half way between 250 and 600, t is 0.5 and the depth is 2 + 0.5 * 3 =
                // 3.5 m.
                const double t = (distance - kShelf[i - 1].distance) / (kShelf[i].distance - kShelf[i - 1].distance);
                shelf = kShelf[i - 1].depth + t * (kShelf[i].depth - kShelf[i - 1].depth);
                break;
            }
        }
    }
    // Uses the plain radius, without the unevenness that circle() gives the drawn outline.
    const double r = std::hypot(point.x - kIsland.centre.x, point.y - kIsland.centre.y);
    const double island =
        r <= kIsland.landRadius ? 0.0 : 5.0 * (r - kIsland.landRadius) / (kIsland.shoalRadius - kIsland.landRadius);
    // The shoal rises out of the shelf, so near the island its depth wins. At 390 m from the
    // centre it is 2.5 m, and far away the shelf is the shallower one.
    return std::min(shelf, island);
}

// ---- Features ----------------------------------------------------------------------------------------

using Value = std::variant<double, std::string, std::uint64_t>;
using Ring = std::vector<Metres>;

enum class Kind { Point, Line, Polygon };

// One chart object before it is cut into tiles. encodeTile() uses its address as a key, so the
// vector that holds the features must not change while tiles are made.
struct Feature {
    std::string layer;
    Kind kind = Kind::Point;
    // Points: every entry one point; lines: each a line; polygons: first the outer ring, then holes.
    std::vector<Ring> parts;
    // Kept as a list, because the order of the properties decides the order of the keys and values
    // in the tile.
    std::vector<std::pair<std::string, Value>> properties;
};

// The coast moved east by an offset, as 101 points from south to north or the other way. The
// reversed form lets two such lines be joined into one ring.
Ring coastLine(double offset, bool northward)
{
    Ring line;
    for (double y = 0.0; y <= kHeight + 0.1; y += 50.0) {
        // No line may pass the eastern edge of the area. The largest offset in use, 2300 m, ends
        // at x = 4110 at most.
        line.push_back({std::min(kWidth, coastX(y) + offset), y});
    }
    if (!northward) {
        std::reverse(line.begin(), line.end());
    }
    return line;
}

// An uneven circle of 72 points, one every 5 degrees. Lines need the first point repeated at the
// end to look closed; polygon rings must leave it out, as their encoding closes them.
Ring circle(const Metres &centre, double radius, bool closeWithFirst)
{
    Ring ring;
    constexpr int kSteps = 72;
    for (int i = 0; i < kSteps; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / kSteps;
        // A little unevenness keeps the island from looking drawn with compasses.
        const double wobble = 1.0 + 0.08 * std::sin(3.0 * angle) + 0.04 * std::cos(5.0 * angle);
        // The unevenness scales with the radius, so the outlines of the land and the shoal have
        // the same shape and cannot cross.
        ring.push_back({centre.x + radius * wobble * std::cos(angle), centre.y + radius * wobble * std::sin(angle)});
    }
    if (closeWithFirst) {
        ring.push_back(ring.front());
    }
    return ring;
}

// The order here is part of the result: it sets the feature ids and the order of the layers and
// their tables, so moving an entry changes the tiles and makes --check fail on an existing chart.
std::vector<Feature> makeFeatures()
{
    std::vector<Feature> features;

    // Land: the mainland west of the coast and the island.
    {
        // North along the coast, then over the north-west and south-west corners; the way back to
        // the start is implied.
        Ring land = coastLine(0.0, true);
        land.push_back({0.0, kHeight});
        land.push_back({0.0, 0.0});
        features.push_back({"LNDARE", Kind::Polygon, {land}, {{"OBJNAM", std::string("Mainland")}}});
        features.push_back({"LNDARE",
                            Kind::Polygon,
                            {circle(kIsland.centre, kIsland.landRadius, false)},
                            {{"OBJNAM", std::string("Tern Island")}}});
    }

    // Depth areas between the shelf's depth steps; the last one reaches the area's eastern edge.
    for (std::size_t i = 1; i < std::size(kShelf); ++i) {
        const double shallow = kShelf[i - 1].depth;
        const double deep = kShelf[i].depth;
        // North along the shallow bound, then back south along the deep one. For i = 1 this is the
        // strip from the coast to 250 m out, with depths from 0 to 2 m.
        Ring area = coastLine(shelfDistance(shallow), true);
        if (i + 1 == std::size(kShelf)) {
            // The deepest area has no outer contour and closes over the north-east and south-east
            // corners instead.
            area.push_back({kWidth, kHeight});
            area.push_back({kWidth, 0.0});
        } else {
            const Ring outer = coastLine(shelfDistance(deep), false);
            area.insert(area.end(), outer.begin(), outer.end());
        }
        features.push_back({"DEPARE", Kind::Polygon, {area}, {{"DRVAL1", shallow}, {"DRVAL2", deep}}});
    }
    // The island's shoal, over the deep water around it.
    features.push_back(
        {"DEPARE",
         Kind::Polygon,
         {circle(kIsland.centre, kIsland.shoalRadius, false), circle(kIsland.centre, kIsland.landRadius, false)},
         {{"DRVAL1", 0.0}, {"DRVAL2", 5.0}}});

    // Coastlines.
    features.push_back({"COALNE", Kind::Line, {coastLine(0.0, true)}, {}});
    features.push_back({"COALNE", Kind::Line, {circle(kIsland.centre, kIsland.landRadius, true)}, {}});

    // Depth contours on the depth area bounds.
    for (std::size_t i = 1; i + 1 < std::size(kShelf); ++i) {
        // The first row is left out because it is the coastline, and the last because its area
        // ends at the chart's edge.
        features.push_back(
            {"DEPCNT", Kind::Line, {coastLine(kShelf[i].distance, true)}, {{"VALDCO", kShelf[i].depth}}});
    }
    // The same radius and shape as the outer ring of the shoal, whose edge is 5 m deep.
    features.push_back({"DEPCNT", Kind::Line, {circle(kIsland.centre, kIsland.shoalRadius, true)}, {{"VALDCO", 5.0}}});

    // Soundings about every 100 m over the water, in whole metres, each moved a little off the grid. Their
    // SCAMIN (smallest scale shown) thins them out when zoomed out: every third row and column from 1:45,000,
    // every second from 1:22,000, the rest from 1:12,000.
    for (int row = 0; 50.0 + row * 100.0 < kHeight; ++row) {
        for (int column = 0; 50.0 + column * 100.0 < kWidth; ++column) {
            // The shift of up to 22 m each way depends on row and column alone, so it looks
            // irregular but is the same on every run.
            const Metres point{50.0 + column * 100.0 + 22.0 * std::sin(column * 12.9898 + row * 78.233),
                               50.0 + row * 100.0 + 22.0 * std::sin(column * 39.3468 + row * 11.135)};
            // Varies the depth by up to 0.45 m, so that neighbouring soundings do not follow the
            // smooth slope exactly.
            const double ripple = 0.45 * std::sin(point.x * 0.013 + point.y * 0.007) * std::cos(point.y * 0.011);
            const double depth = std::round(depthAt(point) + ripple);
            // Drops land and water under 1 m. The unrounded depth is tested too, because the
            // ripple can lift 0.9 m to 1.3 m, which would round to a valid 1.
            if (depthAt(point) < 1.0 || depth < 1.0) {
                continue;
            }
            // The test for every third comes first, so row 0, column 0, which passes both, gets
            // 45000. Row 2, column 4 gets 22000 and row 3, column 4 gets 12000.
            const double scaleMinimum = row % 3 == 0 && column % 3 == 0   ? 45000.0
                                        : row % 2 == 0 && column % 2 == 0 ? 22000.0
                                                                          : 12000.0;
            features.push_back({"SOUNDG", Kind::Point, {{point}}, {{"DEPTH", depth}, {"SCAMIN", scaleMinimum}}});
        }
    }

    // A buoyed channel towards the coast: red to starboard coming in, green to port.
    for (int i = 0; i < 4; ++i) {
        const double y = 2300.0;
        // Four pairs of buoys, 450, 850, 1250 and 1650 m off the coast.
        const double x = coastX(y) + 450.0 + i * 400.0;
        // Coming in means heading west here, so starboard is the north side, the larger y. These
        // get the even numbers 2 to 8.
        features.push_back(
            {"BOYLAT",
             Kind::Point,
             {{{x, y + 90.0}}},
             {{"CATLAM", std::uint64_t{2}}, {"COLOUR", std::string("3")}, {"OBJNAM", std::to_string(2 * i + 2)}}});
        // The port side, 180 m south of its partner, with the odd numbers 1 to 7.
        features.push_back(
            {"BOYLAT",
             Kind::Point,
             {{{x, y - 90.0}}},
             {{"CATLAM", std::uint64_t{1}}, {"COLOUR", std::string("4")}, {"OBJNAM", std::to_string(2 * i + 1)}}});
    }

    // Lights: on the island and on the mainland point.
    features.push_back({"LIGHTS",
                        Kind::Point,
                        {{kIsland.centre}},
                        {{"COLOUR", std::string("1")},
                         {"LITCHR", std::uint64_t{2}},
                         {"SIGPER", 4.0},
                         {"OBJNAM", std::string("Tern Island Light")}}});
    // Takes x from coastX(), so the light stays on the coastline if the shape of the coast is
    // changed.
    features.push_back({"LIGHTS",
                        Kind::Point,
                        {{{coastX(1000.0), 1000.0}}},
                        {{"COLOUR", std::string("3")},
                         {"LITCHR", std::uint64_t{2}},
                         {"SIGPER", 6.0},
                         {"OBJNAM", std::string("South Point Light")}}});
    return features;
}

// ---- Projection and clipping -------------------------------------------------------------------------

struct Pixel {
    double x;
    double y;
};

double latitudeOf(double y)
{
    return kOriginLatitude + y / kMetresPerDegree;
}

// Uses the cosine at the origin's latitude for the whole area, so x alone decides the longitude
// and a north-south line stays one. The 6000 m of width are about 0.073 degrees.
double longitudeOf(double x)
{
    return kOriginLongitude + x / (kMetresPerDegree * std::cos(kOriginLatitude * std::numbers::pi / 180.0));
}

// World pixel (256-pixel tiles) of a point at `zoom`.
Pixel worldPixel(const Metres &point, int zoom)
{
    // The width of the world in pixels, which doubles with each zoom: 1048576 at zoom 12.
    const double size = 256.0 * std::exp2(zoom);
    const double sinLat = std::sin(latitudeOf(point.y) * std::numbers::pi / 180.0);
    // Web Mercator: both results run from 0 to size, with x counted from 180 degrees west and y
    // from the northern edge, so y grows to the south. The equator is at half the size.
    return {(longitudeOf(point.x) + 180.0) / 360.0 * size,
            (0.5 - std::log((1.0 + sinLat) / (1.0 - sinLat)) / (4.0 * std::numbers::pi)) * size};
}

struct Box {
    double minX, minY, maxX, maxY;
};

using Path = std::vector<Pixel>;

// Sutherland–Hodgman against each edge of the box; keeps the ring's orientation.
Path clipRing(const Path &ring, const Box &box)
{
    Path output = ring;
    // Cuts the current ring at one edge of the box and leaves the result in output, where the next
    // edge picks it up.
    const auto clipEdge = [&](auto inside, auto intersect) {
        Path input;
        input.swap(output);
        // An earlier edge may have removed the whole ring, and back() must not be called on an
        // empty one.
        if (input.empty()) {
            return;
        }
        // Starting from the last point also covers the segment that closes the ring.
        Pixel previous = input.back();
        for (const Pixel &current : input) {
            // The crossing goes in before the point when the ring enters, and alone when it
            // leaves. Swapping the two would twist the outline.
            if (inside(current)) {
                if (!inside(previous)) {
                    output.push_back(intersect(previous, current));
                }
                output.push_back(current);
            } else if (inside(previous)) {
                output.push_back(intersect(previous, current));
            }
            previous = current;
        }
    };
    const auto atX = [](const Pixel &a, const Pixel &b, double x) {
        // Called only for two points on different sides of the edge, so b.x and a.x differ and the
        // division is valid. The same holds for y in atY.
        return Pixel{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)};
    };
    const auto atY = [](const Pixel &a, const Pixel &b, double y) {
        return Pixel{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y};
    };
    clipEdge(
        [&](const Pixel &p) {
            return p.x >= box.minX;
        },
        [&](const Pixel &a, const Pixel &b) {
            return atX(a, b, box.minX);
        });
    clipEdge(
        [&](const Pixel &p) {
            return p.x <= box.maxX;
        },
        [&](const Pixel &a, const Pixel &b) {
            return atX(a, b, box.maxX);
        });
    clipEdge(
        [&](const Pixel &p) {
            return p.y >= box.minY;
        },
        [&](const Pixel &a, const Pixel &b) {
            return atY(a, b, box.minY);
        });
    clipEdge(
        [&](const Pixel &p) {
            return p.y <= box.maxY;
        },
        [&](const Pixel &a, const Pixel &b) {
            return atY(a, b, box.maxY);
        });
    // A ring that the box cuts into several pieces stays a single ring, joined along the edge of
    // the box. That edge lies 64 units outside the tile, so the joins fall outside it as well.
    return output;
}

// Liang–Barsky on each segment; runs of visible segments become the returned lines.
std::vector<Path> clipLine(const Path &line, const Box &box)
{
    std::vector<Path> lines;
    // The run being collected. It carries on over several segments as long as the line stays
    // inside the box.
    Path current;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const Pixel a = line[i - 1];
        const Pixel b = line[i];
        // The visible share of the segment, from 0 at a to 1 at b; each edge can only narrow it.
        double t0 = 0.0;
        double t1 = 1.0;
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        bool visible = true;
        // p is the movement towards the outside of an edge and q the room left before it. With p =
        // 0 the segment runs along the edge and is visible only if it starts inside. A negative p
        // means entering, which raises t0, and a positive one leaving, which lowers t1.
        const auto edge = [&](double p, double q) {
            if (p == 0.0) {
                visible = visible && q >= 0.0;
                return;
            }
            const double r = q / p;
            if (p < 0.0) {
                t0 = std::max(t0, r);
            } else {
                t1 = std::min(t1, r);
            }
        };
        // From x = -100 to x = 100 with minX = -64, p is -200 and q is -36, so t0 becomes 0.18 and
        // the visible part starts at -100 + 36 = -64.
        edge(-dx, a.x - box.minX);
        edge(dx, box.maxX - a.x);
        edge(-dy, a.y - box.minY);
        edge(dy, box.maxY - a.y);
        // A segment outside the box ends the run before it.
        if (!visible || t0 > t1) {
            if (current.size() >= 2) {
                lines.push_back(current);
            }
            current.clear();
            continue;
        }
        const Pixel from{a.x + t0 * dx, a.y + t0 * dy};
        const Pixel to{a.x + t1 * dx, a.y + t1 * dy};
        // Within a run the start of a segment is the end of the last one, which is already stored.
        if (current.empty()) {
            current.push_back(from);
        }
        current.push_back(to);
        // The line leaves the box within this segment, so a later return has to start a new line
        // instead of being joined across the gap.
        if (t1 < 1.0) {
            lines.push_back(current);
            current.clear();
        }
    }
    if (current.size() >= 2) {
        lines.push_back(current);
    }
    return lines;
}

// ---- Encoding ----------------------------------------------------------------------------------------

struct TilePoint {
    std::int32_t x;
    std::int32_t y;

    bool operator==(const TilePoint &) const = default;
};

// Rounds to whole tile units and drops a point equal to the one before it, so that no segment has
// zero length. The result can be a single point, which the callers have to check for.
std::vector<TilePoint> quantise(const Path &path)
{
    std::vector<TilePoint> points;
    for (const Pixel &pixel : path) {
        const TilePoint point{static_cast<std::int32_t>(std::lround(pixel.x)),
                              static_cast<std::int32_t>(std::lround(pixel.y))};
        if (points.empty() || !(points.back() == point)) {
            points.push_back(point);
        }
    }
    return points;
}

// The shoelace sum over an open ring; the modulo adds the closing side. With y growing down,
// (0,0), (10,0), (10,10), (0,10) gives +100, so clockwise on the screen is positive.
double signedArea(const std::vector<TilePoint> &ring)
{
    double area = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const TilePoint &a = ring[i];
        const TilePoint &b = ring[(i + 1) % ring.size()];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return area / 2.0;
}

// Packs a drawing command into one number: the id in the low three bits and the repeat count above
// them. Two LineTo steps are 2 | 16 = 18.
std::uint32_t command(std::uint32_t id, std::uint32_t count)
{
    return (id & 0x7U) | (count << 3U);
}

// Puts the sign into the lowest bit so that small negative numbers stay short as varints: 0, -1,
// 1, -2 become 0, 1, 2, 3.
std::uint32_t zigzag(std::int32_t value)
{
    return (static_cast<std::uint32_t>(value) << 1U) ^ static_cast<std::uint32_t>(value >> 31);
}

// Builds the command list of one feature. Coordinates are stored as differences from the last
// point written, and that point carries over from one path to the next, so the parts of a feature
// must share an encoder and each feature needs a new one.
class GeometryEncoder
{
public:
    std::vector<std::uint32_t> data;

    // Writes all points under a single MoveTo command, the form for point features.
    void moveTo(const std::vector<TilePoint> &points)
    {
        data.push_back(command(1, static_cast<std::uint32_t>(points.size())));
        for (const TilePoint &point : points) {
            delta(point);
        }
    }

    // Needs at least one point. The ring (0,0), (10,0), (10,10), closed, becomes 9, 0, 0, 18, 20,
    // 0, 0, 20, 15.
    void path(const std::vector<TilePoint> &points, bool close)
    {
        data.push_back(command(1, 1));
        delta(points.front());
        const std::size_t rest = points.size() - 1;
        if (rest > 0) {
            data.push_back(command(2, static_cast<std::uint32_t>(rest)));
            for (std::size_t i = 1; i < points.size(); ++i) {
                delta(points[i]);
            }
        }
        // Closing leaves m_cursor on the last point written, and the next ring is counted from
        // there, not from this ring's first point.
        if (close) {
            data.push_back(command(7, 1));
        }
    }

private:
    void delta(const TilePoint &point)
    {
        data.push_back(zigzag(point.x - m_cursor.x));
        data.push_back(zigzag(point.y - m_cursor.y));
        m_cursor = point;
    }

    TilePoint m_cursor{0, 0};
};

struct EncodedFeature {
    std::uint64_t id;
    int type;
    std::vector<std::uint32_t> geometry;
    const Feature *source;
};

struct TileLayerData {
    std::vector<EncodedFeature> features;
};

// The geometry of `feature` in the tile whose top-left world pixel is `origin`; empty when it misses.
std::vector<std::uint32_t> encodeGeometry(const Feature &feature, const Pixel &origin, int zoom, int &type)
{
    // 16 tile units for each world pixel.
    const double scale = kExtent / 256.0;
    const auto toTile = [&](const Ring &ring) {
        Path path;
        for (const Metres &point : ring) {
            const Pixel pixel = worldPixel(point, zoom);
            path.push_back({(pixel.x - origin.x) * scale, (pixel.y - origin.y) * scale});
        }
        return path;
    };
    GeometryEncoder encoder;
    switch (feature.kind) {
    case Kind::Point: {
        type = 1;
        const Box box{-kPointBuffer, -kPointBuffer, kExtent + kPointBuffer, kExtent + kPointBuffer};
        std::vector<TilePoint> points;
        for (const Ring &part : feature.parts) {
            for (const Pixel &pixel : toTile(part)) {
                // The limits are inclusive and wider than the tile, so a point near an edge is
                // written into each of the tiles it is close to.
                if (pixel.x >= box.minX && pixel.x <= box.maxX && pixel.y >= box.minY && pixel.y <= box.maxY) {
                    points.push_back({static_cast<std::int32_t>(std::lround(pixel.x)),
                                      static_cast<std::int32_t>(std::lround(pixel.y))});
                }
            }
        }
        if (!points.empty()) {
            encoder.moveTo(points);
        }
        break;
    }
    case Kind::Line: {
        type = 2;
        const Box box{-kLineBuffer, -kLineBuffer, kExtent + kLineBuffer, kExtent + kLineBuffer};
        for (const Ring &part : feature.parts) {
            // A line that leaves the box and comes back gives several paths within the same
            // feature.
            for (const Path &line : clipLine(toTile(part), box)) {
                const std::vector<TilePoint> points = quantise(line);
                // A line that only touches a corner of the box shrinks to one point and is dropped
                // here.
                if (points.size() >= 2) {
                    encoder.path(points, false);
                }
            }
        }
        break;
    }
    case Kind::Polygon: {
        type = 3;
        const Box box{-kLineBuffer, -kLineBuffer, kExtent + kLineBuffer, kExtent + kLineBuffer};
        bool outerKept = false;
        for (std::size_t i = 0; i < feature.parts.size(); ++i) {
            std::vector<TilePoint> ring = quantise(clipRing(toTile(feature.parts[i]), box));
            // The closing command returns to the first point, so a repeated one would add a side
            // of zero length.
            if (ring.size() >= 2 && ring.front() == ring.back()) {
                ring.pop_back();
            }
            // Clipping or rounding may leave nothing but a sliver. If that happens to the outer
            // ring, the whole feature is absent from this tile; a lost hole is just left out.
            if (ring.size() < 3 || std::abs(signedArea(ring)) < 1.0) {
                if (i == 0) {
                    return {};
                }
                continue;
            }
            // Outer rings turn clockwise on the screen (positive area with y down), holes the other way.
            const bool outer = i == 0;
            // Readers tell a hole from a new outer ring by the direction alone. The rings come in
            // either direction from makeFeatures(), so it is set here, after clipping.
            if ((signedArea(ring) > 0.0) != outer) {
                std::reverse(ring.begin(), ring.end());
            }
            encoder.path(ring, true);
            outerKept = outerKept || outer;
        }
        if (!outerKept) {
            return {};
        }
        break;
    }
    }
    return encoder.data;
}

// Makes one uncompressed vector tile in two passes: first it collects the geometry that falls into
// the tile by layer, then it writes each layer with its own key and value tables. A tile that no
// feature reaches gives an empty string.
std::string encodeTile(const std::vector<Feature> &features, int zoom, int column, int row)
{
    const Pixel origin{column * 256.0, row * 256.0};
    std::map<std::string, std::vector<std::pair<const Feature *, std::vector<std::uint32_t>>>> layers;
    // The map sorts layers by name; this list keeps the order in which they first appear.
    std::vector<std::string> order;
    std::uint64_t id = 0;
    std::map<const Feature *, std::uint64_t> ids;
    for (const Feature &feature : features) {
        // Counted before the feature is tested against the tile, so a feature has the same id in
        // all tiles and zooms.
        ids[&feature] = ++id;
        int type = 0;
        std::vector<std::uint32_t> geometry = encodeGeometry(feature, origin, zoom, type);
        if (geometry.empty()) {
            continue;
        }
        // Must come before the line below, which creates the entry.
        if (!layers.contains(feature.layer)) {
            order.push_back(feature.layer);
        }
        layers[feature.layer].emplace_back(&feature, std::move(geometry));
    }
    std::string bytes;
    protozero::pbf_writer tile(bytes);
    for (const std::string &name : order) {
        std::string layerBytes;
        protozero::pbf_writer layer(layerBytes);
        layer.add_uint32(15, 2);
        layer.add_string(1, name);
        std::vector<std::string> keys;
        std::vector<Value> values;
        // Gives the position of an item in a table and appends it when it is new. Values of
        // different types never match, so the number 2.0 and the integer 2 get separate entries.
        const auto indexOf = [](auto &table, const auto &item) {
            const auto found = std::find(table.begin(), table.end(), item);
            if (found != table.end()) {
                return static_cast<std::uint32_t>(found - table.begin());
            }
            table.push_back(item);
            return static_cast<std::uint32_t>(table.size() - 1);
        };
        for (const auto &[feature, geometry] : layers[name]) {
            std::vector<std::uint32_t> tags;
            // Pairs of key and value positions. A first sounding with depth 7 and SCAMIN 45000
            // gives 0, 0, 1, 1; a second with depth 7 and 12000 gives 0, 0, 1, 2.
            for (const auto &[key, value] : feature->properties) {
                tags.push_back(indexOf(keys, key));
                tags.push_back(indexOf(values, value));
            }
            std::string featureBytes;
            protozero::pbf_writer writer(featureBytes);
            writer.add_uint64(1, ids[feature]);
            writer.add_packed_uint32(2, tags.begin(), tags.end());
            writer.add_enum(3, feature->kind == Kind::Point ? 1 : (feature->kind == Kind::Line ? 2 : 3));
            writer.add_packed_uint32(4, geometry.begin(), geometry.end());
            layer.add_message(2, featureBytes);
        }
        // The tables are complete only after the last feature, so they follow the features. Their
        // order must stay as it is, because the tags refer to positions.
        for (const std::string &key : keys) {
            layer.add_string(3, key);
        }
        for (const Value &value : values) {
            std::string valueBytes;
            protozero::pbf_writer writer(valueBytes);
            // The field number tells a reader the type of the value, so each type of the variant
            // needs its own.
            if (const auto *text = std::get_if<std::string>(&value)) {
                writer.add_string(1, *text);
            } else if (const auto *number = std::get_if<double>(&value)) {
                writer.add_double(3, *number);
            } else {
                writer.add_uint64(5, std::get<std::uint64_t>(value));
            }
            layer.add_message(4, valueBytes);
        }
        layer.add_uint32(5, kExtent);
        tile.add_message(3, layerBytes);
    }
    return bytes;
}

// Returns an empty string on failure, which write() treats as an error. Level, window and memory
// settings shape the compressed bytes, so changing one makes --check fail on charts written
// before.
std::string gzip(const std::string &input)
{
    z_stream stream{};
    // 16 + window bits: a gzip wrapper with a zero time stamp, so the output is the same on every run.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    // Large enough for the whole result, so one deflate() call with Z_FINISH can complete it.
    std::string output(deflateBound(&stream, static_cast<uLong>(input.size())) + 32, '\0');
    // The zlib field is not const by default, but deflate() only reads the input.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return status == Z_STREAM_END ? output : std::string();
}

// ---- The tile set ------------------------------------------------------------------------------------

using TileKey = std::tuple<int, int, int>; // zoom, column, MBTiles row (from the south)

std::map<TileKey, std::string> makeTiles()
{
    const std::vector<Feature> features = makeFeatures();
    std::map<TileKey, std::string> tiles;
    for (int zoom = kMinZoom; zoom <= kMaxZoom; ++zoom) {
        // The north-west corner has the smallest pixel x and y and the south-east corner the
        // largest, so the two span all columns and rows.
        const Pixel northWest = worldPixel({0.0, kHeight}, zoom);
        const Pixel southEast = worldPixel({kWidth, 0.0}, zoom);
        const int firstColumn = static_cast<int>(std::floor(northWest.x / 256.0));
        const int lastColumn = static_cast<int>(std::floor(southEast.x / 256.0));
        const int firstRow = static_cast<int>(std::floor(northWest.y / 256.0));
        const int lastRow = static_cast<int>(std::floor(southEast.y / 256.0));
        for (int column = firstColumn; column <= lastColumn; ++column) {
            for (int row = firstRow; row <= lastRow; ++row) {
                const std::string bytes = encodeTile(features, zoom, column, row);
                // Skipped before compression, since gzip() would turn even an empty tile into a
                // few bytes.
                if (bytes.empty()) {
                    continue;
                }
                // The rows here count from the north, but MBTiles counts from the south. At zoom
                // 12 row 1515 becomes 4095 - 1515 = 2580.
                const int mbtilesRow = (1 << zoom) - 1 - row;
                tiles[{zoom, column, mbtilesRow}] = gzip(bytes);
            }
        }
    }
    return tiles;
}

// Both write() and check() use this, so a change here makes existing charts fail the check. The
// bounds are west, south, east, north; the northern one is 42.3 + 5000 / 111320 = 42.344916.
std::map<std::string, std::string> makeMetadata()
{
    char bounds[128];
    std::snprintf(bounds,
                  sizeof bounds,
                  "%.6f,%.6f,%.6f,%.6f",
                  longitudeOf(0.0),
                  latitudeOf(0.0),
                  longitudeOf(kWidth),
                  latitudeOf(kHeight));
    return {
        {"name", "ENC test chart (synthetic)"},
        {"format", "pbf"},
        {"bounds", bounds},
        {"minzoom", std::to_string(kMinZoom)},
        {"maxzoom", std::to_string(kMaxZoom)},
        {"attribution", "Synthetic test data, not for navigation"},
    };
}

// Runs one or more statements and reports a failure on standard error. SQLite allocates the
// message, so it has to be released with sqlite3_free().
bool exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "velmar_chartgen: %s: %s\n", sql, message != nullptr ? message : "failed");
        sqlite3_free(message);
        return false;
    }
    return true;
}

// After a failure ok stays false and the && chains skip the remaining database calls, while the
// clean-up still runs.
int write(const char *path)
{
    // An old file would already contain the tables, and creating them again would fail. That there
    // may be no such file does not matter.
    std::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) {
        std::fprintf(stderr, "velmar_chartgen: cannot create %s\n", path);
        // SQLite usually hands out a handle even when opening fails, and it must be closed as
        // well.
        sqlite3_close(db);
        return 1;
    }
    // The page size takes effect only before the first table is created. BEGIN puts all inserts
    // into one transaction, so they are not written to disk one by one.
    bool ok = exec(db, "PRAGMA page_size = 4096; BEGIN;") && exec(db, "CREATE TABLE metadata (name TEXT, value TEXT);")
              && exec(db,
                      "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
                      "tile_data BLOB);")
              && exec(db, "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);");
    sqlite3_stmt *statement = nullptr;
    ok = ok
         && sqlite3_prepare_v2(db, "INSERT INTO metadata (name, value) VALUES (?, ?)", -1, &statement, nullptr)
                == SQLITE_OK;
    for (const auto &[name, value] : makeMetadata()) {
        // The reset at the end of the chain is needed before the statement can take the next pair.
        ok = ok && sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK
             && sqlite3_bind_text(statement, 2, value.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK
             && sqlite3_step(statement) == SQLITE_DONE && sqlite3_reset(statement) == SQLITE_OK;
    }
    sqlite3_finalize(statement);
    statement = nullptr;
    ok = ok
         && sqlite3_prepare_v2(db,
                               "INSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data) VALUES (?, ?, ?, ?)",
                               -1,
                               &statement,
                               nullptr)
                == SQLITE_OK;
    std::size_t total = 0;
    const std::map<TileKey, std::string> tiles = makeTiles();
    for (const auto &[key, data] : tiles) {
        const auto &[zoom, column, row] = key;
        total += data.size();
        // Empty data means that gzip() failed, so the chart is not completed.
        ok = ok && !data.empty() && sqlite3_bind_int(statement, 1, zoom) == SQLITE_OK
             && sqlite3_bind_int(statement, 2, column) == SQLITE_OK && sqlite3_bind_int(statement, 3, row) == SQLITE_OK
             && sqlite3_bind_blob(statement, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT)
                    == SQLITE_OK
             && sqlite3_step(statement) == SQLITE_DONE && sqlite3_reset(statement) == SQLITE_OK;
    }
    sqlite3_finalize(statement);
    // VACUUM cannot run inside a transaction, so it has to follow the commit.
    ok = ok && exec(db, "COMMIT;") && exec(db, "VACUUM;");
    // Both statements are finalised before this, since SQLite refuses to close a connection with
    // open ones.
    sqlite3_close(db);
    if (!ok) {
        std::fprintf(stderr, "velmar_chartgen: writing %s failed\n", path);
        return 1;
    }
    std::printf("%zu tiles, %zu bytes of compressed tile data\n", tiles.size(), total);
    return 0;
}

// Reads the whole file into maps and compares them with a newly generated set. The order of the
// rows does not matter, but a missing, extra or different entry does.
int check(const char *path)
{
    sqlite3 *db = nullptr;
    // Opened for reading only, so that checking a path that does not exist cannot create a file.
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "velmar_chartgen: cannot open %s\n", path);
        sqlite3_close(db);
        return 1;
    }
    std::map<TileKey, std::string> stored;
    std::map<std::string, std::string> metadata;
    sqlite3_stmt *statement = nullptr;
    // Without a tiles table the statement cannot be prepared, stored stays empty and the
    // comparison below fails.
    if (sqlite3_prepare_v2(
            db, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles", -1, &statement, nullptr)
        == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // SQLite returns a null pointer for a blob of length zero, hence the fallback below.
            const auto *blob = static_cast<const char *>(sqlite3_column_blob(statement, 3));
            stored[{
                sqlite3_column_int(statement, 0), sqlite3_column_int(statement, 1), sqlite3_column_int(statement, 2)}] =
                std::string(blob != nullptr ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, 3)));
        }
    }
    sqlite3_finalize(statement);
    if (sqlite3_prepare_v2(db, "SELECT name, value FROM metadata", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            metadata[reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))] =
                reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (metadata != makeMetadata()) {
        std::fprintf(stderr, "velmar_chartgen: the metadata of %s differs from the generator's\n", path);
        return 1;
    }
    // Compares the compressed bytes, so a zlib that compresses differently counts as a difference
    // too.
    if (stored != makeTiles()) {
        std::fprintf(stderr, "velmar_chartgen: the tiles of %s differ from the generator's; run it again\n", path);
        return 1;
    }
    std::printf("%s: %zu tiles as generated\n", path, stored.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Exits with 0 on success, 1 when writing or checking fails and 2 when the arguments are
    // wrong.
    if (argc == 3 && std::string(argv[1]) == "--check") {
        return check(argv[2]);
    }
    // A leading dash is not taken as a file name, so a lone --check prints the usage instead of
    // writing a chart under that name.
    if (argc == 2 && argv[1][0] != '-') {
        return write(argv[1]);
    }
    std::fprintf(stderr, "usage: velmar_chartgen OUTPUT.mbtiles | --check FILE\n");
    return 2;
}
