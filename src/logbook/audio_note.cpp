/*
 * Formats a length of time for display by cutting it to whole seconds, then splitting off the
 * minutes.
 */
#include "logbook/audio_note.h"

namespace velmar
{

QString formatMinutesSeconds(std::chrono::milliseconds duration)
{
    const qint64 seconds = qMax<qint64>(0, duration.count()) / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace velmar
