// SPDX-License-Identifier: GPL-3.0-or-later
// Cross-checks against libjpeg-turbo on a table of fixtures: our coefficients equal those of
// jpeg_read_coefficients, and after the coefficient-operation frame with no change libjpeg reads
// our file without a warning, with the same coefficients and the same APPn/COM segments.
#include <gtest/gtest.h>

#include "jpeg_test_util.h"
#include "tests/support/jpeg_oracle.h"

namespace qv {
namespace {

using test::FixtureComponent;
using test::FixtureRecipe;
using test::JpegColor;
using test::JpegFixtureSpec;

struct Fixture {
  std::string name;
  JpegFixtureSpec recipe;
};

std::vector<Fixture> Fixtures() {
  std::vector<Fixture> f;
  const std::vector<FixtureComponent> chroma = {{1, 1}, {1, 1}};
  auto ycc = [&](int h, int v) {
    std::vector<FixtureComponent> c = {{h, v}};
    c.insert(c.end(), chroma.begin(), chroma.end());
    return c;
  };
  f.push_back({"4:4:4", FixtureRecipe(203, 101, JpegColor::YCbCr, ycc(1, 1))});
  f.push_back({"4:2:2", FixtureRecipe(203, 101, JpegColor::YCbCr, ycc(2, 1))});
  f.push_back({"4:2:0", FixtureRecipe(203, 101)});
  f.push_back({"4:4:0", FixtureRecipe(203, 101, JpegColor::YCbCr, ycc(1, 2))});
  f.push_back({"4:1:1", FixtureRecipe(203, 101, JpegColor::YCbCr, ycc(4, 1))});
  f.push_back({"greyscale", FixtureRecipe(203, 101, JpegColor::Grayscale)});
  f.push_back({"RGB with Adobe", FixtureRecipe(120, 77, JpegColor::RGB)});
  {
    JpegFixtureSpec s = FixtureRecipe(120, 77, JpegColor::RGB);
    s.adobe = false;
    f.push_back({"RGB without JFIF or Adobe", s});
  }
  f.push_back({"CMYK", FixtureRecipe(97, 61, JpegColor::CMYK)});
  f.push_back({"YCCK", FixtureRecipe(97, 61, JpegColor::YCCK)});
  for (int ri : {1, 7, 1000}) {
    JpegFixtureSpec s = FixtureRecipe(203, 101);
    s.restartInterval = ri;
    f.push_back({"restart interval " + std::to_string(ri), s});
  }
  {
    JpegFixtureSpec s = FixtureRecipe(150, 90);
    s.extended = true;
    f.push_back({"SOF1 with table number 2", s});
  }
  {
    JpegFixtureSpec s = FixtureRecipe(150, 90);
    s.forceBaseline = false;
    s.quality = 10;
    f.push_back({"SOF1 with 16-bit DQT", s});
  }
  {
    JpegFixtureSpec s = FixtureRecipe(150, 90);
    s.optimizeCoding = true;
    s.markers = {{0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0}},
                 {0xE2, std::vector<uint8_t>(300, 0xAB)},
                 {0xFE, {'h', 'e', 'l', 'l', 'o', 0xFF, 0xD9, 0x00}}};
    f.push_back({"optimised tables with Exif, APP2 and COM", s});
  }
  for (auto [w, h] : {std::pair{1, 1}, {17, 17}, {1000, 1}, {1, 1000}, {4001, 3}})
    f.push_back({"odd size " + std::to_string(w) + "x" + std::to_string(h), FixtureRecipe(w, h)});
  f.push_back({"photograph 4000x3000", FixtureRecipe(4000, 3000)});
  return f;
}

void ExpectSameCoefficients(const test::OracleImage& oracle, TsdJpegImage& img) {
  TsdJpegBlockCoder& coder = test::BlockCoder(img);
  ASSERT_EQ(coder.Maps().Count(), oracle.numComponents);
  for (int c = 0; c < oracle.numComponents; ++c) {
    TsdJpegBlockMap& map = coder.Maps()[c];
    EXPECT_EQ(map.HorzBlockCount(),
              oracle.mcuColumns * oracle.components[static_cast<size_t>(c)].h);
    EXPECT_EQ(map.VertBlockCount(), oracle.mcuRows * oracle.components[static_cast<size_t>(c)].v);
    const std::vector<int16_t> want = oracle.McuGridCoefficients(c);
    ASSERT_EQ(map.FCoef.size(), want.size()) << "component " << c;
    size_t diff = 0;
    for (size_t i = 0; i < want.size(); ++i) diff += map.FCoef[i] != want[i];
    EXPECT_EQ(diff, 0u) << "component " << c;
  }
}

TEST(LibjpegCrossCheck, CoefficientsAndReEncodedFiles) {
  for (const Fixture& fx : Fixtures()) {
    SCOPED_TRACE(fx.name);
    const std::vector<uint8_t> jpeg = test::MakeJpeg(fx.recipe);
    const test::OracleImage oracle = test::ReadCoefficientsWithLibjpeg(jpeg);
    ASSERT_EQ(oracle.warningCount, 0);

    test::ReportLog log;
    auto img = test::LoadImage(jpeg, &log);
    img->LoadJpeg(jsFull, false);
    EXPECT_EQ(log.CountStyle(wsWarn) + log.CountStyle(wsFail), 0);
    ExpectSameCoefficients(oracle, *img);

    img->Lossless().ReEncode();
    ExpectSameCoefficients(oracle, *img);  // decoded again from our own bytes
    const std::vector<uint8_t> ours = test::SaveImage(*img);
    const test::OracleImage back = test::ReadCoefficientsWithLibjpeg(ours);
    EXPECT_EQ(back.warningCount, 0) << (back.warnings.empty() ? "" : back.warnings[0]);
    EXPECT_EQ(back.restartInterval, oracle.restartInterval);
    EXPECT_EQ(back.colorSpace, oracle.colorSpace);
    ASSERT_EQ(back.markers.size(), oracle.markers.size());
    for (size_t i = 0; i < back.markers.size(); ++i) {
      EXPECT_EQ(back.markers[i].code, oracle.markers[i].code);
      EXPECT_EQ(back.markers[i].data, oracle.markers[i].data);
    }
    ASSERT_EQ(back.quantTables.size(), oracle.quantTables.size());
    for (size_t i = 0; i < back.quantTables.size(); ++i)
      EXPECT_EQ(back.quantTables[i].zigzag, oracle.quantTables[i].zigzag);
    for (int c = 0; c < oracle.numComponents; ++c)
      EXPECT_EQ(back.McuGridCoefficients(c), oracle.McuGridCoefficients(c)) << "component " << c;

    // Our optimised tables are as good as libjpeg's own (which writes no restart markers).
    if (oracle.restartInterval > 0) continue;
    const size_t theirs = test::WriteCoefficientsWithLibjpeg(jpeg, true, true).size();
    EXPECT_LE(ours.size(), theirs + theirs / 100 + 64) << ours.size() << " vs " << theirs;
  }
}

TEST(LibjpegCrossCheck, MotionJpegFrameUsesTheStandardTables) {
  JpegFixtureSpec recipe = FixtureRecipe(64, 32);
  recipe.jfif = false;
  recipe.markers = {{0xE0, {'A', 'V', 'I', '1', 0, 0, 0, 0}}};
  const std::vector<uint8_t> jpeg = test::MakeJpeg(recipe);
  const test::OracleImage oracle = test::ReadCoefficientsWithLibjpeg(jpeg);
  std::vector<uint8_t> frame;  // the same file without its DHT segments
  size_t from = 0;
  for (const auto& m : test::ListJpegMarkers(jpeg)) {
    if (m.code != test::kMarkerDHT) continue;
    frame.insert(frame.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(m.offset));
    from = m.offset + 2 + m.length;
  }
  frame.insert(frame.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from), jpeg.end());
  ASSERT_EQ(test::CountMarkers(frame, test::kMarkerDHT), 0u);
  auto img = test::LoadImage(frame);
  ASSERT_TRUE(img->Markers().HasMarker(MarkerSet({0xC4})));
  img->LoadJpeg(jsFull, false);
  ExpectSameCoefficients(oracle, *img);
}

}  // namespace
}  // namespace qv
