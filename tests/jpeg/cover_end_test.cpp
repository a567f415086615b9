// SPDX-License-Identifier: GPL-3.0-or-later
// How a cover ends: bytes behind its EOI, no EOI at all, entropy-coded data cut short; and the
// files that hold nothing to hide in. Cross-checked against libjpeg-turbo.
#include <gtest/gtest.h>

#include "jpeg_test_util.h"
#include "tests/support/jpeg_oracle.h"

namespace qv {
namespace {

using test::FixtureRecipe;
using test::JpegColor;
using test::JpegFixtureSpec;

const std::vector<uint8_t> kEOI = {0xFF, 0xD9};

bool EndsWith(const std::vector<uint8_t>& v, const std::vector<uint8_t>& tail) {
  return v.size() >= tail.size() && std::equal(tail.begin(), tail.end(), v.end() - tail.size());
}

// Re-encodes through the coefficient-operation frame with no change.
std::vector<uint8_t> ReEncoded(const std::vector<uint8_t>& cover, test::ReportLog* log = nullptr) {
  auto img = test::LoadImage(cover, log);
  img->Lossless().ReEncode();
  return test::SaveImage(*img);
}

void ExpectSameCoefficients(const test::OracleImage& a, const test::OracleImage& b) {
  ASSERT_EQ(a.numComponents, b.numComponents);
  for (int c = 0; c < a.numComponents; ++c)
    EXPECT_EQ(a.McuGridCoefficients(c), b.McuGridCoefficients(c)) << "component " << c;
}

TEST(CoverEnd, BytesAfterTheEndOfImageFollowTheCarriersEndOfImage) {
  const std::vector<uint8_t> jpeg = test::MakeJpeg(FixtureRecipe(48, 32));
  const std::vector<uint8_t> second = test::MakeJpeg(FixtureRecipe(16, 16, JpegColor::Grayscale));
  struct Case {
    std::string name;
    std::vector<uint8_t> trailer;
  };
  const std::vector<Case> cases = {
      {"padding", std::vector<uint8_t>(37, 0x00)},
      {"text with marker-like bytes", {'Q', 'V', 0xFF, 0xD9, 0xFF, 0xE1, 0x00, 0x02, 'x'}},
      {"a second image", second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> cover = jpeg;
    cover.insert(cover.end(), c.trailer.begin(), c.trailer.end());

    // Unchanged, the file is written back as it was read.
    auto img = test::LoadImage(cover);
    EXPECT_EQ(test::SaveImage(*img), cover);

    const std::vector<uint8_t> carrier = ReEncoded(cover);
    ASSERT_GT(carrier.size(), c.trailer.size() + 2);
    EXPECT_TRUE(EndsWith(carrier, c.trailer));
    const std::vector<uint8_t> image(carrier.begin(), carrier.end() - c.trailer.size());
    EXPECT_TRUE(EndsWith(image, kEOI));
    // libjpeg reads the carrier to its EOI without a word, with the cover's coefficients.
    const test::OracleImage back = test::ReadCoefficientsWithLibjpeg(carrier);
    EXPECT_EQ(back.warningCount, 0) << (back.warnings.empty() ? "" : back.warnings[0]);
    ExpectSameCoefficients(test::ReadCoefficientsWithLibjpeg(jpeg), back);
    // The carrier's image part is a complete file on its own: the list stops at its EOI.
    EXPECT_EQ(test::ListJpegMarkers(image).back().code, test::kMarkerEOI);
  }
}

TEST(CoverEnd, CoverWithoutEndOfImageGivesCompleteCarrier) {
  for (const JpegFixtureSpec& recipe : {FixtureRecipe(48, 32), [] {
                                          JpegFixtureSpec s = FixtureRecipe(40, 24);
                                          s.progressive = true;
                                          return s;
                                        }()}) {
    std::vector<uint8_t> cover = test::MakeJpeg(recipe);
    ASSERT_TRUE(EndsWith(cover, kEOI));
    cover.resize(cover.size() - 2);
    test::ReportLog log;
    auto img = test::LoadImage(cover, &log);
    EXPECT_EQ(test::SaveImage(*img), cover);
    img->LoadJpeg(jsFull, false);
    // Only the marker is missing: every MCU is there, and the image is not damaged.
    EXPECT_EQ(img->Damage(), "");
    img->Lossless().ReEncode();
    const std::vector<uint8_t> carrier = test::SaveImage(*img);
    EXPECT_TRUE(EndsWith(carrier, kEOI));
    const test::OracleImage back = test::ReadCoefficientsWithLibjpeg(carrier);
    EXPECT_EQ(back.warningCount, 0) << (back.warnings.empty() ? "" : back.warnings[0]);
    ExpectSameCoefficients(test::ReadCoefficientsWithLibjpeg(cover), back);
  }
}

// Data cut short: the rest of the scan is what libjpeg reads (zero, after the MCU the data ended
// in), the image says it is damaged, and its carrier is complete.
TEST(CoverEnd, TruncatedDataDecodesAsLibjpegReadsIt) {
  std::vector<std::pair<std::string, JpegFixtureSpec>> recipes;
  recipes.push_back({"4:2:0", FixtureRecipe(96, 64)});
  recipes.push_back({"greyscale", FixtureRecipe(80, 48, JpegColor::Grayscale)});
  {
    JpegFixtureSpec s = FixtureRecipe(96, 64);
    s.restartInterval = 3;
    recipes.push_back({"restart interval 3", s});
  }
  {
    JpegFixtureSpec s = FixtureRecipe(96, 64);
    s.progressive = true;
    recipes.push_back({"progressive", s});
    s.restartInterval = 2;
    recipes.push_back({"progressive with restart interval 2", s});
  }
  {
    JpegFixtureSpec s = FixtureRecipe(96, 64, JpegColor::YCbCr, {{2, 1}, {1, 1}, {1, 1}});
    s.restartInterval = 1;
    s.optimizeCoding = true;
    recipes.push_back({"4:2:2 with restart interval 1", s});
  }
  {
    JpegFixtureSpec s = FixtureRecipe(96, 64, JpegColor::RGB);
    s.scans = {{{0}}, {{1}}, {{2}}};
    recipes.push_back({"RGB in three scans", s});
  }
  for (const auto& [name, recipe] : recipes) {
    const std::vector<uint8_t> whole = test::MakeJpeg(recipe);
    const size_t eoi = test::ListJpegMarkers(whole).back().offset;
    size_t firstScan = 0;
    for (const auto& m : test::ListJpegMarkers(whole))
      if (m.code == test::kMarkerSOS) {
        firstScan = m.offset + 2 + m.length;
        break;
      }
    for (int percent : {1, 7, 13, 21, 37, 40, 71, 77, 99}) {
      SCOPED_TRACE(name + " cut at " + std::to_string(percent) + "%");
      std::vector<uint8_t> cover = whole;
      cover.resize(firstScan + (eoi - firstScan) * static_cast<size_t>(percent) / 100);
      // A cut inside a table between scans leaves libjpeg nothing to compare with.
      const test::OracleReadResult oracle = test::TryReadCoefficientsWithLibjpeg(cover);
      if (!oracle.image) continue;

      test::ReportLog log;
      auto img = test::LoadImage(cover, &log);
      img->LoadJpeg(jsFull, false);
      EXPECT_EQ(img->Damage(), "its data ends early");
      for (int c = 0; c < oracle.image->numComponents; ++c)
        EXPECT_EQ(test::MapCoefficients(*img, c), oracle.image->McuGridCoefficients(c))
            << "component " << c;

      img->Lossless().ReEncode();
      EXPECT_EQ(img->Damage(), "its data ends early");  // still the damaged cover's coefficients
      const std::vector<uint8_t> carrier = test::SaveImage(*img);
      EXPECT_TRUE(EndsWith(carrier, kEOI));
      const test::OracleImage back = test::ReadCoefficientsWithLibjpeg(carrier);
      EXPECT_EQ(back.warningCount, 0) << (back.warnings.empty() ? "" : back.warnings[0]);
      ExpectSameCoefficients(*oracle.image, back);
    }
  }
}

TEST(CoverEnd, WholeCoversAreNotDamaged) {
  for (bool progressive : {false, true}) {
    JpegFixtureSpec recipe = FixtureRecipe(96, 64);
    recipe.progressive = progressive;
    recipe.restartInterval = progressive ? 0 : 2;
    auto img = test::LoadImage(test::MakeJpeg(recipe));
    img->LoadJpeg(jsFull, false);
    EXPECT_EQ(img->Damage(), "");
  }
}

TEST(CoverEnd, FilesWithoutImageDataSayWhy) {
  JpegFixtureSpec arithmetic = FixtureRecipe(32, 16);
  arithmetic.arithmetic = true;
  JpegFixtureSpec progressiveArithmetic = arithmetic;
  progressiveArithmetic.progressive = true;
  const std::vector<uint8_t> metadataOnly = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x05,
                                             'a',  'b',  'c',  0xFF, 0xD9};
  std::vector<uint8_t> headersOnly = test::MakeJpeg(FixtureRecipe(32, 16));
  for (const auto& m : test::ListJpegMarkers(headersOnly))
    if (m.code == test::kMarkerSOS) {
      headersOnly.resize(m.offset);
      break;
    }
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{}, "the file is empty"},
      {test::MakeJpeg(arithmetic), "arithmetic-coded JPEG files are not supported"},
      {test::MakeJpeg(progressiveArithmetic), "arithmetic-coded JPEG files are not supported"},
      {metadataOnly, "the file holds no image data"},
      {headersOnly, "the file holds no image data"},
      {test::MakeJpeg(FixtureRecipe(32, 16)), ""},
  };
  for (const auto& [bytes, why] : cases) {
    SCOPED_TRACE(why);
    auto img = test::LoadImage(bytes);
    EXPECT_EQ(img->Refusal(), why);
  }
}

}  // namespace
}  // namespace qv
