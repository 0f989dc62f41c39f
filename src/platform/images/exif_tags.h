#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace velmar
{

// One value of an EXIF tag: a rational (numerator / denominator) or an integer (denominator 1).
struct ExifValue {
    qint64 numerator = 0;
    qint64 denominator = 1;
    bool rational = false;

    // numerator / denominator for a rational (0 for a zero denominator), the integer otherwise.
    [[nodiscard]] double toDouble() const;

    friend bool operator==(const ExifValue &, const ExifValue &) = default;
};

// A tag as the reader returns it: its printable text ("N", "2023:07:15 10:20:30", "Canon") and, for numeric
// tags, its list of values.
struct ExifTag {
    QString printable;
    QList<ExifValue> values;

    friend bool operator==(const ExifTag &, const ExifTag &) = default;
};

// The tags of one image, keyed by the tag's group, a blank and its name: "GPS GPSLatitude",
// "EXIF DateTimeOriginal", "Image Make", "Image Orientation".
using ExifTags = QMap<QString, ExifTag>;

// The EXIF tags of a picture's bytes, read from the kinds of pictures the app takes: JPEG, PNG, WebP, HEIF.
// Bytes without EXIF data, bytes of any other kind (a PDF, a TIFF, a movie) and damaged data all give no
// tags; nothing is raised and nothing is logged. Safe to call from any thread; the bytes may come from
// anywhere, so callers on the GUI thread run it on a worker.
[[nodiscard]] ExifTags readExifTags(const QByteArray &bytes);

} // namespace velmar
