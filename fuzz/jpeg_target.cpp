// JPEG files from anywhere: the capacity pass, collection and embedding a user's file goes
// through, and the promise that a carrier has the capacity of its cover and returns its bits.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "jpeg/sdJpegGraphic.h"
#include "jpeg/sdStreams.h"

namespace qv::fuzz {

namespace {

// The codec must refuse larger frames before allocating. Small (half a megapixel of luminance)
// so that the five passes over a frame whose data ran out stay well inside the time limit of an
// instrumented build on a busy machine; big frames add no code paths.
constexpr uint64_t kFuzzCoefficientBytes = uint64_t{1} << 20;

void Load(TsdJpegGraphic& g, const uint8_t* data, size_t size) {
  g.Image().SetMaxCoefficientBytes(kFuzzCoefficientBytes);
  TsdMemoryStream in;
  if (size > 0) in.WriteBuffer(data, size);
  in.SetPosition(0);
  g.LoadFromStream(in);
}

struct TCapacity {
  int32_t Bytes = 0, Blocks = 0, NonZeroAC = 0;
  bool operator==(const TCapacity&) const = default;
};

TCapacity Measure(TsdJpegGraphic& g) {
  TCapacity c;
  c.Bytes = g.JpegInjectCalc(c.Blocks, c.NonZeroAC);
  return c;
}

}  // namespace

int FuzzJpeg(const uint8_t* data, size_t size) {
  TCapacity cover;
  std::vector<uint8_t> sent;
  TsdMemoryStream carrier;
  try {
    TsdJpegGraphic measured;
    Load(measured, data, size);
    cover = Measure(measured);
    // Collecting from the re-encoded image runs the decoder on our own output.
    uint64_t collected = 0;
    measured.JpegCatch([&](uint8_t) { ++collected; });
    if (collected != static_cast<uint64_t>(cover.Blocks) + static_cast<uint64_t>(cover.NonZeroAC))
      FuzzFail("jpeg", "collected positions differ from the counted capacity");

    // Embedding works on a fresh load of the file, as hiding does.
    TsdJpegGraphic hiding;
    Load(hiding, data, size);
    size_t k = 0;
    hiding.JpegInject(
        [&]() -> uint8_t {
          const uint8_t bit = size == 0 ? 0 : (data[(k / 8) % size] >> (k % 8)) & 1;
          ++k;
          sent.push_back(bit);
          return bit;
        },
        [] { return false; });
    hiding.SaveToStream(carrier);
  } catch (const std::runtime_error&) {
    return 0;  // refused input
  }

  // From here on the data is our own output: nothing may be refused or differ.
  TsdJpegGraphic reread;
  try {
    Load(reread, carrier.Memory(), carrier.Size());
    if (!(Measure(reread) == cover)) FuzzFail("jpeg", "carrier capacity differs from the cover's");
    size_t i = 0;
    bool same = true;
    reread.JpegCatch([&](uint8_t b) {
      if (i >= sent.size() || sent[i] != b) same = false;
      ++i;
    });
    if (!same || i != sent.size()) FuzzFail("jpeg", "carrier bits differ from the embedded bits");
  } catch (const std::runtime_error& e) {
    FuzzFail("jpeg", e.what());
  }
  return 0;
}

}  // namespace qv::fuzz
