/*
 * Checks how routes are read from JSON text and written back, mostly down to the exact bytes.
 * Small helpers wrap one route in a one-element list and strip the list again, so a test can work
 * on a single object while still going through the list functions. Two kinds of bad input are kept
 * apart: text that is no JSON list throws AppError, while an unreadable route in a well-formed
 * list is left out with one log line. The last test changes the time zone of the whole process and
 * puts it back.
 */
#include "routes/route_polyline.h"

#include "app/app_state.h"
#include "cruises/cruises_data.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace velmar
{
namespace
{

using test::AppFixture;

// A route object around the given members (a `polyline` is added unless the members bring one).
QByteArray routeText(const char *members, const char *points = R"([{"lat":54.0,"lng":10.5}])")
{
    // The caller's members go in raw behind the fixed ones, without braces of their own. The
    // joining comma depends on them, as JSON allows none before the closing brace.
    return QByteArray(R"({"polylineId":"r1","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T12:00:00.000Z",)")
           + "\"polyline\":{\"points\":" + points + "}" + (QByteArray(members).isEmpty() ? "" : ",") + members + "}";
}

// gtest's fatal ASSERT macros need a void function, so the size check cannot stop here. If the
// route was left out, value(0) gives a default-constructed one instead of reading past the end.
RoutePolyline readOne(const QByteArray &route)
{
    const QList<RoutePolyline> routes = routesFromJsonUtf8(QByteArray("[" + route + "]"));
    EXPECT_EQ(routes.size(), 1) << route.constData();
    return routes.value(0);
}

QByteArray writeOne(const RoutePolyline &route)
{
    const QByteArray list = routesToJsonUtf8(QList<RoutePolyline>{route});
    return list.mid(1, list.size() - 2);
}

// Counts over the whole history and resets nothing, so a caller must know the earlier count or
// clear the history first.
int errorLines()
{
    int count = 0;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        count += entry.level == LogLevel::Error || entry.level == LogLevel::Warning ? 1 : 0;
    }
    return count;
}

class RouteJson : public AppFixture
{
};

// The name must match in case too: "AnchorSwing", a number, null and a missing member all read as
// sailing without costing the route. The type is written even when the input had none.
TEST_F(RouteJson, RouteTypeFallsBackToSailing)
{
    const struct {
        const char *member;
        RouteType type;
    } cases[] = {
        {R"("routeType":"anchorSwing")", RouteType::anchorSwing},
        {R"("routeType":"sailing")", RouteType::sailing},
        {R"("routeType":"AnchorSwing")", RouteType::sailing},
        {R"("routeType":3)", RouteType::sailing},
        {R"("routeType":null)", RouteType::sailing},
        {"", RouteType::sailing},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        const RoutePolyline route = readOne(routeText(c.member));
        EXPECT_EQ(route.routeType, c.type);
        const QByteArray ending = "\"routeType\":\"" + routeTypeName(c.type).toLatin1() + "\"}";
        EXPECT_TRUE(writeOne(route).endsWith(ending));
    }
    EXPECT_EQ(routeTypeText(RouteType::anchorSwing), QStringLiteral("RouteType.anchorSwing"));
}

// A null time or weather counts as absent: it is not written and the point is still a plain
// position. Members come out as lat, lng, time, weather whatever the input order, and whole
// degrees keep a decimal, so 54 becomes 54.0.
TEST_F(RouteJson, PointsKeepTheirExtrasAndDoublesStayDoubles)
{
    // The written column may differ from the input in spelling but not in value:
    // 54.123456789012345 and 54.123456789012344 name the same double.
    const struct {
        const char *name;
        const char *point;
        const char *written;
        bool plain;
    } cases[] = {
        {"plain position", R"({"lat":54.5,"lng":10.25})", R"({"lat":54.5,"lng":10.25})", true},
        {"time and weather null",
         R"({"lat":54.5,"lng":10.25,"time":null,"weather":null})",
         R"({"lat":54.5,"lng":10.25})",
         true},
        {"whole degrees written as integers", R"({"lat":54,"lng":-3})", R"({"lat":54.0,"lng":-3.0})", true},
        {"whole degrees", R"({"lat":54.0,"lng":0.0})", R"({"lat":54.0,"lng":0.0})", true},
        {"weather without time",
         R"({"lat":1.5,"lng":2.5,"weather":{"centerLat":1.0,"hourlyForecast":[]}})",
         R"({"lat":1.5,"lng":2.5,"weather":{"centerLat":1.0,"hourlyForecast":[]}})",
         false},
        {"time with microseconds",
         R"({"time":"2024-06-01T10:00:00.123456Z","lng":2.5,"lat":1e-7})",
         R"({"lat":1e-07,"lng":2.5,"time":"2024-06-01T10:00:00.123456Z"})",
         false},
        {"many digits",
         R"({"lat":54.123456789012345,"lng":10.98765432109876})",
         R"({"lat":54.123456789012344,"lng":10.98765432109876})",
         true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray points = QByteArray("[") + c.point + "]";
        const RoutePolyline route = readOne(routeText("", points.constData()));
        ASSERT_EQ(route.points.size(), 1);
        EXPECT_EQ(route.points[0].isPlainPosition(), c.plain);
        const QByteArray written = QByteArray("\"points\":[") + c.written + "]";
        EXPECT_TRUE(writeOne(route).contains(written)) << writeOne(route).constData();
    }
}

TEST_F(RouteJson, MergeSegments)
{
    // An empty list means the same as no list and logs nothing. The zero count is also the
    // baseline for the single warning expected below.
    const RoutePolyline emptyList = readOne(routeText(R"("mergedFrom":[])"));
    EXPECT_FALSE(emptyList.mergedFrom.has_value());
    EXPECT_FALSE(writeOne(emptyList).contains("mergedFrom"));
    EXPECT_EQ(errorLines(), 0);

    // One element without start drops the whole list, with a warning; the route stays.
    const RoutePolyline broken = readOne(routeText(
        R"("mergedFrom":[{"polylineId":"a","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T11:00:00.000Z","startIndex":0,"pointCount":1},)"
        R"({"polylineId":"b","end":"2024-06-01T12:00:00.000Z","startIndex":1,"pointCount":1}])"));
    EXPECT_EQ(broken.polylineId, QStringLiteral("r1"));
    EXPECT_FALSE(broken.mergedFrom.has_value());
    EXPECT_EQ(errorLines(), 1);

    // Loose values are converted, not refused: the number 7 becomes the id "7", and fractions are
    // cut towards zero, 3.9 to 3 and -1.5 to -1, where rounding down would give -2. The inner list
    // is converted the same way.
    const QByteArray nested = routeText(
        R"("mergedFrom":[{"polylineId":7,"start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T11:00:00.000","startIndex":3.9,"pointCount":2.2,)"
        R"("mergedFrom":[{"polylineId":"x","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T10:30:00.000Z","startIndex":-1.5,"pointCount":1}]}])");
    const RoutePolyline merged = readOne(nested);
    ASSERT_TRUE(merged.mergedFrom.has_value());
    ASSERT_EQ(merged.mergedFrom->size(), 1);
    const RouteSegmentRef &segment = merged.mergedFrom->at(0);
    EXPECT_EQ(segment.polylineId, QStringLiteral("7"));
    EXPECT_EQ(segment.startIndex, 3);
    EXPECT_EQ(segment.pointCount, 2);
    ASSERT_TRUE(segment.mergedFrom.has_value());
    EXPECT_EQ(segment.mergedFrom->at(0).startIndex, -1);
    EXPECT_TRUE(writeOne(merged).endsWith(
        R"("mergedFrom":[{"polylineId":"7","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T11:00:00.000",)"
        R"("startIndex":3,"pointCount":2,"mergedFrom":[{"polylineId":"x","start":"2024-06-01T10:00:00.000Z",)"
        R"("end":"2024-06-01T10:30:00.000Z","startIndex":-1,"pointCount":1}]}]})"));
    EXPECT_EQ(readOne(writeOne(merged)), merged);

    // listFromJson takes parsed JSON and wants an array; a string that merely contains "[]" is not
    // parsed again and gives no value.
    const QJsonValue asJson = QJsonDocument::fromJson(R"([{"polylineId":"a","start":"2024-06-01T10:00:00Z",
        "end":"2024-06-01T11:00:00Z","startIndex":0,"pointCount":4}])")
                                  .array();
    ASSERT_TRUE(RouteSegmentRef::listFromJson(asJson).has_value());
    EXPECT_FALSE(RouteSegmentRef::listFromJson(QJsonValue(QStringLiteral("[]"))).has_value());
}

