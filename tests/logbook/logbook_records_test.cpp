// The logbook entry with its special events and radio messages: the JSON form the backend row and the local
// cache share, both ways.
#include "app/app_state.h"
#include "app/assets.h"
#include "logbook/custom_event_type.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_special_events_data.h"
#include "logbook/radio_message.h"
#include "platform/async/errors.h"
#include "support/app_fixture.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace velmar
{
namespace
{

// Builds entries, events and radio messages in memory or from JSON literals, passes them through
// their writers and readers, and compares the outcome with exact values, so a changed key, order,
// default or rounding rule shows as a failure. Column order is checked on JsonFields and on the
// cache text, while reading starts from a QJsonObject or a text. An entry carries its lists as
// JSON texts inside string fields, so the list readers are tested through the entry and also
// directly. Tests that expect fixed UTC texts set a ZoneGuard before they build local times. The
// later tests cover labels, icons, moving an entry and the defaults of new records, and some of
// them fill the shared AppState first.
QJsonObject object(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    // A non-fatal check: a literal that does not parse to an object is reported with its text, and
    // the caller goes on with an empty object.
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

// Searches the pairs from the front and returns the first value stored under the key, which leaves
// the field order itself untouched.
QJsonValue field(const JsonFields &fields, const char *key)
{
    for (const auto &[name, value] : fields) {
        if (name == QLatin1String(key)) {
            return value;
        }
    }
    // Undefined is not the same as null, so a check with isNull() fails for a column that was left
    // out and passes just for one written as null.
    return QJsonValue(QJsonValue::Undefined);
}

// Keeps the order and any repeated key, so comparing the joined names with one string checks
// presence, order and number of columns at once.
QStringList keysOf(const JsonFields &fields)
{
    QStringList keys;
    for (const auto &[name, value] : fields) {
        keys << name;
    }
    return keys;
}

// The result is a wall clock time in the zone of the process, so the instant it stands for depends
// on the zone in force. Where a test compares with a UTC text, the ZoneGuard must therefore be set
// first.
QDateTime local(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::LocalTime);
}

using test::ZoneGuard;

// POSIX zone texts count the offset westward, so the sign is the reverse of the displayed one:
// "-2" puts local time two hours ahead of UTC, and 18:00 local is 16:00 UTC. No summer time rule
// is given, so the offset holds on every date.
constexpr const char *kUtcPlus2 = "<+02>-2";

// An entry with something in every field, two events and a radio message.
LogbookData filledEntry()
{
    // The 5.0 is the speed, which the round trip test expects as 5 in the cache text.
    LogbookData entry = LogbookData::newEntry(
        QStringLiteral("cruise-1"), local(2024, 6, 1, 18, 0), 182.5, 5.0, 54.32, 10.14, QStringLiteral("Kiel"));
    // The second member holds the microseconds below the millisecond. Together with the 250 ms
    // they make the fraction .250123, which a reader that stops at milliseconds would lose.
    entry.logbookEndDateTime = PreciseDateTime{local(2024, 6, 1, 21, 15, 30, 250), 123};
    // The quotes inside the text have to be escaped on writing and restored on reading.
    entry.description = QStringLiteral("Beat out of the fjord \"into\" the Baltic");
    entry.remarks = QStringLiteral("Reef 1 at 15:00");
    entry.distanceTravelled = 31.25;
    entry.distanceManual = true;
    entry.machineRunningTime = 1.5;
    entry.sailConfiguration = QStringLiteral("Main, jib");
    entry.fuelInPercent = 80;
    entry.batterySoC = 95.5;
    entry.engineHours = 1234.4;
    entry.generatorHours = 12;
    entry.checks = QStringLiteral("Bilge");
    entry.maintenance = QStringLiteral("Impeller");
    entry.guardRythm = QStringLiteral("4 on 4 off");
    entry.securityBriefings = QStringLiteral("Life jackets");
    // This value is itself JSON but is held as plain text, so it must come back character for
    // character instead of being nested as an array.
    entry.routePolylinesJson = QStringLiteral(R"([{"polylineId":"r1"}])");
    entry.audioName = QStringLiteral("note.m4a");
    entry.audioDurationMs = 61234;

    // The first event fills the custom type and anchor fields, so the round trip covers values
    // that an event of a built-in kind can leave empty.
    LogbookSpecialEventsData dolphins;
    dolphins.id = QStringLiteral("e-1");
    dolphins.creationDateTime = PreciseDateTime{local(2024, 6, 1, 10, 0)};
    dolphins.eventDateTime = PreciseDateTime{local(2024, 6, 1, 9, 45, 12, 5)};
    dolphins.eventType = LogbookSpecialEventType::custom;
    dolphins.customTypeName = QStringLiteral("Dolphins");
    dolphins.customIconName = QStringLiteral("dolphin");
    dolphins.anchorPolylineId = QStringLiteral("r1");
    dolphins.anchorEnd = QStringLiteral("start");
    dolphins.title = QStringLiteral("Pod of five");
    // The line break ends up in a JSON text inside another JSON text, so it is escaped once for
    // the event list and again for the cache text.
    dolphins.description = QStringLiteral("Line one\nLine two");
    dolphins.latitude = 54.5;
    dolphins.longitude = 10.25;
    dolphins.pictureCount = 3;
    // The dates, position and picture count stay at their defaults here, so the round trip also
    // covers an event that is mostly unset.
    LogbookSpecialEventsData mob;
    mob.id = QStringLiteral("e-2");
    mob.eventType = LogbookSpecialEventType::emergency;
    mob.title = LogbookSpecialEventsData::manOverboardTitle;
    entry.specialEvents = {dolphins, mob};

    RadioMessage call;
    call.id = QStringLiteral("m-1");
    call.creationDateTime = PreciseDateTime{local(2024, 6, 1, 12, 0)};
    call.radioMessageDirection = RadioMessageDirection::send;
    call.radioMessageType = RadioMessageType::allShips;
    call.radioMessageCategory = RadioMessageCategory::safety;
    call.radioMessage = QStringLiteral("Sécurité, sécurité");
    // Unlike the other dates this one is built in UTC, because a radio message holds its time in
    // UTC after reading as well.
    call.messageTimeUtc = PreciseDateTime{QDateTime(QDate(2024, 6, 1), QTime(10, 30), QTimeZone::utc())};
    call.latitude = 54.4;
    call.longitude = 10.2;
    entry.radioMessages = {call};
    return entry;
}

// Gives the picture user, file and storage names beside its id. That sets it apart from
// PicturesData::reference(), which the tests expect when a picture has been read back from its id
// alone.
PicturesData storedPicture(const QString &id)
{
    PicturesData picture = PicturesData::empty();
    picture.id = id;
    picture.userId = QStringLiteral("u1");
    picture.userName = QStringLiteral("Anna");
    picture.storageId = QStringLiteral("entry");
    picture.name = QStringLiteral("IMG_1.JPG");
    picture.nameUuid = QStringLiteral("uuid.JPG");
    picture.storageName = QStringLiteral("logbookPictures");
    picture.pictureGetDate = local(2024, 6, 1, 11, 0);
    return picture;
}

// Adds nothing to the base fixture and serves to group the tests. GoogleTest creates a new fixture
// object for each test, so state a test needs beyond the base is set up in its own body.
class LogbookRecords : public test::AppFixture
{
};

// Pins the starting values of a new entry and the exact column list. Adding, renaming or moving a
// column needs a matching change here, since the row and the cache text are both built from these
// fields.
TEST_F(LogbookRecords, ANewEntryIsEmptyAndWritesItsTwentyNineColumnsInOrder)
{
    const LogbookData entry = LogbookData::newEntry(QStringLiteral("cruise-1"), local(2024, 6, 1, 8, 0), 0, 0);
    // The pattern asks for a random (version 4) UUID in lower case and without braces: the third
    // group starts with 4, and the fourth with 8, 9, a or b.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(entry.id)
            .hasMatch())
        << entry.id.toStdString();
    // The same arguments give another id, so the id does not depend on the cruise or the date.
    EXPECT_NE(LogbookData::newEntry(QStringLiteral("cruise-1"), local(2024, 6, 1, 8, 0), 0, 0).id, entry.id);
    EXPECT_FALSE(entry.logbookEndDateTime.has_value());
    EXPECT_TRUE(entry.name.isEmpty());
    EXPECT_FALSE(entry.distanceManual);
    EXPECT_TRUE(entry.specialEvents.isEmpty());
    EXPECT_TRUE(entry.radioMessages.isEmpty());
    EXPECT_TRUE(entry.picturesDataList.isEmpty());

    const JsonFields json = entry.toJson();
    // The order is checked on JsonFields because a QJsonObject sorts its keys and would lose it.
    EXPECT_EQ(keysOf(json).join(u' '),
              QStringLiteral("id cruisesId logbookDateTime logbookEndDateTime name description remarks latitude "
                             "longitude nauticalCourse speed distanceTravelled distanceManual machineRunningTime "
                             "sailConfiguration fuelInPercent batterySoC engineHours generatorHours checks "
                             "maintenance guardRythm securityBriefings specialEvents radioMessages "
                             "routePolylinesJson picturesDataList audioName audioDurationMs"));
    EXPECT_EQ(json.size(), 29);
    EXPECT_TRUE(field(json, "logbookEndDateTime").isNull());
    // The lists are strings holding "[]", not JSON arrays. The route text beneath them differs:
    // with no route it is an empty string, neither null nor "[]".
    EXPECT_EQ(field(json, "specialEvents"), QJsonValue(QStringLiteral("[]")));
    EXPECT_EQ(field(json, "radioMessages"), QJsonValue(QStringLiteral("[]")));
    EXPECT_EQ(field(json, "picturesDataList"), QJsonValue(QStringLiteral("[]")));
    EXPECT_EQ(field(json, "routePolylinesJson"), QJsonValue(QString()));
    EXPECT_EQ(field(json, "distanceManual"), QJsonValue(false));
    // A QJsonValue made from an integer turns into a LongLong variant and one made from a double
    // into a Double, so this shows that the length is written as an integer.
    EXPECT_EQ(field(json, "audioDurationMs").toVariant().typeId(), QMetaType::LongLong);

    // The cache text keeps the columns' order.
    const QByteArray text = entry.toJsonText();
    const QByteArray head = QByteArray("{\"id\":\"") + entry.id.toUtf8() + QByteArray("\",\"cruisesId\":\"cruise-1\",");
    EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
    // Doubles without a fraction appear without a decimal point, so 0.0 is written as 0.
    EXPECT_TRUE(text.contains(",\"latitude\":0,\"longitude\":0,")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(",\"audioName\":\"\",\"audioDurationMs\":0}")) << text.toStdString();
}

TEST_F(LogbookRecords, DateTimesAreWrittenInUtcAndReadBackInLocalTime)
{
    // Has to come before the first local() call and stay in scope to the end, since writing and
    // reading both convert with the zone in force.
    const ZoneGuard zone(kUtcPlus2);

    // With local time two hours ahead, 01:30:05.007 on 2 June minus two hours is 23:30:05.007 on 1
    // June, so the date changes too. In the last case 1 ms and 230 µs join to the fraction
    // .001230; with no microseconds the fraction has three digits.
    const struct {
        const char *name;
        PreciseDateTime value;
        const char *written;
    } cases[] = {
        {"18:00 local", PreciseDateTime{local(2024, 6, 1, 18, 0)}, "2024-06-01T16:00:00.000Z"},
        {"just after midnight local is the day before in UTC",
         PreciseDateTime{local(2024, 6, 2, 1, 30, 5, 7)},
         "2024-06-01T23:30:05.007Z"},
        {"microseconds follow the milliseconds",
         PreciseDateTime{local(2024, 6, 1, 18, 0, 0, 1), 230},
         "2024-06-01T16:00:00.001230Z"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogbookData entry = LogbookData::newEntry(QStringLiteral("c"), c.value.dateTime, 0, 0);
        // newEntry() is given a plain QDateTime, which has no room for microseconds, so the full
        // value is put in afterwards.
        entry.logbookDateTime = c.value;
        const QJsonObject json = entry.toJsonObject();
        EXPECT_EQ(json.value(QStringLiteral("logbookDateTime")).toString(), QLatin1String(c.written));
        const LogbookData back = LogbookData::fromJson(json);
        EXPECT_EQ(back.logbookDateTime, c.value);
        // QDateTime compares instants, so a value still held in UTC could pass an equality check.
        // The time of day and the time spec are therefore checked on their own.
        EXPECT_EQ(back.logbookDateTime.dateTime.time(), c.value.dateTime.time());
        EXPECT_EQ(back.logbookDateTime.dateTime.timeSpec(), Qt::LocalTime);
    }

    // A text with another zone, or none, is read as that instant and held in local time.
    const LogbookData other =
        LogbookData::fromJson(object(R"({"id":"a","cruisesId":"c","logbookDateTime":"2024-06-01T18:00:00+05:00"})"));
    // 18:00 at +05:00 is 13:00 UTC, which is 15:00 in the test zone.
    EXPECT_EQ(other.logbookDateTime.dateTime, local(2024, 6, 1, 15, 0));
    const LogbookData noZone =
        LogbookData::fromJson(object(R"({"id":"a","cruisesId":"c","logbookDateTime":"2024-06-01T18:00:00"})"));
    // Without a zone the text is taken as local, so 18:00 stays 18:00 and is not shifted by two
    // hours.
    EXPECT_EQ(noZone.logbookDateTime.dateTime.time(), QTime(18, 0));
}

// An open entry has no end date. Writing gives an explicit null instead of dropping the column,
// and reading treats null and a missing key alike.
TEST_F(LogbookRecords, TheEndDateIsNullWhenAbsentAndReadsBackAbsentFromNullOrNothing)
{
    const ZoneGuard zone(kUtcPlus2);
    LogbookData entry = LogbookData::newEntry(QStringLiteral("c"), local(2024, 6, 1, 18, 0), 0, 0);
    EXPECT_TRUE(entry.toJsonObject().value(QStringLiteral("logbookEndDateTime")).isNull());
    entry.logbookEndDateTime = PreciseDateTime{local(2024, 6, 1, 20, 45)};
    EXPECT_EQ(entry.toJsonObject().value(QStringLiteral("logbookEndDateTime")).toString(),
              QStringLiteral("2024-06-01T18:45:00.000Z"));

    const struct {
        const char *json;
        std::optional<QTime> end;
    } cases[] = {
        {R"({"id":"a","cruisesId":"c","logbookDateTime":"2024-06-01T16:00:00.000Z"})", std::nullopt},
        {R"({"id":"a","cruisesId":"c","logbookDateTime":"2024-06-01T16:00:00.000Z","logbookEndDateTime":null})",
         std::nullopt},
        {R"({"id":"a","cruisesId":"c","logbookDateTime":"2024-06-01T16:00:00.000Z",)"
         R"("logbookEndDateTime":"2024-06-01T18:45:00.000Z"})",
         QTime(20, 45)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const LogbookData back = LogbookData::fromJson(object(c.json));
        // Must be the fatal form: the optional read back is dereferenced below, which is undefined
        // if it is empty. A failure here ends the whole test, not just this case.
        ASSERT_EQ(back.logbookEndDateTime.has_value(), c.end.has_value());
        if (c.end) {
            EXPECT_EQ(back.logbookEndDateTime->dateTime.time(), *c.end);
        }
    }
}

// Covers both ways out and back: the row object and the cache text. Equality of the entries alone
// would not show a text that changes on each save, so the text is also written a second time and
// compared.
TEST_F(LogbookRecords, AFilledEntryRoundTripsThroughTheRowAndTheCacheText)
{
    const ZoneGuard zone(kUtcPlus2);
    const LogbookData entry = filledEntry();
    EXPECT_EQ(LogbookData::fromJson(entry.toJsonObject()), entry);
    EXPECT_EQ(LogbookData::fromJsonText(entry.toJsonText()), entry);
    // Written again, the text is the same to the byte.
    EXPECT_EQ(LogbookData::fromJsonText(entry.toJsonText()).toJsonText(), entry.toJsonText());

    const QJsonObject json = entry.toJsonObject();
    EXPECT_EQ(json.value(QStringLiteral("speed")), QJsonValue(5.0));
    // The whole number 5.0 loses its decimal point in the text but still reads back as the same
    // double.
    EXPECT_TRUE(entry.toJsonText().contains(",\"speed\":5,\"distanceTravelled\":31.25,"));
    // The list is compared as a string, so its key order counts as well. The creation time 12:00
    // local becomes 10:00 UTC, while the message time, already in UTC, stays 10:30.
    EXPECT_EQ(json.value(QStringLiteral("radioMessages")).toString(),
              QStringLiteral(R"([{"id":"m-1","creationDateTime":"2024-06-01T10:00:00.000Z",)"
                             R"("radioMessageDirection":"send","radioMessageType":"allShips",)"
                             R"("radioMessageCategory":"safety","radioMessage":"Sécurité, sécurité",)"
                             R"("messageTimeUtc":"2024-06-01T10:30:00.000Z","latitude":54.4,"longitude":10.2}])"));
    // Just the first event is compared, and the closing comma shows that another one follows. In
    // the raw literal \n is a backslash and an n, the escaped form of the line break within the
    // list text. 09:45:12.005 local is 07:45:12.005 UTC.
    EXPECT_TRUE(
        json.value(QStringLiteral("specialEvents"))
            .toString()
            .startsWith(QStringLiteral(
                R"([{"id":"e-1","creationDateTime":"2024-06-01T08:00:00.000Z",)"
                R"("eventDateTime":"2024-06-01T07:45:12.005Z","eventType":"custom","customTypeName":"Dolphins",)"
                R"("customIconName":"dolphin","anchorPolylineId":"r1","anchorEnd":"start","title":"Pod of five",)"
                R"("description":"Line one\nLine two","latitude":54.5,"longitude":10.25,"pictureCount":3},)")));
}

// The entry stores picture ids, not the pictures. After reading, each picture is a reference with
// its id, enough to write the links again but not enough to save a picture row.
TEST_F(LogbookRecords, PictureLinksSurviveTheCacheButOnlyStoredPicturesAreSavedAgain)
{
    LogbookData entry = filledEntry();
    entry.picturesDataList = {storedPicture(QStringLiteral("p-1")), storedPicture(QStringLiteral("p-2"))};
    EXPECT_EQ(entry.toJsonObject().value(QStringLiteral("picturesDataList")).toString(),
              QStringLiteral(R"(["p-1","p-2"])"));
    // Both pictures are fully described, so the whole list is due for saving, in its order.
    EXPECT_EQ(entry.picturesToSave(), entry.picturesDataList);

    const LogbookData cached = LogbookData::fromJsonText(entry.toJsonText());
    ASSERT_EQ(cached.picturesDataList.size(), 2);
    EXPECT_EQ(cached.picturesDataList.at(0), PicturesData::reference(QStringLiteral("p-1")));
    EXPECT_EQ(cached.picturesDataList.at(1).id, QStringLiteral("p-2"));
    // Saved from the cache, the row keeps its links, and the picture rows are not overwritten with empty
    // references.
    EXPECT_EQ(cached.toJsonObject().value(QStringLiteral("picturesDataList")),
              entry.toJsonObject().value(QStringLiteral("picturesDataList")));
    // If references were returned here, saving an entry opened from the cache would replace the
    // stored picture rows with blank ones.
    EXPECT_TRUE(cached.picturesToSave().isEmpty());

    // A pick that stored nothing is no picture to save either.
    entry.picturesDataList.append(PicturesData::empty());
    // The list now holds three pictures, and the one made by empty() is left out.
    EXPECT_EQ(entry.picturesToSave().size(), 2);
}

// Apart from the id, the cruise and the start date, a missing or null value does not stop the
// reading: texts become empty, numbers 0, flags false and lists empty.
TEST_F(LogbookRecords, ReadingTakesAnyNumberAndDefaultsWhatIsMissingOrNull)
{
    // An empty text for a list counts as an empty list, just like null. The whole number 5 is
    // accepted for a double column.
    const LogbookData sparse = LogbookData::fromJson(
        object(R"({"id":"a","cruisesId":"c","logbookDateTime":"2024-06-01T16:00:00.000Z","name":null,"speed":5,)"
               R"("latitude":-33.25,"distanceManual":null,"audioDurationMs":1234.9,"specialEvents":"",)"
               R"("radioMessages":null,"picturesDataList":""})"));
    EXPECT_EQ(sparse.speed, 5.0);
    EXPECT_EQ(sparse.latitude, -33.25);
    EXPECT_EQ(sparse.longitude, 0.0);
    // The fraction is cut off, not rounded: 1234.9 becomes 1234.
    EXPECT_EQ(sparse.audioDurationMs, 1234);
    EXPECT_TRUE(sparse.name.isEmpty());
    EXPECT_TRUE(sparse.remarks.isEmpty());
    EXPECT_FALSE(sparse.distanceManual);
    EXPECT_TRUE(sparse.specialEvents.isEmpty());
    EXPECT_TRUE(sparse.radioMessages.isEmpty());
    EXPECT_TRUE(sparse.picturesDataList.isEmpty());

    // An element that is an empty object is an event or message of defaults.
    const LogbookData defaults =
        LogbookData::fromJson(object(R"({"id":"a","cruisesId":"c","logbookDateTime":"2024-06-01T16:00:00.000Z",)"
                                     R"("specialEvents":"[{}]","radioMessages":"[{}]"})"));
    // Fatal, since first() on an empty list is not allowed. The single empty object must yield one
    // element and not be skipped.
    ASSERT_EQ(defaults.specialEvents.size(), 1);
    EXPECT_EQ(defaults.specialEvents.first(), LogbookSpecialEventsData());
    EXPECT_EQ(defaults.specialEvents.first().eventType, LogbookSpecialEventType::other);
    // A missing date becomes 1 January 1900, 00:00 local time, a fixed value and not the current
    // time.
    EXPECT_EQ(defaults.specialEvents.first().eventDateTime.dateTime, local(1900, 1, 1, 0, 0));
    ASSERT_EQ(defaults.radioMessages.size(), 1);
    EXPECT_EQ(defaults.radioMessages.first(), RadioMessage());
}

// A value of the wrong type is an error and is not replaced by a default. That keeps a damaged row
// from being read as a plausible entry and later written back with fields lost.
TEST_F(LogbookRecords, AnEntryWithAMissingOrMistypedValueIsNotRead)
{
    // The members every entry needs, without the braces, so that a case can add a single faulty
    // member after them.
    const char *valid = R"("id":"a","cruisesId":"c","logbookDateTime":"2024-06-01T16:00:00.000Z")";

    // The first six cases spoil a required member and are written out in full. The others put the
    // valid members in for %1, so the added member is the sole reason for the error. The multiple
    // backslashes keep the outer JSON valid while the list text inside it is broken or mistyped.
    const struct {
        const char *name;
        QString json;
    } cases[] = {
        {"no id", R"({"cruisesId":"c","logbookDateTime":"2024-06-01T16:00:00.000Z"})"},
        {"no cruise", R"({"id":"a","logbookDateTime":"2024-06-01T16:00:00.000Z"})"},
        {"id as number", R"({"id":7,"cruisesId":"c","logbookDateTime":"2024-06-01T16:00:00.000Z"})"},
        {"no date", R"({"id":"a","cruisesId":"c"})"},
        {"date null", R"({"id":"a","cruisesId":"c","logbookDateTime":null})"},
        {"date in another form", R"({"id":"a","cruisesId":"c","logbookDateTime":"01.06.2024 18:00"})"},
        {"end date as number", QStringLiteral("{%1,\"logbookEndDateTime\":1717257600}")},
        {"name as number", QStringLiteral("{%1,\"name\":5}")},
        {"speed as text", QStringLiteral("{%1,\"speed\":\"5.0\"}")},
        {"distanceManual as text", QStringLiteral("{%1,\"distanceManual\":\"true\"}")},
        {"audio length as text", QStringLiteral("{%1,\"audioDurationMs\":\"1234\"}")},
        {"events as an array", QStringLiteral("{%1,\"specialEvents\":[]}")},
        {"events text of an object", QStringLiteral("{%1,\"specialEvents\":\"{}\"}")},
        {"events text not JSON", QStringLiteral("{%1,\"specialEvents\":\"[{\\\"id\\\":\"}")},
        {"event with a mistyped title", QStringLiteral("{%1,\"specialEvents\":\"[{\\\"title\\\":5}]\"}")},
        {"messages text of numbers", QStringLiteral("{%1,\"radioMessages\":\"[1,2]\"}")},
        {"message with a bad time",
         QStringLiteral("{%1,\"radioMessages\":\"[{\\\"messageTimeUtc\\\":\\\"soon\\\"}]\"}")},
        {"pictures as an array", QStringLiteral("{%1,\"picturesDataList\":[\"p\"]}")},
        {"picture ids as numbers", QStringLiteral("{%1,\"picturesDataList\":\"[1]\"}")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Just the templates go through arg(); the complete texts hold no place marker and are
        // used as they are.
        const QString json = c.json.contains(QStringLiteral("%1")) ? c.json.arg(QLatin1String(valid)) : c.json;
        const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
        // Makes sure that the case itself is well-formed JSON, so the exception below comes from
        // the entry's own checks and not from a slip in the test text.
        ASSERT_TRUE(document.isObject()) << json.toStdString();
        EXPECT_THROW((void)LogbookData::fromJson(document.object()), AppError);
    }
    // The text reader reports a root that is no object and a text cut short with the same AppError
    // as a bad field.
    EXPECT_THROW((void)LogbookData::fromJsonText("[]"), AppError);
    EXPECT_THROW((void)LogbookData::fromJsonText("{\"id\":"), AppError);
}

// JSON has no notation for NaN or infinity. The entry must still give a text that can be read,
// with 0 in place of such a value, both in its own columns and inside the event and message texts.
TEST_F(LogbookRecords, NumbersJsonCannotHoldAreWrittenAsZero)
{
    LogbookData entry = filledEntry();
    entry.latitude = std::numeric_limits<double>::quiet_NaN();
    entry.speed = std::numeric_limits<double>::infinity();
    entry.specialEvents[0].longitude = -std::numeric_limits<double>::infinity();
    entry.radioMessages[0].latitude = std::numeric_limits<double>::quiet_NaN();
    const LogbookData back = LogbookData::fromJsonText(entry.toJsonText());
    EXPECT_EQ(back.latitude, 0.0);
    EXPECT_EQ(back.speed, 0.0);
    EXPECT_EQ(back.specialEvents.at(0).longitude, 0.0);
    EXPECT_EQ(back.radioMessages.at(0).latitude, 0.0);
    // A finite neighbour keeps its value, so the replacement works per number.
    EXPECT_EQ(back.longitude, entry.longitude);
}

TEST_F(LogbookRecords, EventsReadTheirKindCountAndDatesByTheStoredRules)
{
    const ZoneGuard zone(kUtcPlus2);

    // Kind names must match exactly: "storm", "Other" and "WEATHER" are all read as other. Counts
    // are cut towards zero, so 2.7 gives 2 and -1.5 gives -1, not -2; a null or missing count is
    // 0.
    const struct {
        const char *json;
        LogbookSpecialEventType type;
        qint64 pictureCount;
    } cases[] = {
        {R"({"eventType":"weather","pictureCount":2.7})", LogbookSpecialEventType::weather, 2},
        {R"({"eventType":"custom","pictureCount":4})", LogbookSpecialEventType::custom, 4},
        {R"({"eventType":"storm"})", LogbookSpecialEventType::other, 0},
        {R"({"eventType":"Other"})", LogbookSpecialEventType::other, 0},
        {R"({"eventType":"WEATHER","pictureCount":null})", LogbookSpecialEventType::other, 0},
        {R"({"eventType":null,"pictureCount":-1.5})", LogbookSpecialEventType::other, -1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const LogbookSpecialEventsData event = LogbookSpecialEventsData::fromJson(object(c.json));
        EXPECT_EQ(event.eventType, c.type);
        EXPECT_EQ(event.pictureCount, c.pictureCount);
        EXPECT_TRUE(event.id.isEmpty());
        EXPECT_EQ(event.eventDateTime.dateTime, local(1900, 1, 1, 0, 0));
        EXPECT_EQ(event.creationDateTime.dateTime, local(1900, 1, 1, 0, 0));
    }

    // An unknown kind name is tolerated, but a kind that is no text is an error. The same goes for
    // numbers given as text, an unreadable date, and 1e300, which is far beyond the range of a
    // 64-bit count.
    for (const char *json : {R"({"eventType":3})",
                             R"({"latitude":"54.1"})",
                             R"({"pictureCount":"2"})",
                             R"({"eventDateTime":"yesterday"})",
                             R"({"title":["a"]})",
                             R"({"pictureCount":1e300})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW((void)LogbookSpecialEventsData::fromJson(object(json)), AppError);
    }

    // The event object: 13 keys in order; a custom event keeps its type's name and icon.
    LogbookSpecialEventsData custom;
    custom.id = QStringLiteral("e");
    custom.eventType = LogbookSpecialEventType::custom;
    custom.customTypeName = QStringLiteral("Dolphins");
    custom.customIconName = QStringLiteral("dolphin");
    custom.eventDateTime = PreciseDateTime{local(2024, 6, 1, 18, 0)};
    const JsonFields fields = custom.toJson();
    EXPECT_EQ(keysOf(fields).join(u' '),
              QStringLiteral("id creationDateTime eventDateTime eventType customTypeName customIconName "
                             "anchorPolylineId anchorEnd title description latitude longitude pictureCount"));
    EXPECT_EQ(field(fields, "eventType"), QJsonValue(QStringLiteral("custom")));
    EXPECT_EQ(field(fields, "eventDateTime"), QJsonValue(QStringLiteral("2024-06-01T16:00:00.000Z")));
    // jsonObjectOf() gives up the field order, which does no harm because reading looks values up
    // by key.
    EXPECT_EQ(LogbookSpecialEventsData::fromJson(jsonObjectOf(fields)), custom);
}

// The event and message readers share the same rules for the surrounding list, so each text is
// given to both.
TEST_F(LogbookRecords, ListTextsReadOnlyArraysOfObjects)
{
    for (const char *text : {"", "[]"}) {
        EXPECT_TRUE(specialEventsFromJsonText(QString::fromLatin1(text)).isEmpty()) << text;
        EXPECT_TRUE(radioMessagesFromJsonText(QString::fromLatin1(text)).isEmpty()) << text;
    }
    // A single space is not taken for an empty text, one null element rejects the whole list, and
    // a JSON string that contains "[]" is not a list.
    for (const char *text : {"{}", "[1]", "[{}, null]", "[", " ", "\"[]\""}) {
        EXPECT_THROW((void)specialEventsFromJsonText(QString::fromLatin1(text)), AppError) << text;
        EXPECT_THROW((void)radioMessagesFromJsonText(QString::fromLatin1(text)), AppError) << text;
    }
    // An empty list is written as "[]", although an empty text is accepted on reading too.
    EXPECT_EQ(specialEventsToJsonText({}), QStringLiteral("[]"));
    EXPECT_EQ(radioMessagesToJsonText({}), QStringLiteral("[]"));
    EXPECT_EQ(specialEventsFromJsonText(QStringLiteral(R"([{"id":"1"},{"id":"2"}])")).at(1).id, QStringLiteral("2"));
}

TEST_F(LogbookRecords, RadioMessagesKeepTheirTimeInUtcAndUnknownNamesAsUnkown)
{
    // Two hours ahead of UTC, nine hours behind and UTC itself: the time must come out as 10:30
    // UTC on 1 June in each, which a conversion to local time on reading would break.
    for (const char *zoneName : {kUtcPlus2, "<-09>9", "UTC0"}) {
        const ZoneGuard zone(zoneName);
        SCOPED_TRACE(zoneName);
        const RadioMessage message = RadioMessage::fromJson(
            object(R"({"id":"m","messageTimeUtc":"2024-06-01T10:30:00.000Z","radioMessageType":"individual",)"
                   R"("radioMessageDirection":"Received"})"));
        EXPECT_EQ(message.messageTimeUtc.dateTime.timeSpec(), Qt::UTC);
        EXPECT_EQ(message.messageTimeUtc.dateTime.time(), QTime(10, 30));
        EXPECT_EQ(message.messageTimeUtc.dateTime.date(), QDate(2024, 6, 1));
        EXPECT_EQ(message.radioMessageType, RadioMessageType::individual);
        // "Received" differs from the stored name "received" in its first letter and so falls back
        // to unkown. The category is missing from the text and gets the same value.
        EXPECT_EQ(message.radioMessageDirection, RadioMessageDirection::unkown);
        EXPECT_EQ(message.radioMessageCategory, RadioMessageCategory::unkown);
        const JsonFields written = message.toJson();
        // This spelling is what rows and cache contain, so it belongs to the stored format.
        EXPECT_EQ(field(written, "radioMessageCategory"), QJsonValue(QStringLiteral("unkown")));
        EXPECT_EQ(field(written, "messageTimeUtc"), QJsonValue(QStringLiteral("2024-06-01T10:30:00.000Z")));
        EXPECT_EQ(RadioMessage::fromJson(jsonObjectOf(written)), message);
    }

    // Without a time: 1 January 1900, 00:00 local time, held in UTC.
    const ZoneGuard zone(kUtcPlus2);
    const RadioMessage empty = RadioMessage::fromJson(QJsonObject());
    EXPECT_EQ(empty.messageTimeUtc.dateTime.timeSpec(), Qt::UTC);
    EXPECT_EQ(empty.messageTimeUtc.dateTime, local(1900, 1, 1, 0, 0));
    // Midnight on 1 January 1900 at two hours ahead is 22:00 UTC on the day before, hence the year
    // 1899.
    EXPECT_EQ(field(empty.toJson(), "messageTimeUtc"), QJsonValue(QStringLiteral("1899-12-31T22:00:00.000Z")));
    EXPECT_EQ(keysOf(empty.toJson()).join(u' '),
              QStringLiteral("id creationDateTime radioMessageDirection radioMessageType radioMessageCategory "
                             "radioMessage messageTimeUtc latitude longitude"));
    for (const char *json : {R"({"radioMessageCategory":1})", R"({"radioMessage":false})", R"({"longitude":"1"})"}) {
        EXPECT_THROW((void)RadioMessage::fromJson(object(json)), AppError) << json;
    }
}

// Takes each value to its name and back, and then compares all names in the order of their arrays.
// A renamed value would pass the first check but fail the second; rows stored under the old name
// would no longer be recognised.
TEST_F(LogbookRecords, EnumerationsAreStoredByTheirNames)
{
    QStringList names;
    for (const LogbookSpecialEventType type : kLogbookSpecialEventTypes) {
        EXPECT_EQ(logbookSpecialEventTypeFromName(logbookSpecialEventTypeName(type)), type);
        names << logbookSpecialEventTypeName(type);
    }
    for (const RadioMessageCategory value : kRadioMessageCategories) {
        EXPECT_EQ(radioMessageCategoryFromName(radioMessageCategoryName(value)), value);
        names << radioMessageCategoryName(value);
    }
    for (const RadioMessageType value : kRadioMessageTypes) {
        EXPECT_EQ(radioMessageTypeFromName(radioMessageTypeName(value)), value);
        names << radioMessageTypeName(value);
    }
    for (const RadioMessageDirection value : kRadioMessageDirections) {
        EXPECT_EQ(radioMessageDirectionFromName(radioMessageDirectionName(value)), value);
        names << radioMessageDirectionName(value);
    }
    EXPECT_EQ(names.join(u' '),
              QStringLiteral("weather emergency equipment encounters other custom "
                             "distress routine safety urgency unkown "
                             "allShips group individual position unkown "
                             "received send relayed unkown"));
    // The text form puts the enumeration's name before the value and is separate from the bare
    // name used for storage.
    EXPECT_EQ(logbookSpecialEventTypeText(LogbookSpecialEventType::encounters),
              QStringLiteral("LogbookSpecialEventType.encounters"));
    EXPECT_EQ(radioMessageCategoryText(RadioMessageCategory::unkown), QStringLiteral("RadioMessageCategory.unkown"));
    EXPECT_EQ(radioMessageTypeText(RadioMessageType::allShips), QStringLiteral("RadioMessageType.allShips"));
    EXPECT_EQ(radioMessageDirectionText(RadioMessageDirection::send), QStringLiteral("RadioMessageDirection.send"));
    // The usual spelling is not a stored name, and it reaches the same value through the fallback
    // for names that are not recognised.
    EXPECT_EQ(radioMessageCategoryFromName(QStringLiteral("unknown")), RadioMessageCategory::unkown);
}

// The label and the icon name depend on the kind first; the custom name and icon count just for
// the custom kind.
TEST_F(LogbookRecords, KindsAreLabelledAndDrawnByTheirRules)
{
    // Labels come from the shared texts, so the language has to be chosen before typeLabel() is
    // called.
    AppState::instance().texts.fill(AppLanguages::de);

    // An event of kind other ignores its leftover "Dolphins" and "dolphin". A custom event with no
    // name or icon falls back to the label "Sonstiges" and to alertCircle. An icon name that is
    // set but not known gives alertCircleOutline instead, and "Dolphin" shows that the case of the
    // letters matters.
    const struct {
        LogbookSpecialEventType type;
        const char *customName;
        const char *customIcon;
        const char *label;
        const char *icon;
    } cases[] = {
        {LogbookSpecialEventType::weather, "", "", "Wetter", "alertCircle"},
        {LogbookSpecialEventType::emergency, "", "", "Notfall", "alertCircle"},
        {LogbookSpecialEventType::equipment, "", "", "Ausrüstung", "alertCircle"},
        {LogbookSpecialEventType::encounters, "", "", "Begegnungen", "alertCircle"},
        {LogbookSpecialEventType::other, "Dolphins", "dolphin", "Sonstiges", "alertCircle"},
        {LogbookSpecialEventType::custom, "Dolphins", "dolphin", "Dolphins", "dolphin"},
        {LogbookSpecialEventType::custom, "", "", "Sonstiges", "alertCircle"},
        {LogbookSpecialEventType::custom, "Kelp", "noSuchIcon", "Kelp", "alertCircleOutline"},
        {LogbookSpecialEventType::custom, "Kelp", "Dolphin", "Kelp", "alertCircleOutline"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.customIcon);
        LogbookSpecialEventsData event;
        event.eventType = c.type;
        event.customTypeName = QString::fromUtf8(c.customName);
        event.customIconName = QString::fromUtf8(c.customIcon);
        EXPECT_EQ(LogbookSpecialEventsData::typeLabel(event.eventType, event.customTypeName),
                  QString::fromUtf8(c.label));
        EXPECT_EQ(event.iconName(), QLatin1String(c.icon));
    }
    // The checks above deal with names; here an icon is really drawn, so the assets are set up
    // first. An unknown name must still give a picture, not a null one.
    initAssets();
    LogbookSpecialEventsData unknown;
    unknown.eventType = LogbookSpecialEventType::custom;
    unknown.customIconName = QStringLiteral("noSuchIcon");
    EXPECT_FALSE(unknown.icon(Qt::black).isNull());
}

// The kind, type name and icon are replaced whatever the event was before, but a title the user
// has typed is kept. A single space counts as typed, since the title is not trimmed before the
// test.
TEST_F(LogbookRecords, ApplyingATypeFillsOnlyAnEmptyTitle)
{
    const CustomEventType type{QStringLiteral("Whales"), QStringLiteral("fish"), QStringLiteral("Whale sighted")};

    const struct {
        const char *title;
        const char *expected;
    } cases[] = {
        {"", "Whale sighted"},
        {" ", " "},
        {"Humpback", "Humpback"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        LogbookSpecialEventsData event;
        event.eventType = LogbookSpecialEventType::weather;
        event.title = QString::fromLatin1(c.title);
        event.applyCustomType(type);
        EXPECT_EQ(event.eventType, LogbookSpecialEventType::custom);
        EXPECT_EQ(event.customTypeName, QStringLiteral("Whales"));
        EXPECT_EQ(event.customIconName, QStringLiteral("fish"));
        EXPECT_EQ(event.title, QString::fromLatin1(c.expected));
    }
}

TEST_F(LogbookRecords, AMovedEntryTakesItsEventsAndRadioMessagesAlongByWholeDays)
{
    // Summer time begins in the night to 31 March 2024.
    const ZoneGuard zone("Europe/Berlin");
    const QDateTime radioTime(QDate(2024, 3, 29), QTime(22, 5), QTimeZone::utc()); // 23:05 local
    LogbookData entry = LogbookData::newEntry(QStringLiteral("cruise-1"), local(2024, 3, 29, 18, 0), 0.0, 0.0);
    LogbookSpecialEventsData squall;
    squall.eventDateTime = PreciseDateTime{local(2024, 3, 29, 23, 30), 250};
    squall.creationDateTime = PreciseDateTime{local(2024, 3, 29, 23, 40)};
    entry.specialEvents = {squall};
    RadioMessage call;
    call.messageTimeUtc = PreciseDateTime{radioTime, 250};
    entry.radioMessages = {call};

    // Days are counted between calendar dates, not from elapsed time. From 29 March 18:00 to 1
    // April 08:00 just 61 hours pass, but the dates are three days apart, so the events move by
    // three. A new time on the same date moves them by none.
    const struct {
        const char *what;
        QDateTime start;
        std::optional<QDateTime> end;
        int days;
    } cases[] = {
        {"three days later, over the change to summer time", local(2024, 4, 1, 8, 0), std::nullopt, 3},
        {"a day earlier", local(2024, 3, 28, 7, 0), local(2024, 3, 28, 19, 0), -1},
        {"another time of the same day", local(2024, 3, 29, 0, 15), local(2024, 3, 29, 23, 50), 0},
    };

    for (const auto &c : cases) {
        // Each case works on a fresh copy, since moveTo() changes the entry and the shifts would
        // otherwise add up.
        LogbookData moved = entry;
        moved.moveTo(c.start, c.end);
        // The new start is a plain QDateTime, so the entry's own microseconds are expected to be
        // 0.
        EXPECT_EQ(moved.logbookDateTime, (PreciseDateTime{c.start, 0})) << c.what;
        EXPECT_EQ(moved.logbookEndDateTime.has_value(), c.end.has_value()) << c.what;
        if (c.end) {
            EXPECT_EQ(moved.logbookEndDateTime->dateTime, *c.end) << c.what;
        }
        // The event keeps its local time of day, the radio message its time in UTC; both keep their
        // microseconds, and the event its creation time.
        const LogbookSpecialEventsData &event = moved.specialEvents.first();
        // Built from date and time of day, not by adding hours. Three days on, the squall is at
        // 23:30 on 1 April; adding 72 hours across the clock change would give 00:30 on 2 April.
        const QDateTime eventTime(QDate(2024, 3, 29).addDays(c.days), QTime(23, 30), Qt::LocalTime);
        EXPECT_EQ(event.eventDateTime, (PreciseDateTime{eventTime, 250})) << c.what;
        EXPECT_EQ(event.creationDateTime, squall.creationDateTime) << c.what;
        // The days are added in UTC: 22:05 on 29 March becomes 22:05 on 1 April. In local time
        // that is a move from 23:05 to 00:05 on 2 April, because summer time has begun.
        EXPECT_EQ(moved.radioMessages.first().messageTimeUtc, (PreciseDateTime{radioTime.addDays(c.days), 250}))
            << c.what;
    }
}

// The clock is read before and after the two calls, so the start times can be checked against a
// span without a fixed time.
TEST_F(LogbookRecords, NewEventsAndMessagesStartNowAtTheLastKnownPosition)
{
    AppState::instance().lastPosition = GeoPosition{54.3, 10.1};
    const QDateTime before = QDateTime::currentDateTime();
    const LogbookSpecialEventsData event = LogbookSpecialEventsData::initDefaults();
    const RadioMessage message = radioMessageInitDefaults();
    const QDateTime after = QDateTime::currentDateTime();

    // 36 characters is the length of a UUID with hyphens and without braces.
    EXPECT_EQ(event.id.size(), 36);
    EXPECT_EQ(event.id, event.id.toLower());
    EXPECT_NE(LogbookSpecialEventsData::initDefaults().id, event.id);
    EXPECT_EQ(event.eventType, LogbookSpecialEventType::other);
    // Both dates must be equal to the microsecond, so they have to come from one reading of the
    // clock.
    EXPECT_EQ(event.creationDateTime, event.eventDateTime);
    EXPECT_TRUE(event.eventDateTime.dateTime >= before && event.eventDateTime.dateTime <= after);
    EXPECT_EQ(event.latitude, 54.3);
    EXPECT_EQ(event.longitude, 10.1);
    EXPECT_EQ(event.pictureCount, 0);
    EXPECT_TRUE(event.title.isEmpty() && event.customTypeName.isEmpty() && event.anchorEnd.isEmpty());

    EXPECT_EQ(message.id.size(), 36);
    EXPECT_EQ(message.radioMessageCategory, RadioMessageCategory::unkown);
    EXPECT_EQ(message.radioMessageType, RadioMessageType::unkown);
    EXPECT_EQ(message.radioMessageDirection, RadioMessageDirection::unkown);
    EXPECT_EQ(message.messageTimeUtc.dateTime.timeSpec(), Qt::UTC);
    // The message time is in UTC and the bounds are local, which works because QDateTime compares
    // instants.
    EXPECT_TRUE(message.messageTimeUtc.dateTime >= before && message.messageTimeUtc.dateTime <= after);
    EXPECT_EQ(message.latitude, 54.3);

    // The title is matched with its exact letters: for an emergency, "MoB" marks a man overboard
    // and "MOB" does not.
    LogbookSpecialEventsData mob = event;
    mob.eventType = LogbookSpecialEventType::emergency;
    mob.title = QStringLiteral("MoB");
    EXPECT_TRUE(mob.isManOverboard());
    mob.title = QStringLiteral("MOB");
    EXPECT_FALSE(mob.isManOverboard());
}

} // namespace
} // namespace velmar
