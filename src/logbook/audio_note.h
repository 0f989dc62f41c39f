#pragma once

#include <QMetaType>
#include <QString>

#include <chrono>

namespace velmar
{

// The storage bucket of the logbook entries' audio notes; an entry's note lies in the folder of the entry's id.
inline const QString kLogbookAudioBucket = QStringLiteral("logbookAudio");

// What the recorder dialog hands back: the recorded file (in the private temporary folder) and its length in
// whole milliseconds, as the dialog counted it.
struct AudioNoteResult {
    QString path;
    qint64 durationMs = 0;
};

// A duration as "mm:ss": the whole minutes with at least two digits (not wrapped at 60), ":" and the remaining
// whole seconds with two. 0 → "00:00", 75.9 s → "01:15", 125 min → "125:00"; a negative duration counts as 0.
[[nodiscard]] QString formatMinutesSeconds(std::chrono::milliseconds duration);

} // namespace velmar

Q_DECLARE_METATYPE(velmar::AudioNoteResult)
