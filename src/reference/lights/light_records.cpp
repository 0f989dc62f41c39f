/*
 * Reads navigation lights out of light-list text, OpenStreetMap tags and stored JSON, and turns
 * the records back into JSON and short display texts. The list reader reduces a characteristic to
 * one compact string, takes character, group and colours from it, and pairs the colours with
 * ranges scanned from a second text. Periods, ranges and coordinates in texts go through one
 * strict number routine, where an unreadable number becomes 0. The JSON readers raise an AppError
 * on a wrong type instead, so their callers must expect exceptions. Apart from constant tables the
 * code holds no state, so calls do not depend on each other.
 */
#include "reference/lights/light_records.h"

#include "backend/strict_rows.h"
#include "platform/async/errors.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

namespace velmar
{
namespace
{

// The parsers hand around pointers into the table below, so equal pointers mean equal colours and
// a pointer can serve as a hash key.
struct LightColourCode {
    char16_t first;
    char16_t second; // 0 for one-letter codes
    const char16_t *name;
};

// The colour letters of the List of Lights; no other code is recognised.
constexpr LightColourCode kLightColourCodes[] = {
    {u'B', u'u', u"blue"},
    {u'O', u'r', u"orange"},
    {u'W', 0, u"white"},
    {u'R', 0, u"red"},
    {u'G', 0, u"green"},
    {u'Y', 0, u"yellow"},
};

// The characters a characteristic may start with, longer ones before their prefixes.
constexpr const char16_t *kLightCharacters[] = {u"VQ", u"UQ", u"LFl", u"Fl", u"Iso", u"Oc", u"Mo", u"Al", u"Q", u"F"};

// ASCII digits alone count. QChar::isDigit would also accept digits of other scripts, which the
// number conversion below cannot read.
bool isLightDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isLightDigitOrPoint(QChar c)
{
    return isLightDigit(c) || c == u'.';
}

// A run of digits and points (or a decimal text with "," already replaced) as a finite double, else 0.
double lightNumberOfAscii(QStringView text)
{
    // The text is narrowed to bytes for std::from_chars, which ignores the locale, so a decimal
    // point means the same on every system. A character outside ASCII ends with 0 before the
    // narrowing could turn it into something else.
    std::string bytes;
    bytes.reserve(std::size_t(text.size()));
    for (const QChar c : text) {
        if (c.unicode() > 0x7f) {
            return 0.0;
        }
        bytes.push_back(c == u',' ? '.' : char(c.unicode()));
    }
    double value = 0.0;
    const auto result = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    // The whole text has to be consumed: "7.5" gives 7.5, while "1.2.3" stops at the second point
    // and gives 0. std::from_chars also understands "inf" and "nan", which the finite test turns
    // into 0.
    if (result.ec != std::errc() || result.ptr != bytes.data() + bytes.size() || !std::isfinite(value)) {
        return 0.0;
    }
    return value;
}

// Length of the run of digits and points starting at `from`.
qsizetype lightDigitOrPointRun(QStringView text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && isLightDigitOrPoint(text[end])) {
        ++end;
    }
    return end - from;
}

// The colour code starting at `at` in `text`, or nullptr.
const LightColourCode *lightColourCodeAt(QStringView text, qsizetype at)
{
    for (const LightColourCode &code : kLightColourCodes) {
        // The index is not checked here, so `at` must lie inside the text. A two-letter code needs
        // both letters: "Bu" is blue, but a "B" before anything else is no colour.
        if (text[at] != code.first) {
            continue;
        }
        if (code.second == 0 || (at + 1 < text.size() && text[at + 1] == code.second)) {
            return &code;
        }
    }
    return nullptr;
}

// The whole text has to equal a code, unlike in lightColourCodeAt, which looks at what starts at
// an index: "W" is found, "Wx" is not. The size is compared first, which keeps the reads of
// code[0] and code[1] within the text.
const LightColourCode *lightColourCodeNamed(QStringView code)
{
    for (const LightColourCode &known : kLightColourCodes) {
        const qsizetype length = known.second == 0 ? 1 : 2;
        if (code.size() == length && code[0] == known.first && (length == 1 || code[1] == known.second)) {
            return &known;
        }
    }
    return nullptr;
}

// The length of a group in parentheses, "(6)" or "(2+1)", starting at `at`; 0 when none starts there.
qsizetype lightGroupInParenthesesAt(QStringView text, qsizetype at)
{
    if (text[at] != u'(') {
        return 0;
    }
    qsizetype pos = at + 1;
    const qsizetype firstDigits = pos;
    while (pos < text.size() && isLightDigit(text[pos])) {
        ++pos;
    }
    if (pos == firstDigits || pos == text.size()) {
        return 0;
    }
    if (text[pos] == u')') {
        return pos + 1 - at;
    }
    if (text[pos] != u'+') {
        return 0;
    }
    ++pos;
    const qsizetype secondDigits = pos;
    while (pos < text.size() && isLightDigit(text[pos])) {
        ++pos;
    }
    // "(2+1)" gets past this test and has length 5. A third number, as in "(3+2+1)", puts a "+"
    // where the ")" is needed and gives 0, so the caller goes through that text character by
    // character.
    if (pos == secondDigits || pos == text.size() || text[pos] != u')') {
        return 0;
    }
    return pos + 1 - at;
}

// The period: the number behind the first "period" that is followed by blanks and a digit or point.
double lightPeriodOfCharacteristic(QStringView characteristic)
{
    constexpr QStringView kPeriod = u"period";
    qsizetype from = 0;
    while (true) {
        const qsizetype at = characteristic.indexOf(kPeriod, from);
        if (at < 0) {
            return 0.0;
        }
        qsizetype pos = at + kPeriod.size();
        while (pos < characteristic.size() && characteristic[pos].isSpace()) {
            ++pos;
        }
        const qsizetype run = lightDigitOrPointRun(characteristic, pos);
        if (run > 0) {
            return lightNumberOfAscii(characteristic.mid(pos, run));
        }
        // Something else followed the word, such as the "s" of "periods", so the search resumes
        // one character on. In "periods: period 10s" the second hit gives 10.
        from = at + 1;
    }
}

// One code and its range out of a range text such as "W. 15": a capital, an optional small letter, an
// optional point, blanks, then digits and points.
struct LightRangeMatch {
    qsizetype end = 0;
    QStringView code;
    QStringView number;
};

// In "W. 15\nR. 11" a call at 0 takes "W", passes the point and the blank and reads "15"; `end` is
// then 5, the index of the line break. Code and number are views into `text`, which has to outlive
// the match.
std::optional<LightRangeMatch> lightRangeMatchAt(QStringView text, qsizetype at)
{
    const QChar capital = text[at];
    if (capital < u'A' || capital > u'Z') {
        return std::nullopt;
    }
    const bool small = at + 1 < text.size() && text[at + 1] >= u'a' && text[at + 1] <= u'z';
    // The alternatives in the order a backtracking matcher tries them.
    for (const bool takeSmall : {true, false}) {
        if (takeSmall && !small) {
            continue;
        }
        const qsizetype codeEnd = at + 1 + (takeSmall ? 1 : 0);
        const bool point = codeEnd < text.size() && text[codeEnd] == u'.';
        for (const bool takePoint : {true, false}) {
            if (takePoint && !point) {
                continue;
            }
            qsizetype pos = codeEnd + (takePoint ? 1 : 0);
            while (pos < text.size() && text[pos].isSpace()) {
                ++pos;
            }
            const qsizetype run = lightDigitOrPointRun(text, pos);
            if (run > 0) {
                return LightRangeMatch{pos + run, text.mid(at, codeEnd - at), text.mid(pos, run)};
            }
        }
    }
    return std::nullopt;
}

// The empty text is refused explicitly, because its run length 0 equals its size and it would
// otherwise pass as a number.
bool isLightNumberText(QStringView text)
{
    return !text.isEmpty() && lightDigitOrPointRun(text, 0) == text.size();
}

// 10.0 becomes "10" and 7.5 becomes "7.5": the shortest form drops trailing zeros, and 'f' keeps
// exponents out.
QString shortLightNumberText(double value)
{
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

std::optional<double> optionalLightNumber(const QJsonObject &json, const QString &key)
{
    return rows::numberOrNull(json, key);
}

// An absent value is written as null rather than left out, so the key is present and reads back as
// no value.
QJsonValue lightJsonOf(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// A member that must be an array when present; missing or null give an empty one.
QJsonArray lightArrayMember(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isArray()) {
        throw AppError(QStringLiteral("FormatException: \"%1\" is not a list").arg(key));
    }
    return value.toArray();
}

} // namespace

// Keys and value types have to stay in step with fromJson, which reads the stored lights back.
QJsonObject LightSector::toJson() const
{
    return QJsonObject{
        {QStringLiteral("character"), character},
        {QStringLiteral("colour"), colour},
        {QStringLiteral("group"), group},
        {QStringLiteral("periodSeconds"), periodSeconds},
        {QStringLiteral("rangeNm"), rangeNm},
        {QStringLiteral("sectorStart"), lightJsonOf(sectorStart)},
        {QStringLiteral("sectorEnd"), lightJsonOf(sectorEnd)},
    };
}

LightSector LightSector::fromJson(const QJsonObject &json)
{
    LightSector sector;
    sector.character = rows::textOrNull(json, QStringLiteral("character")).value_or(QString());
    sector.colour = rows::textOrNull(json, QStringLiteral("colour")).value_or(QString());
    const std::optional<qint64> group = rows::integerOrNull(json, QStringLiteral("group"));
    // The range is tested before the cast, since narrowing a larger qint64 to int would silently
    // give another number.
    if (group && (*group < INT_MIN || *group > INT_MAX)) {
        throw AppError(QStringLiteral("FormatException: \"group\" is out of range"));
    }
    sector.group = group ? int(*group) : 1;
    sector.periodSeconds = optionalLightNumber(json, QStringLiteral("periodSeconds")).value_or(0.0);
    sector.rangeNm = optionalLightNumber(json, QStringLiteral("rangeNm")).value_or(0.0);
    // The bounds stay optional, unlike the numbers above: 0 degrees is a real direction, so it
    // cannot stand for "not given".
    sector.sectorStart = optionalLightNumber(json, QStringLiteral("sectorStart"));
    sector.sectorEnd = optionalLightNumber(json, QStringLiteral("sectorEnd"));
    return sector;
}

QJsonObject NearbyLight::toJson() const
{
    QJsonArray sectorArray;
    for (const LightSector &sector : sectors) {
        sectorArray.append(sector.toJson());
    }
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("reference"), reference},
        {QStringLiteral("lat"), position.latitude},
        {QStringLiteral("lon"), position.longitude},
        {QStringLiteral("seamarkType"), seamarkType},
        {QStringLiteral("sectors"), sectorArray},
    };
}