TEST_F(RouteJson, DateTimesKeepTheirZone)
{
    // An offset is resolved to UTC, so 12:00+02:00 becomes 10:00Z, while a time without a zone
    // stays without one. Fractions are written with three digits, or six when there are
    // microseconds, and further digits are cut: .1234567 gives .123456, not .123457. The year
    // range applies after the offset: 12:00-11:59 on the last day is 23:59 UTC, still inside it.
    const struct {
        const char *start;
        const char *written;
    } cases[] = {
        {"2024-06-01T10:00:00.000Z", "2024-06-01T10:00:00.000Z"},
        {"2024-06-01T10:00:00.000", "2024-06-01T10:00:00.000"},
        {"2024-06-01T10:00:00.5", "2024-06-01T10:00:00.500"},
        {"2024-06-01T12:00:00+02:00", "2024-06-01T10:00:00.000Z"},
        {"2024-06-01 10:00Z", "2024-06-01T10:00:00.000Z"},
        {"2024-06-01T10:00:00.000001Z", "2024-06-01T10:00:00.000001Z"},
        {"2024-06-01T10:00:00.1234567", "2024-06-01T10:00:00.123456"},
        {"-000001-01-01T00:00:00.000Z", "-000001-01-01T00:00:00.000Z"},
        {"+012024-02-29T00:00:00.000", "+012024-02-29T00:00:00.000"},
        {"2024-06-01", "2024-06-01T00:00:00.000"},
        {"+999999-12-31T23:59:59.999999Z", "+999999-12-31T23:59:59.999999Z"},
        {"+999999-12-31T12:00-11:59", "+999999-12-31T23:59:00.000Z"},
        {"-999999-01-01T00:00:00.000Z", "-999999-01-01T00:00:00.000Z"},
        {"-999999-01-01T23:59+23:59", "-999999-01-01T00:00:00.000Z"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        const QByteArray route = QByteArray(R"({"polylineId":"r","start":")") + c.start
                                 + R"(","end":"2024-06-01T10:00:00Z","polyline":{"points":[]}})";
        const RoutePolyline read = readOne(route);
        EXPECT_EQ(read.start.toText(), QByteArray(c.written));
        EXPECT_EQ(readOne(writeOne(read)), read);
    }

    const RouteDateTime utc = *RouteDateTime::parse("2024-06-01T10:00:00.250Z");
    EXPECT_EQ(utc.toDateTime(), QDateTime(QDate(2024, 6, 1), QTime(10, 0, 0, 250), QTimeZone::utc()));
    const RouteDateTime local = *RouteDateTime::parse("2024-06-01T10:00:00.250");
    EXPECT_EQ(local.toDateTime(), QDateTime(QDate(2024, 6, 1), QTime(10, 0, 0, 250), Qt::LocalTime));
    // The way back works because the QDateTime's time spec carries the distinction: local time
    // gives a value without a zone, UTC one with Z.
    EXPECT_EQ(RouteDateTime::fromDateTime(local.toDateTime()), local);
    EXPECT_EQ(RouteDateTime::fromDateTime(utc.toDateTime()), utc);

    // Fields out of range are refused, not rolled over, including 24:00 and 29 February of a
    // common year. Among the last three, 23:00-01:00 would be midnight UTC at the start of year
    // 1000000, and 00:00+00:01 falls one minute before the lowest year.
    for (const char *bad : {"",
                            "2024-13-01",
                            "2024-02-30T10:00",
                            "2023-02-29",
                            "2024-06-01T24:00",
                            "2024-06-01T10:60",
                            "2024-06-01T10:00:00.",
                            "2024-06-01T10:00+25:00",
                            "24-06-01",
                            "2024-06-01T10:00:00Zx",
                            "yesterday",
                            "2024-02-30T10:00:00.000Z",
                            "2024-06-01T25:00:00.000",
                            "2024-06-01T10:00:00.0x0",
                            "2024-06-01T10:00:00.000123X",
                            // The zone's offset carries these past the years that are written.
                            "+999999-12-31T23:59-23:59",
                            "+999999-12-31T23:00-01:00",
                            "-999999-01-01T00:00+00:01"}) {
        EXPECT_FALSE(RouteDateTime::parse(bad).has_value()) << bad;
    }
}

