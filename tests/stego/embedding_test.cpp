// SPDX-License-Identifier: GPL-3.0-or-later
// The hiding rule: the bit rules, capacity, and an inject/catch round trip through a real file
// that libjpeg reads back.
#include "stego/embedding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/jpeg/jpeg_test_util.h"
#include "tests/support/jpeg_oracle.h"

namespace qv {
namespace {

using test::JpegColor;
using test::JpegFixtureSpec;

TEST(CarrierBitRules, AcParityAndDcLowestBit) {
  struct Case {
    int16_t in;
    uint8_t bit;
    int16_t out;
  };
  const Case ac[] = {{1, 1, 2},         {-1, 1, -2},         {2, 1, 2},
                     {3, 1, 4},         {-5, 1, -6},         {32767, 1, 32766},
                     {2, 0, 3},         {-2, 0, -3},         {3, 0, 3},
                     {-3, 0, -3},       {-32768, 0, -32767}, {-32768, 1, -32766},
                     {32767, 0, 32767}, {-32767, 1, -32766}, {-32767, 0, -32767}};
  for (const Case& c : ac) {
    SCOPED_TRACE(std::to_string(c.in) + " bit " + std::to_string(c.bit));
    EXPECT_EQ(jpPutACBit(c.in, c.bit), c.out);
    EXPECT_EQ(jpGetACBit(c.out), c.bit);
  }
  const Case dc[] = {{0, 1, 1}, {1, 0, 0},   {-1, 0, -2}, {-2, 1, -1},         {5, 0, 4},
                     {4, 1, 5}, {-3, 0, -4}, {-4, 1, -3}, {-32768, 1, -32767}, {32767, 0, 32766}};
  for (const Case& c : dc) {
    SCOPED_TRACE(std::to_string(c.in) + " bit " + std::to_string(c.bit));
    EXPECT_EQ(jpPutDCBit(c.in, c.bit), c.out);
    EXPECT_EQ(jpGetDCBit(c.out), c.bit);
  }
}

TEST(CarrierBitRules, BranchFreeAcRuleAgreesEverywhere) {
  // The embedding pass's form of the AC rule, for every non-zero value and both bits.
  for (int v = -32768; v <= 32767; ++v) {
    if (v == 0) continue;
    const auto c = static_cast<int16_t>(v);
    for (uint8_t bit : {uint8_t{0}, uint8_t{1}})
      ASSERT_EQ(jpPutACBitFast(c, bit), jpPutACBit(c, bit)) << v << " bit " << int{bit};
  }
}

int32_t Capacity(const std::vector<uint8_t>& jpeg, int32_t& a, int32_t& b) {
  TsdJpegGraphic g;
  auto s = test::StreamOf(jpeg);
  g.LoadFromStream(*s);
  return jpInjectCalculate(g.Image(), a, b);
}

TEST(Embedding, CapacityCountsBlocksOfTheCarrierMaps) {
  {  // Flat grey: no AC coefficient, four blocks.
    JpegFixtureSpec s;
    s.width = s.height = 16;
    s.color = JpegColor::Grayscale;
    s.pixels.assign(256, 128);
    int32_t a = 0, b = 0;
    EXPECT_EQ(Capacity(test::MakeJpeg(s), a, b), 0);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 0);
  }
  {  // 4:2:0, 17x17: the 4x4 luma map with its padding blocks; chroma carries nothing.
    JpegFixtureSpec s;
    s.width = s.height = 17;
    const auto jpeg = test::MakeJpeg(s);
    const auto oracle = test::ReadCoefficientsWithLibjpeg(jpeg);
    int32_t a = 0, b = 0;
    const int32_t cap = Capacity(jpeg, a, b);
    EXPECT_EQ(a, 16);
    int nonZero = 0;
    const auto luma = oracle.McuGridCoefficients(0);
    for (size_t i = 0; i < luma.size(); ++i) nonZero += (i % 64 != 0) && luma[i] != 0;
    EXPECT_EQ(b, nonZero);
    EXPECT_EQ(cap, (a + b) / 8);
  }
  {  // Stored as RGB: the first three maps carry.
    JpegFixtureSpec s;
    s.width = 24;
    s.height = 8;
    s.color = JpegColor::RGB;
    int32_t a = 0, b = 0;
    Capacity(test::MakeJpeg(s), a, b);
    EXPECT_EQ(a, 9);
  }
}

TEST(Embedding, InjectThenCatchGivesTheBitsBack) {
  JpegFixtureSpec recipe;
  recipe.width = 160;
  recipe.height = 120;
  recipe.restartInterval = 5;
  const std::vector<uint8_t> cover = test::MakeJpeg(recipe);
  int32_t a = 0, b = 0;
  const int32_t capacity = Capacity(cover, a, b);
  ASSERT_GT(capacity, 100);

  std::mt19937 rng(77);
  std::vector<uint8_t> bits(static_cast<size_t>(a + b));
  for (auto& x : bits) x = static_cast<uint8_t>(rng() & 1);
  TsdJpegGraphic g;
  auto s = test::StreamOf(cover);
  g.LoadFromStream(*s);
  size_t next = 0;
  int injectedCalls = 0;
  jpInject(
      g.Image(), [&]() -> uint8_t { return bits.at(next++); },
      [&]() { return ++injectedCalls > 0; });
  EXPECT_EQ(next, bits.size());
  EXPECT_EQ(injectedCalls, 0);
  TsdMemoryStream carrierStream;
  g.SaveToStream(carrierStream);
  const std::vector<uint8_t> carrier = test::BytesOf(carrierStream);

  // libjpeg reads the carrier cleanly; its AC zero pattern is the cover's, and its values are
  // what the image holds in memory.
  const auto before = test::ReadCoefficientsWithLibjpeg(cover);
  const auto after = test::ReadCoefficientsWithLibjpeg(carrier);
  EXPECT_EQ(after.warningCount, 0);
  for (int c = 0; c < 3; ++c) {
    const auto x = before.McuGridCoefficients(c), y = after.McuGridCoefficients(c);
    for (size_t i = 0; i < x.size(); ++i) {
      if (i % 64 != 0) {
        ASSERT_EQ(x[i] == 0, y[i] == 0) << c << " " << i;
      }
    }
    EXPECT_EQ(y, test::MapCoefficients(g.Image(), c));
    if (c > 0) {
      EXPECT_EQ(x, y);  // chroma untouched
    }
  }

  int32_t a2 = 0, b2 = 0;
  EXPECT_EQ(Capacity(carrier, a2, b2), capacity);
  EXPECT_EQ(a2, a);
  EXPECT_EQ(b2, b);
  std::vector<uint8_t> caught;
  TsdJpegGraphic r;
  auto cs = test::StreamOf(carrier);
  r.LoadFromStream(*cs);
  jpCatch(r.Image(), [&](uint8_t bit) { caught.push_back(bit); });
  EXPECT_EQ(caught, bits);
}

}  // namespace
}  // namespace qv
