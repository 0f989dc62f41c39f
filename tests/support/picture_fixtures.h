#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>

namespace velmar::test
{

// A JPEG of `size`, white with a red 8 × 8 block in its top-left corner, and the EXIF tags `tags` (the
// metadata library's keys and values, such as {"Exif.GPSInfo.GPSLatitude", "48/1 30/1 36/1"} or
// {"Exif.Image.Orientation", "6"}) written into it.
[[nodiscard]] QByteArray jpegWithExif(QSize size, const QList<QPair<QString, QString>> &tags = {});

// The colour of the pixel at `x`, `y` of the decoded picture, for checking which corner a marked block ended
// up in.
[[nodiscard]] QColor pixelOf(const QByteArray &bytes, int x, int y);

} // namespace velmar::test