NearbyLight NearbyLight::fromJson(const QJsonObject &json)
{
    NearbyLight light;
    light.name = rows::textOrNull(json, QStringLiteral("name")).value_or(QString());
    light.reference = rows::textOrNull(json, QStringLiteral("reference")).value_or(QString());
    light.position.latitude = optionalLightNumber(json, QStringLiteral("lat")).value_or(0.0);
    light.position.longitude = optionalLightNumber(json, QStringLiteral("lon")).value_or(0.0);
    light.seamarkType = rows::textOrNull(json, QStringLiteral("seamarkType")).value_or(QString());
    const QJsonArray sectorArray = lightArrayMember(json, QStringLiteral("sectors"));
    light.sectors.reserve(sectorArray.size());
    for (const QJsonValue &sector : sectorArray) {
        // QJsonValue::toObject gives an empty object for any other type, which would pass as a
        // sector made of defaults. That is why the type is tested first.
        if (!sector.isObject()) {
            throw AppError(QStringLiteral("FormatException: a light sector is not an object"));
        }
        light.sectors.append(LightSector::fromJson(sector.toObject()));
    }
    return light;
}

double NearbyLight::distanceNmFrom(const GeoPosition &from) const
{
    // The metres are rounded before the division: 2777.6 m becomes 2778 m and so 1.5 nautical
    // miles. Lights less than a metre apart in distance can therefore compare as equal.
    return std::round(vincentyDistanceMeters(from, position)) / 1852.0;
}

