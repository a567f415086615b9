// SPDX-License-Identifier: GPL-3.0-or-later
// What the image view shows for a file: the picture, read at a size that fits the view.
#pragma once

#include <QImage>
#include <QSize>
#include <filesystem>

namespace qv {

// True for names ending in ".jpg" in any letter case; those files are drawn by our own codec.
[[nodiscard]] bool DrawnByOwnCodec(const std::filesystem::path& path);

// The picture of a file for display, upright as its Exif orientation says. When `fitInto` is valid,
// a larger picture may be decoded at a reduced size no smaller than what fits into it. Throws
// std::system_error when the file cannot be opened and std::runtime_error when it cannot be
// decoded.
[[nodiscard]] QImage ReadPicture(const std::filesystem::path& path, QSize fitInto = QSize());

// The Exif orientation (1..8) a JPEG file's APP1 segment records; 1 when it records none.
[[nodiscard]] int ExifOrientation(const std::filesystem::path& path);
// The picture turned and mirrored as an Exif orientation says, so it shows upright.
[[nodiscard]] QImage UprightPicture(const QImage& stored, int orientation);

// ".jpg" files: the seam where our own JPEG codec decodes and draws the picture. For now it goes
// through Qt's image reader like every other file.
[[nodiscard]] QImage ReadJpgPicture(const std::filesystem::path& path, QSize fitInto);

// Any other file (".jpeg" included): Qt's image reader.
[[nodiscard]] QImage ReadPictureWithQt(const std::filesystem::path& path, QSize fitInto);

}  // namespace qv
