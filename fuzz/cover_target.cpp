// SPDX-License-Identifier: GPL-3.0-or-later
// PNG, GIF and BMP covers from anywhere: converted to JPEG, which our own codec must then take
// as a cover; a refused file leaves nothing behind.
#include <QImageReader>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "app/core/cover.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "jpeg/jpeg_file.h"
#include "stego/embedding.h"

namespace qv::fuzz {

namespace {

// Larger images are valid but only slow the search down and strain its memory limit.
constexpr int64_t kFuzzMaxPixels = int64_t{4096} * 4096;

size_t EntriesIn(const std::filesystem::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

int FuzzCover(const char* target, const char* extension, const uint8_t* data, size_t size) {
  // Qt's GIF reader also takes files whose signature it does not check, and for those even the
  // size probe below decodes the image onto the whole logical screen (the next four bytes): the
  // screen is capped before anything reads the file.
  if (std::string_view(extension) == ".gif" && size >= 10 &&
      int64_t{data[6] | data[7] << 8} * (data[8] | data[9] << 8) > kFuzzMaxPixels)
    return 0;
  const std::filesystem::path folder = ScratchFolder() / target;
  std::filesystem::create_directories(folder);
  const std::filesystem::path in = folder / (std::string("cover") + extension);
  const std::filesystem::path out = folder / "cover.jpg";
  std::filesystem::remove(out);
  WriteScratchFile(in, data, size);
  {
    QImageReader probe(QString::fromStdString(in.string()));
    const QSize s = probe.size();
    if (s.isValid() && int64_t{s.width()} * s.height() > kFuzzMaxPixels) return 0;
  }
  try {
    ConvertCoverToJpeg(in, out);
  } catch (const std::runtime_error&) {
    if (EntriesIn(folder) != 1) FuzzFail(target, "a refused cover left a file");
    return 0;
  }
  if (EntriesIn(folder) != 2) FuzzFail(target, "conversion left a scratch file");
  try {
    TsdJpegGraphic jpeg;
    jpeg.LoadFromFile(out);
    int32_t blocks = 0, nonZero = 0;
    (void)jpInjectCalculate(jpeg.Image(), blocks, nonZero);
    if (blocks <= 0) FuzzFail(target, "converted cover has no blocks");
  } catch (const std::runtime_error& e) {
    FuzzFail(target, e.what());
  }
  return 0;
}

}  // namespace

int FuzzCoverPng(const uint8_t* data, size_t size) {
  return FuzzCover("cover_png", ".png", data, size);
}
int FuzzCoverGif(const uint8_t* data, size_t size) {
  return FuzzCover("cover_gif", ".gif", data, size);
}
int FuzzCoverBmp(const uint8_t* data, size_t size) {
  return FuzzCover("cover_bmp", ".bmp", data, size);
}

}  // namespace qv::fuzz