double NearbyLight::bearingFrom(const GeoPosition &from) const
{
    return initialBearingDegrees(from, position);
}

double parseLightNumber(const QJsonValue &value)
{
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isString()) {
        // The temporary QString lives until the call has returned, so the view into it stays valid
        // for as long as it is read.
        return parseLightNumber(QStringView(value.toString()));
    }
    return 0.0;
}

double parseLightNumber(QStringView text)
{
    QStringView trimmed = text.trimmed();
    // std::from_chars takes a minus but no plus, so one plus is removed here. A second sign behind
    // it is refused, as "+-5" would otherwise be read as -5.
    if (trimmed.startsWith(u'+')) {
        trimmed = trimmed.mid(1);
        if (trimmed.startsWith(u'+') || trimmed.startsWith(u'-')) {
            return 0.0;
        }
    }
    return lightNumberOfAscii(trimmed);
}

// With "Fl.(3)W.R.\nperiod 10s" and "W. 15\nR. 11" the compact line is "Fl(3)WR". That gives
// character "Fl", group 3 and period 10, then a white sector with range 15 and a red one with
// range 11. An empty result means the entry cannot be used; it is not an error.
QList<LightSector> parseLightCharacteristic(QStringView characteristic, QStringView rangeText)
{
    if (characteristic.trimmed().isEmpty()) {
        return {};
    }

    // The first line without points and blanks: "Fl.(3)W.R." becomes "Fl(3)WR".
    qsizetype lineEnd = characteristic.indexOf(u'\n');
    // Without a line break the whole text is the first line.
    if (lineEnd < 0) {
        lineEnd = characteristic.size();
    }
    QString compact;
    compact.reserve(lineEnd);
    for (const QChar c : characteristic.first(lineEnd)) {
        if (c != u'.' && c != u' ') {
            compact.append(c);
        }
    }

    QString character;
    // The first hit wins, so the table order matters: with "F" ahead of "Fl", "Fl(3)WR" would be
    // read as "F".
    for (const char16_t *known : kLightCharacters) {
        if (compact.startsWith(QStringView(known))) {
            character = QString::fromUtf16(known);
            break;
        }
    }
    if (character.isEmpty()) {
        return {};
    }
    // The length belongs to the character as written, because the colours are searched behind it.
    // "UQ" is then filed as "VQ", so no sector from here carries "UQ".
    const qsizetype characterLength = character.size();
    if (character == QStringView(u"UQ")) {
        character = QStringLiteral("VQ");
    }

    int group = 1;
    // Finds the first parenthesis with a digit behind it and passes over one around letters. In
    // "(2+1)" the digits end at the plus, so the group is 2.
    for (qsizetype at = compact.indexOf(u'('); at >= 0; at = compact.indexOf(u'(', at + 1)) {
        qsizetype end = at + 1;
        while (end < compact.size() && isLightDigit(compact[end])) {
            ++end;
        }
        if (end == at + 1) {
            continue;
        }
        bool ok = false;
        group = QStringView(compact).mid(at + 1, end - at - 1).toInt(&ok);
        if (!ok) {
            return {}; // a digit run no int holds: not a list entry we can read
        }
        break;
    }

    // The period is read from the original text, because the compact line has lost its points and
    // everything behind the first line: "period 7.5s" would come out as 75.
    const double period = lightPeriodOfCharacteristic(characteristic);

    // Colour letters behind the character, groups in parentheses taken out first ("(6)+LFlW" holds only W).
    const QStringView rest = QStringView(compact).mid(characterLength);
    QString colourText;
    colourText.reserve(rest.size());
    for (qsizetype at = 0; at < rest.size();) {
        const qsizetype groupLength = lightGroupInParenthesesAt(rest, at);
        if (groupLength > 0) {
            at += groupLength;
            continue;
        }
        colourText.append(rest[at]);
        ++at;
    }
    // Codes are kept in the order written, repeats included, so "WRW" makes three sectors. A
    // character that starts no code is stepped over singly, which is how the "+LFl" of a second
    // character drops out.
    QList<const LightColourCode *> codes;
    for (qsizetype at = 0; at < colourText.size();) {
        const LightColourCode *code = lightColourCodeAt(colourText, at);
        if (code != nullptr) {
            codes.append(code);
            at += code->second == 0 ? 1 : 2;
        } else {
            ++at;
        }
    }
    // The default also comes from the table, so its pointer equals the one a "W" in the range text
    // gives and the range lookup below finds it.
    if (codes.isEmpty()) {
        codes.append(lightColourCodeNamed(u"W"));
    }

    double defaultRange = 0.0;
    QHash<const LightColourCode *, double> ownRanges;
    const QStringView trimmedRange = rangeText.trimmed();
    // A bare number holds for all colours. In the other branch `defaultRange` stays 0, and that is
    // what a colour without a range of its own gets.
    if (isLightNumberText(trimmedRange)) {
        defaultRange = lightNumberOfAscii(trimmedRange);
    } else {
        for (qsizetype at = 0; at < rangeText.size();) {
            const std::optional<LightRangeMatch> match = lightRangeMatchAt(rangeText, at);
            if (!match) {
                ++at;
                continue;
            }
            // A code that names no colour is dropped together with its number, and a colour listed
            // twice keeps the later range.
            if (const LightColourCode *code = lightColourCodeNamed(match->code)) {
                ownRanges.insert(code, lightNumberOfAscii(match->number));
            }
            at = match->end;
        }
    }

    QList<LightSector> sectors;
    sectors.reserve(codes.size());
    for (const LightColourCode *code : std::as_const(codes)) {
        LightSector sector;
        sector.character = character;
        sector.colour = QString::fromUtf16(code->name);
        sector.group = group;
        sector.periodSeconds = period;
        sector.rangeNm = ownRanges.value(code, defaultRange);
        sectors.append(std::move(sector));
    }
    return sectors;
}

