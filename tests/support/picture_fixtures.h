#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

#include <ostream>
#include <utility>
#include <vector>

namespace velmar::test
{

// EXIF tags to write, as exiv2 keys and value texts: {"Exif.GPSInfo.GPSLatitude", "48/1 30/1 36/1"}.
using ExifWrites = std::vector<std::pair<const char *, const char *>>;

// The colours of a marked picture: a dark blue field with a yellow square in its top-left corner, far enough
// apart that lossy coding and scaling keep them apart.
inline const QColor kPictureField(20, 40, 160);
inline const QColor kPictureMark(250, 220, 30);

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight, None };
void PrintTo(Corner corner, std::ostream *os);

// A picture of `size` whose top-left 16 × 16 pixels are the mark.
[[nodiscard]] QImage markedPicture(QSize size);

// The corner that shows the mark in a decoded picture (None when no corner or more than one does).
[[nodiscard]] Corner markedCorner(const QImage &image);

// The image encoded by Qt in `format` ("JPEG", "PNG", "WEBP").
[[nodiscard]] QByteArray encodedPicture(const QImage &image, const char *format);

// The file's bytes with the tags written into its EXIF data by exiv2; empty when exiv2 cannot write them.
[[nodiscard]] QByteArray withExifTags(const QByteArray &bytes, const ExifWrites &tags);

// markedPicture(size) as a JPEG, with `tags` written into it when given.
[[nodiscard]] QByteArray markedJpeg(QSize size, const ExifWrites &tags = {});

// The tags as a HEIF Exif item carries them: "Exif\0\0" and then the TIFF structure.
[[nodiscard]] QByteArray exifItem(const ExifWrites &tags);

// The picture as a HEIC file: HEVC-coded, stored as given with `exifOrientation` (1–8) recorded in the
// container's rotation and mirroring boxes, and `exif` added as the primary image's Exif item unless empty.
// Empty when libheif has no HEVC encoder.
[[nodiscard]] QByteArray heicPicture(const QImage &image, int exifOrientation, const QByteArray &exif = {});

// Whether libheif can write HEVC here; the reason to skip a test when not.
[[nodiscard]] bool canWriteHeic();
inline constexpr const char *kNoHeicEncoder = "libheif has no HEVC encoder at run time";

// The tags every fixture with EXIF data carries.
[[nodiscard]] const ExifWrites &sampleExifWrites();

} // namespace velmar::test