TEST_F(RouteJson, ListsLeaveOutUnreadableRoutes)
{
    // Blank text means no routes and is no error. When writing, a missing list gives empty text
    // and an empty list gives "[]".
    EXPECT_TRUE(routesFromJson(u"").isEmpty());
    EXPECT_TRUE(routesFromJson(u" ").isEmpty());
    EXPECT_TRUE(routesFromJson(u"[]").isEmpty());
    EXPECT_EQ(routesToJson(std::nullopt), QString());
    EXPECT_EQ(routesToJson(QList<RoutePolyline>()), QStringLiteral("[]"));
    for (const char *notAList : {"{}", "\"routes\"", "[", "[{]", "[1,]", "[] []"}) {
        EXPECT_THROW((void)routesFromJsonUtf8(notAList), AppError) << notAList;
    }

    // Each entry is valid JSON by itself, so the list around it still parses. One bad point, such
    // as a latitude given as text, loses the whole route.
    const char *unreadable[] = {
        R"({"polylineId":"x","end":"2024-06-01T12:00:00Z","polyline":{"points":[]}})",
        R"({"polylineId":"x","start":5,"end":"2024-06-01T12:00:00Z","polyline":{"points":[]}})",
        R"({"polylineId":"x","start":"soon","end":"2024-06-01T12:00:00Z","polyline":{"points":[]}})",
        R"({"polylineId":"x","start":"2024-06-01T10:00:00Z","end":"2024-06-01T12:00:00Z","polyline":[]})",
        R"({"polylineId":"x","start":"2024-06-01T10:00:00Z","end":"2024-06-01T12:00:00Z","polyline":{}})",
        R"({"polylineId":"x","start":"2024-06-01T10:00:00Z","end":"2024-06-01T12:00:00Z","polyline":{"points":[{"lat":"54","lng":1.0}]}})",
        R"({"polylineId":"x","start":"2024-06-01T10:00:00Z","end":"2024-06-01T12:00:00Z","polyline":{"points":[{"lat":1.0}]}})",
        R"({"polylineId":"x","start":"2024-06-01T10:00:00Z","end":"2024-06-01T12:00:00Z","polyline":{"points":[{"lat":1.0,"lng":1.0,"weather":[]}]}})",
        R"({"polylineId":"x","start":"2024-06-01T10:00:00Z","end":"2024-06-01T12:00:00Z","polyline":{"points":[{"lat":1.0,"lng":1.0,"time":"noon"}]}})",
        R"("a route")",
    };
    for (const char *bad : unreadable) {
        SCOPED_TRACE(bad);
        // Without this the second round would also count the first one's line and find 2 instead
        // of 1.
        AppState::instance().logger().clearHistory();
        // The bad entry sits between two good ones: reading must go on behind it, and the
        // anchorSwing type identifies the second result as the third entry.
        const QByteArray list =
            QByteArray("[" + routeText("") + "," + bad + "," + routeText(R"("routeType":"anchorSwing")") + "]");
        const QList<RoutePolyline> routes = routesFromJsonUtf8(list);
        ASSERT_EQ(routes.size(), 2);
        EXPECT_EQ(routes[1].routeType, RouteType::anchorSwing);
        // Has to be fatal, as back() needs a non-empty history. The index in the message counts
        // from 0 over the input, hence 1 for the middle entry.
        ASSERT_EQ(errorLines(), 1);
        EXPECT_TRUE(AppState::instance().logger().history().back().message.startsWith(
            QStringLiteral("CruisesData - routesFromJson: route 1 left out: ")));
    }
}