std::optional<GeoPosition> parseDmsPosition(QStringView text)
{
    std::optional<double> latitude;
    std::optional<double> longitude;
    qsizetype at = 0;
    while (at < text.size()) {
        // A match can only start at the first digit of a run: a later start sees the same rest.
        if (!isLightDigit(text[at]) || (at > 0 && isLightDigit(text[at - 1]))) {
            ++at;
            continue;
        }
        qsizetype pos = at;
        const auto digitsEnd = [&](qsizetype from) {
            while (from < text.size() && isLightDigit(text[from])) {
                ++from;
            }
            return from;
        };
        const qsizetype degreesEnd = digitsEnd(pos);
        if (degreesEnd >= text.size() || text[degreesEnd] != u'°') {
            at = degreesEnd;
            continue;
        }
        pos = degreesEnd + 1;
        const qsizetype minutesEnd = digitsEnd(pos);
        if (minutesEnd == pos || minutesEnd >= text.size() || text[minutesEnd] != u'\'') {
            // What follows the degree sign is not skipped: its digits may begin a valid part
            // themselves, so the search resumes right behind the first run.
            at = degreesEnd;
            continue;
        }
        pos = minutesEnd + 1;
        const qsizetype secondsRun = lightDigitOrPointRun(text, pos);
        const qsizetype secondsEnd = pos + secondsRun;
        if (secondsRun == 0 || secondsEnd >= text.size() || text[secondsEnd] != u'"') {
            at = degreesEnd;
            continue;
        }
        qsizetype letterAt = secondsEnd + 1;
        while (letterAt < text.size() && text[letterAt].isSpace()) {
            ++letterAt;
        }
        if (letterAt >= text.size()) {
            // Nothing but blanks is left, so a later start could not find a hemisphere letter
            // either.
            break;
        }
        const QChar letter = text[letterAt];
        if (letter != u'N' && letter != u'S' && letter != u'E' && letter != u'W') {
            at = degreesEnd;
            continue;
        }
        // For 43°30'12.5"N this is 43 + 30 / 60 + 12.5 / 3600, about 43.50347. The letter then
        // picks the axis and the sign, so latitude and longitude may come in either order.
        const double value = lightNumberOfAscii(text.mid(at, degreesEnd - at))
                             + lightNumberOfAscii(text.mid(degreesEnd + 1, minutesEnd - degreesEnd - 1)) / 60.0
                             + lightNumberOfAscii(text.mid(minutesEnd + 1, secondsRun)) / 3600.0;
        if (letter == u'N') {
            latitude = value;
        } else if (letter == u'S') {
            latitude = -value;
        } else if (letter == u'E') {
            longitude = value;
        } else {
            longitude = -value;
        }
        at = letterAt + 1;
    }
    if (!latitude || !longitude) {
        return std::nullopt;
    }
    return GeoPosition{*latitude, *longitude};
}

