// SPDX-License-Identifier: GPL-3.0-or-later
// Covers that are not JPEG files (PNG, GIF, BMP) are re-encoded as baseline JPEG files before
// anything is hidden in them.
#pragma once

#include <filesystem>
#include <string>

namespace qv {

// The text from the file name's last dot on, upper-cased; "" without a dot.
[[nodiscard]] inline std::string UpperExtension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return ext;
}

// ".jpg" or ".jpeg" in any letter case: the cover is used as it is.
[[nodiscard]] bool IsJpegExtension(const std::filesystem::path& path);
// ".png", ".gif" or ".bmp" in any letter case: the cover is converted first.
[[nodiscard]] bool ConvertibleExtension(const std::filesystem::path& path);

// Where a converted cover goes: the folder plus the source's file name with its extension
// replaced by ".jpg".
[[nodiscard]] std::filesystem::path ConvertedCoverPath(const std::filesystem::path& folder,
                                                       const std::filesystem::path& source);

// Reads a PNG, GIF or BMP image, composites transparent pixels on white and writes it as a
// baseline JPEG file (quality 85, 4:2:0, accurate DCT, 24-bit colour), replacing destJpeg only
// when complete. Throws std::system_error when the source cannot be opened and
// std::runtime_error with the decoder's or encoder's message otherwise. Needs no Qt
// application object.
//
// Defined by the converter the program links (app/core/CMakeLists.txt): qv_cover converts in
// this process with QtGui's image reader and TurboJPEG; the quorvex program links
// qv_cover_loader instead, which does it in the cover module, so that a JPEG cover loads no Qt.
// A missing or broken module is a std::runtime_error naming it.
void ConvertCoverToJpeg(const std::filesystem::path& source, const std::filesystem::path& destJpeg);

// The converter itself, as ConvertCoverToJpeg describes it (library qv_cover, and inside the
// cover module).
void ConvertCoverInProcess(const std::filesystem::path& source,
                           const std::filesystem::path& destJpeg);

}  // namespace qv