TEST_F(RouteJson, TextRoundTripIsExact)
{
    // The text already has the writer's member order, milliseconds and decimals, so it can be
    // compared byte for byte. Inside weather nothing is normalised: centerLat stays the integer 1
    // and the null member is kept, unlike a null weather on a point.
    const QByteArray list =
        R"([{"polylineId":"b6a3","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T12:00:00.000Z","polyline":{"points":[)"
        R"({"lat":54.0,"lng":10.123456},{"lat":-0.5,"lng":180.0,"time":"2024-06-01T10:00:00.000Z"},)"
        R"({"lat":1.0,"lng":2.0,"time":"2024-06-01T11:00:00.000","weather":{"centerLat":1,"currentWeather":null,"hourlyForecast":[{"t":"x\"y"}]}}]},)"
        R"("routeType":"anchorSwing"},)"
        R"({"polylineId":"with \"quotes\" and \u00e9","start":"2024-06-01T10:00:00.000","end":"2024-06-01T10:00:00.000","polyline":{"points":[]},"routeType":"sailing","mergedFrom":[)"
        R"({"polylineId":"b6a3","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T12:00:00.000Z","startIndex":0,"pointCount":3}]}])";
    const QList<RoutePolyline> routes = routesFromJsonUtf8(list);
    ASSERT_EQ(routes.size(), 2);
    EXPECT_EQ(routes[1].polylineId, QStringLiteral("with \"quotes\" and é"));
    const QByteArray written = routesToJsonUtf8(routes);
    // The escape is the one difference: it is written as raw UTF-8. replace works in place, so it
    // runs on a copy of the const list.
    EXPECT_EQ(written, QByteArray(list).replace("\\u00e9", "é"));

    // The object forms read and write the same route.
    const RoutePolyline first = RoutePolyline::fromJson(routes[0].toJson());
    EXPECT_EQ(first, routes[0]);
}

