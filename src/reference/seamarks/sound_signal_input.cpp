/*
 * Keeps the heard signal as a plain string, either one letter per blast or the word "bell", and
 * matches it by prefix with the "sequence" text of an entry's graphic. The functions hold no
 * state: the caller stores the returned string and passes it to the next call.
 */
#include "reference/seamarks/sound_signal_input.h"

namespace velmar
{

namespace
{

const QString kHeardBell = QStringLiteral("bell");

} // namespace

QString addSoundBlast(const QString &heard, QChar letter)
{
    // A blast after a bell starts afresh: "bell" and S give "S".
    const QString base = heard.startsWith(kHeardBell) ? QString() : heard;
    return base + letter;
}

QString deleteLastSound(const QString &heard)
{
    if (heard.startsWith(kHeardBell)) {
        return {};
    }
    return heard.left(qMax<qsizetype>(0, heard.size() - 1));
}

QString soundEntrySequence(const SeamarkCatalogEntry &entry)
{
    return entry.graphic ? entry.graphic->value(QStringLiteral("sequence")).toString() : QString();
}

QList<SeamarkCatalogEntry> soundSignalCandidates(const QList<SeamarkCatalogEntry> &entries, const QString &heard)
{
    if (heard.isEmpty()) {
        return entries;
    }
    QList<SeamarkCatalogEntry> result;
    for (const SeamarkCatalogEntry &entry : entries) {
        if (soundEntrySequence(entry).startsWith(heard)) {
            result.append(entry);
        }
    }
    return result;
}

bool isExactSoundMatch(const SeamarkCatalogEntry &entry, const QString &heard)
{
    return !heard.isEmpty() && soundEntrySequence(entry) == heard;
}

} // namespace velmar
