// The marker parser on its own: every segment up to the first scan header, written back as the
// codec writes a carrier's segments, and read again.
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "jpeg/sdJpegImage.h"
#include "jpeg/sdStreams.h"

namespace qv::fuzz {

int FuzzMarkers(const uint8_t* data, size_t size) {
  TsdMemoryStream in;
  if (size > 0) in.WriteBuffer(data, size);
  in.SetPosition(0);
  TsdMemoryStream out;
  try {
    TsdJpegImage image;
    image.LoadFromStream(in);
    (void)image.GetWidth();
    (void)image.GetHeight();
    (void)image.DetectInternalColorSpace();
    (void)image.HasICCProfile();
    image.SaveToStream(out);
  } catch (const std::runtime_error&) {
    return 0;
  }
  // What we wrote must read again; its content may differ where the input was damaged.
  try {
    out.SetPosition(0);
    TsdJpegImage again;
    again.LoadFromStream(out);
  } catch (const std::runtime_error& e) {
    FuzzFail("markers", e.what());
  }
  return 0;
}

}  // namespace qv::fuzz
