#pragma once

#include "reference/seamarks/seamark_catalog.h"

#include <QList>
#include <QString>

namespace velmar
{

// What was tapped of a heard sound signal: the letters "S" (short blast) and "L" (prolonged blast) in order,
// or the word "bell". Each operation returns the new sequence.

// Appends "S" or "L"; a bell is replaced.
[[nodiscard]] QString addSoundBlast(const QString &heard, QChar letter);
// Removes the last blast; a bell becomes the empty text, the empty text stays empty.
[[nodiscard]] QString deleteLastSound(const QString &heard);

// The "sequence" of an entry's graphic; empty when it has none.
[[nodiscard]] QString soundEntrySequence(const SeamarkCatalogEntry &entry);
// The entries of `entries` whose sequence begins with `heard` (all of them for the empty text), in order.
[[nodiscard]] QList<SeamarkCatalogEntry> soundSignalCandidates(const QList<SeamarkCatalogEntry> &entries,
                                                               const QString &heard);
// Whether `entry` is exactly what was heard (never for the empty text).
[[nodiscard]] bool isExactSoundMatch(const SeamarkCatalogEntry &entry, const QString &heard);

} // namespace velmar
