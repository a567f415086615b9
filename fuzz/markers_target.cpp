// SPDX-License-Identifier: GPL-3.0-or-later
// The marker parser on its own: every segment up to the first scan header, regenerated and
// written back as the codec writes a carrier's segments, and read again.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/streams.h"

namespace qv::fuzz {

namespace {

// Every segment regenerates its payload from the record, as saving a carrier does (RSTn, SOI and
// EOI have none), then the image is written.
std::vector<uint8_t> Rewrite(TsdJpegImage& image) {
  for (int i = 0; i < image.Markers().Count(); ++i) {
    TsdJpegMarker* m = image.Markers().Items(i);
    if (m->MarkerTag() < 0xD0 || m->MarkerTag() > 0xD9) m->WriteMarker();
  }
  TsdMemoryStream out;
  image.SaveToStream(out);
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

void LoadBytes(TsdJpegImage& image, const uint8_t* data, size_t size) {
  TsdMemoryStream in;
  if (size > 0) in.WriteBuffer(data, size);
  in.SetPosition(0);
  image.LoadFromStream(in);
}

}  // namespace

int FuzzMarkers(const uint8_t* data, size_t size) {
  std::vector<uint8_t> first;
  try {
    TsdJpegImage image;
    LoadBytes(image, data, size);
    (void)image.GetWidth();
    (void)image.GetHeight();
    (void)image.DetectInternalColorSpace();
    (void)image.HasICCProfile();
    first = Rewrite(image);
  } catch (const std::runtime_error&) {
    return 0;
  }
  // What we wrote must read again, and say the same when written once more: the input may have
  // been damaged, our own segments not.
  try {
    TsdJpegImage again;
    LoadBytes(again, first.data(), first.size());
    if (Rewrite(again) != first) FuzzFail("markers", "rewritten segments change when read again");
  } catch (const std::runtime_error& e) {
    FuzzFail("markers", e.what());
  }
  return 0;
}

}  // namespace qv::fuzz