TEST_F(RouteJson, DamagedTextNeverReadsAsMore)
{
    const QByteArray list =
        R"([{"polylineId":"a","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T12:00:00.000","polyline":{"points":[)"
        R"({"lat":54.0,"lng":10.5,"time":"2024-06-01T10:00:00.000Z","weather":{"a":[1,{"b":"\u00e9"}]}}]},)"
        R"("routeType":"anchorSwing","mergedFrom":[{"polylineId":"b","start":"2024-06-01T10:00:00Z",)"
        R"("end":"2024-06-01T11:00:00Z","startIndex":0,"pointCount":1}]}])";
    // Every cut-off text is refused as a whole; every single changed byte either reads or is refused.
    for (qsizetype length = 0; length < list.size(); ++length) {
        const QByteArray cut = list.left(length);
        // The cut of length 0 is blank text, which reads as an empty list and does not throw.
        if (cut.trimmed().isEmpty()) {
            continue;
        }
        EXPECT_THROW((void)routesFromJsonUtf8(cut), AppError) << cut.constData();
    }
    for (qsizetype at = 0; at < list.size(); ++at) {
        for (const char replacement : {'\0', '"', '}', ']', ',', '9', '\\'}) {
            QByteArray damaged = list;
            damaged[at] = replacement;
            try {
                // The list holds one route, so damage may lose it but must not turn it into two.
                // An exception of another type is not caught and fails the test.
                EXPECT_LE(routesFromJsonUtf8(damaged).size(), 1);
            } catch (const AppError &) {
            }
        }
    }
}

TEST_F(RouteJson, RoutesOfDayUseTheLocalCalendarDay)
{
    // A null array means the variable was not set, which differs from set but empty; the restoring
    // step below depends on it.
    const QByteArray oldZone = qgetenv("TZ");
    // Berlin is at UTC+2 in May: "late" starts at 23:30Z on 1 May, which is 01:30 on 2 May there,
    // while "early" starts at 23:30 local time on 1 May. By UTC days "late" would be missing.
    qputenv("TZ", "Europe/Berlin");
    tzset();

    CruisesData cruise;
    EXPECT_TRUE(CruisesData::routesOfDay(cruise, QDateTime::currentDateTime()).isEmpty());
    EXPECT_FALSE(cruise.polylineRoutes.has_value());

    cruise.polylineRoutes = routesFromJsonUtf8(
        R"([{"polylineId":"late","start":"2024-05-01T23:30:00.000Z","end":"2024-05-02T00:30:00.000Z","polyline":{"points":[]}},)"
        R"({"polylineId":"early","start":"2024-05-01T21:30:00.000Z","end":"2024-05-01T23:00:00.000Z","polyline":{"points":[]}},)"
        R"({"polylineId":"local","start":"2024-05-02T00:10:00.000","end":"2024-05-02T01:00:00.000","polyline":{"points":[]}}])");
    QStringList ids;
    for (const RoutePolyline &route : CruisesData::routesOfDay(cruise, QDateTime(QDate(2024, 5, 2), QTime(12, 0)))) {
        ids << route.polylineId;
    }
    // "early" ends at 01:00 on 2 May but is not included, as the start decides. List order is
    // kept: "late" starts at 01:30 and "local" at 00:10, so sorting would swap them.
    EXPECT_EQ(ids, (QStringList{"late", "local"}));

    // The checks above are non-fatal, so a failed one still gets here and later tests in the
    // process see the old zone.
    if (oldZone.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", oldZone);
    }
    tzset();
}

} // namespace
} // namespace velmar
