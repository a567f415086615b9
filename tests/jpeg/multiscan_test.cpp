// Covers with several scans: progressive and non-interleaved sequential files decode every scan,
// and the coefficient operations write them as one complete baseline file. Single-scan files keep
// the exact bytes they had.
#include <gtest/gtest.h>

#include <vector>

#include "jpeg_test_util.h"
#include "tests/support/jpeg_oracle.h"

namespace qv {
namespace {

using test::JpegColor;
using test::JpegFixtureSpec;

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// ---- Single-scan files are written exactly as before ------------------------------------------

struct PinCase {
  const char* name;
  JpegFixtureSpec spec;
  uint64_t input;      // the fixture itself: libjpeg-turbo's output, checked before the rest
  uint64_t reencoded;  // after the coefficient-operation frame alone
  uint64_t injected;   // after an inject with a fixed bit sequence
};

JpegFixtureSpec PinSpec(int w, int h, JpegColor color, uint32_t seed) {
  JpegFixtureSpec s;
  s.width = w;
  s.height = h;
  s.color = color;
  s.seed = seed;
  return s;
}

std::vector<PinCase> PinCases() {
  std::vector<PinCase> cases;
  cases.push_back({"4:2:0 odd size", PinSpec(75, 53, JpegColor::YCbCr, 3), 0x56b50753d4ddeae2ull,
                   0x1dbfc349d5455454ull, 0xc46228b70c9c9b15ull});
  {
    PinCase c{"greyscale with restarts", PinSpec(96, 40, JpegColor::Grayscale, 4),
              0xeaa17904044c78c4ull, 0xeef4b94211d4d4f1ull, 0x979c5ff32d295f6full};
    c.spec.restartInterval = 5;
    cases.push_back(c);
  }
  {
    PinCase c{"RGB 4:4:4 with a comment", PinSpec(48, 33, JpegColor::RGB, 5), 0x355cc5f75a2fc500ull,
              0x2c2525de8c079646ull, 0x06a0d140900f2084ull};
    c.spec.markers.push_back({test::kMarkerCOM, {'p', 'i', 'n'}});
    cases.push_back(c);
  }
  {
    PinCase c{"extended 4:2:2 optimised", PinSpec(61, 47, JpegColor::YCbCr, 6),
              0x213b5f1c520e4155ull, 0x72d7506cc8393e87ull, 0x60dd71e4b90e2173ull};
    c.spec.components = {{2, 1}, {1, 1}, {1, 1}};
    c.spec.extended = true;
    c.spec.optimizeCoding = true;
    cases.push_back(c);
  }
  {
    PinCase c{"CMYK", PinSpec(40, 24, JpegColor::CMYK, 7), 0x3dda762b6ff8aa8aull,
              0xedf4c2e807ff14a9ull, 0x54b1d00c149b33a8ull};
    cases.push_back(c);
  }
  return cases;
}

TEST(SingleScan, CarriersKeepTheirBytes) {
  for (const PinCase& c : PinCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> jpeg = test::MakeJpeg(c.spec);
    if (Fnv1a(jpeg) != c.input) GTEST_SKIP() << "the fixture itself changed (libjpeg-turbo build?)";
    auto plain = test::LoadImage(jpeg);
    plain->Lossless().ReEncode();
    EXPECT_EQ(Fnv1a(test::SaveImage(*plain)), c.reencoded);
    auto img = test::LoadImage(jpeg);
    uint32_t lcg = 12345;
    img->Lossless().jpInject(
        [&]() -> uint8_t {
          lcg = lcg * 1103515245u + 12345u;
          return static_cast<uint8_t>((lcg >> 16) & 1);
        },
        [] { return false; });
    EXPECT_EQ(Fnv1a(test::SaveImage(*img)), c.injected);
  }
}

}  // namespace
}  // namespace qv
