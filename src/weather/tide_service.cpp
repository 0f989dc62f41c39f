/*
 * Answers requests for the tide curve of a position by trying a memory table, then the settings
 * store, then a network fetch, and last an older curve that has not yet run out. getTide() drives
 * this: it reads the chosen mode, waits for the purge of stored curves, forms the cell key and
 * then tries these steps in turn. Both stores share that key, with a prefix added in the settings
 * store. The purge flag and the memory entry are set before the waits that follow them, because
 * other lookups can run during a wait.
 */
#include "weather/tide_service.h"

#include "app/app_state.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "weather/tide_sources.h"

#include <QJsonDocument>

#include <cmath>
#include <cstdlib>

namespace velmar
{
namespace
{

const QString kTideModeKey = QStringLiteral("tides.mode");
const QString kTideCachePrefix = QStringLiteral("tides.cache.");

// A whole number of tenths of a degree as "d.dd"; 0 has no sign.
QString tideTenthsText(qint64 tenths)
{
    // The sign is written apart from the digits because -3 / 10 is 0 and would lose it: -3 gives
    // "-0.30" and 543 gives "54.30".
    const qint64 magnitude = std::llabs(tenths);
    return (tenths < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / 10) + u'.'
           + QString::number(magnitude % 10) + u'0';
}

// The cell's number of tenths: the degrees divided (not multiplied) by 0.1, rounded halves away from zero.
qint64 tideTenths(double degrees)
{
    return std::llround(degrees / 0.1);
}

std::optional<TideData> tideFromText(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return TideData::fromJson(document.object());
}

} // namespace

TideService &TideService::instance()
{
    static TideService service;
    return service;
}

TideMode TideService::mode()
{
    // Read from the store on every call, so a newly saved mode applies to the next lookup; a
    // lookup already under way keeps the mode it started with.
    return tideModeFromName(AppState::instance().preferences().getString(kTideModeKey).value_or(QString()));
}

QCoro::Task<> TideService::setMode(TideMode mode)
{
    const bool written = co_await AppState::instance().preferences().setString(kTideModeKey, tideModeName(mode));
    requireSettingWritten(written, kTideModeKey);
}

QString TideService::cacheKey(GeoPosition position)
{
    // For example 54.32 and 10.07 become 543 and 101 tenths, which gives "54.30,10.10".
    return tideTenthsText(tideTenths(position.latitude)) + u',' + tideTenthsText(tideTenths(position.longitude));
}

std::optional<TideData> TideService::readCache(const QString &key)
{
    const QJsonValue stored = AppState::instance().preferences().value(kTideCachePrefix + key);
    if (!stored.isString()) {
        return std::nullopt;
    }
    return tideFromText(stored.toString());
}

QDateTime TideService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void TideService::resetForTests()
{
    // Curves in the settings store stay. The clock is dropped too, so a test has to set its own
    // clock after this call.
    m_memoryCache.clear();
    m_purgeDone = false;
    m_clock = {};
}

QCoro::Task<> TideService::purgeStaleCache()
{
    if (m_purgeDone) {
        co_return;
    }
    // Set before the first wait, so that a lookup arriving meanwhile does not start a second purge.
    m_purgeDone = true;
    const QDateTime current = now();
    SettingsStore &store = AppState::instance().preferences();
    // Keys are gathered first and removed in a second loop, so no wait falls inside the walk over
    // the store.
    QStringList stale;
    for (const QString &key : store.keys()) {
        if (!key.startsWith(kTideCachePrefix)) {
            continue;
        }
        const QJsonValue stored = store.value(key);
        const std::optional<TideData> tide =
            stored.isString() ? tideFromText(stored.toString()) : std::optional<TideData>();
        if (!tide.has_value() || tide->samples.constLast().time < current) {
            stale.append(key);
        }
    }
    for (const QString &key : std::as_const(stale)) {
        // A failed removal is only logged and the loop goes on; the flag stays set, so it is not
        // tried again in this run.
        const bool removed = co_await AppState::instance().preferences().remove(key);
        warnUnlessSettingWritten(AppState::instance().logger(), removed, key);
    }
}

QCoro::Task<std::optional<TideData>> TideService::getTide(GeoPosition position)
{
    const TideMode chosen = mode();
    if (chosen == TideMode::off) {
        co_return std::nullopt;
    }
    co_await purgeStaleCache();
    const QString key = cacheKey(position);
    std::optional<TideData> cached;
    if (const auto found = m_memoryCache.constFind(key); found != m_memoryCache.cend()) {
        // The curve is copied out of the table, since an insert during the later waits could
        // invalidate the iterator.
        cached = found.value();
    } else {
        cached = readCache(key);
    }
    const QString wanted =
        QString::fromLatin1(chosen == TideMode::openMeteo ? kTideSourceOpenMeteo : kTideSourceWorldTides);
    const QDateTime current = now();
    // A curve of the other source fails this test but stays in `cached` as a fallback. The limit
    // is exclusive: at exactly 21,600,000 ms the curve is fetched again.
    if (cached.has_value() && cached->source == wanted
        && cached->fetchedAt.msecsTo(current) < kTideFreshSeconds * 1000) {
        m_memoryCache.insert(key, *cached);
        co_return cached;
    }

    std::optional<TideData> fresh;
    if (!AppState::instance().offlineMode) {
        if (chosen == TideMode::openMeteo) {
            // The request uses the exact position, yet its curve then serves the whole cell.
            fresh = co_await TideSourceOpenMeteo::fetchTide(position, current);
        } else {
            fresh = co_await TideSourceWorldTides::fetchTide(position, current);
        }
    }
    if (fresh.has_value()) {
        // Stored in memory before the write is awaited, so a lookup arriving during the write
        // already finds the curve.
        m_memoryCache.insert(key, *fresh);
        const QString text = QString::fromUtf8(QJsonDocument(fresh->toJson()).toJson(QJsonDocument::Compact));
        const QString storedKey = kTideCachePrefix + key;
        const bool stored = co_await AppState::instance().preferences().setString(storedKey, text);
        // The curve serves from memory for this run either way.
        warnUnlessSettingWritten(AppState::instance().logger(), stored, storedKey);
        co_return fresh;
    }
    // No fresh curve: an older one of either source still serves while it reaches into the future.
    if (cached.has_value() && !cached->samples.isEmpty() && cached->samples.constLast().time >= now()) {
        // The test above reads the clock anew, because the fetch may have taken seconds and the
        // curve may have ended meanwhile.
        m_memoryCache.insert(key, *cached);
        co_return cached;
    }
    co_return std::nullopt;
}

} // namespace velmar