std::optional<LightSector> lightFromOsmTags(const OsmTags &tags, const QString &prefix)
{
    LightSector sector;
    sector.character = tags.value(prefix + u":character");
    // QHash::value gives an empty text for a missing key, so a missing and an empty character end
    // the same way.
    if (sector.character.isEmpty()) {
        return std::nullopt;
    }
    sector.colour = tags.value(prefix + u":colour");
    bool groupRead = false;
    // A group that is not a plain integer, such as "2+1", counts as 1 and the sector is still
    // made.
    const int group = tags.value(prefix + u":group").trimmed().toInt(&groupRead);
    sector.group = groupRead ? group : 1;
    sector.periodSeconds = parseLightNumber(QStringView(tags.value(prefix + u":period")));
    sector.rangeNm = parseLightNumber(QStringView(tags.value(prefix + u":range")));
    // Looking the tag up with constFind keeps an absent bound apart from one of 0 degrees. A bound
    // that is present but unreadable becomes 0.
    const auto start = tags.constFind(prefix + u":sector_start");
    if (start != tags.constEnd()) {
        sector.sectorStart = parseLightNumber(QStringView(*start));
    }
    const auto end = tags.constFind(prefix + u":sector_end");
    if (end != tags.constEnd()) {
        sector.sectorEnd = parseLightNumber(QStringView(*end));
    }
    return sector;
}

QList<LightSector> lightsFromOsmTags(const OsmTags &tags)
{
    QList<LightSector> sectors;
    if (std::optional<LightSector> unnumbered = lightFromOsmTags(tags, QStringLiteral("seamark:light"))) {
        sectors.append(std::move(*unnumbered));
    }
    constexpr int kMaxNumberedLights = 20;
    // Numbers have to follow each other without a gap: with lights 1, 2 and 4 the loop ends at 3
    // and light 4 is not read. A missing unnumbered light does not stop the numbered ones.
    for (int number = 1; number <= kMaxNumberedLights; ++number) {
        std::optional<LightSector> numbered = lightFromOsmTags(tags, QStringLiteral("seamark:light:%1").arg(number));
        if (!numbered) {
            break;
        }
        sectors.append(std::move(*numbered));
    }
    return sectors;
}

QString formatLightCharacter(const LightSector &sector)
{
    QString text = sector.character;
    // Parts that tell nothing are left out: a group of 1, an empty colour, and a period or range
    // of 0, which is also what an unreadable number has become.
    if (sector.group >= 2) {
        text += u'(' + QString::number(sector.group) + u')';
    }
    if (!sector.colour.isEmpty()) {
        text += u' ' + sector.colour.left(1).toUpper();
    }
    if (sector.periodSeconds > 0) {
        text += u' ' + shortLightNumberText(sector.periodSeconds) + u's';
    }
    if (sector.rangeNm > 0) {
        text += u' ' + shortLightNumberText(sector.rangeNm) + u'M';
    }
    return text;
}

QString formatLightBearing(double degrees)
{
    // Converting a NaN, an infinity or a huge double to qint64 is undefined behaviour, so
    // non-finite values become 0 and the others are clamped first. A bearing of 6.6 rounds to 7
    // and is padded to "007°".
    const double whole = std::isfinite(degrees) ? std::round(std::clamp(degrees, -1e9, 1e9)) : 0.0;
    return QStringLiteral("%1°").arg(qint64(whole), 3, 10, QLatin1Char('0'));
}

QString formatLightDistance(double nauticalMiles)
{
    // QString::number writes a decimal point whatever the locale is, so 3.44 gives "3.4 sm"
    // everywhere.
    return QString::number(nauticalMiles, 'f', 1) + u" sm";
}

QList<NearbyLight> &sortLightsByDistance(QList<NearbyLight> &lights, const GeoPosition &from)
{
    // Each distance once: the ellipsoidal formula iterates.
    QList<std::pair<double, qsizetype>> order;
    order.reserve(lights.size());
    for (qsizetype i = 0; i < lights.size(); ++i) {
        order.append({lights[i].distanceNmFrom(from), i});
    }
    // Equal distances do occur, as they come from whole metres; the stable sort leaves such lights
    // in their incoming order.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        return a.first < b.first;
    });
    // Each index occurs once in `order`, so no light is moved from twice. The emptied list is
    // replaced right after the loop, and the returned reference is the caller's own list.
    QList<NearbyLight> sorted;
    sorted.reserve(lights.size());
    for (const auto &[distance, index] : std::as_const(order)) {
        sorted.append(std::move(lights[index]));
    }
    lights = std::move(sorted);
    return lights;
}

} // namespace velmar
