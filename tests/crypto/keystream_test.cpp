// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/keystream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/crypto/hex.h"

namespace qv {
namespace {

// Exposes the remembered key so that its wiping can be checked.
class TOpenQXPRNG : public TQXPRNG {
 public:
  using TQXPRNG::savedkey;
  using TQXPRNG::savedkl;
  using TQXPRNG::TQXPRNG;
};

std::array<uint8_t, 16> Counting(uint8_t first) {
  std::array<uint8_t, 16> a{};
  for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(first + i);
  return a;
}

// The generator as the container and sealing build it: 16-byte key, keep, drop, 16-byte IV.
struct TKeyed {
  TOpenQXPRNG g;
  TKeyed(uint8_t keyFirst, uint8_t ivFirst, int drop = 65536)
      : g(Counting(keyFirst).data(), 16, true, drop) {
    const auto iv = Counting(ivFirst);
    g.SetIV(iv.data(), 16);
  }
};

std::vector<uint8_t> Draw(TQXPRNG& g, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = g.PRNG();
  return v;
}

bool IsPermutation(const uint8_t* p) {
  std::array<bool, 256> seen{};
  for (int i = 0; i < 256; ++i) seen[p[i]] = true;
  return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

// Golden vectors: they pin the keystream of every carrier and sealed payload.
TEST(QXPRNG, GoldenKeyFormWithIV) {
  TKeyed k(0x00, 0xA0);
  EXPECT_EQ(Hex(Draw(k.g, 32)), "ff76cab43cdbfed85202c56fa68758e544dd896dec49d94200710ddf70cf7c1c");
}

TEST(QXPRNG, GoldenPasswordForm) {
  TQXPRNG g(u"Lum TIRK", 64, 768);
  EXPECT_EQ(Hex(Draw(g, 32)), "d4358f1cbed03306e72fe488700730ef2928d66e12d9268c8affd12901e09e3b");
}

TEST(QXPRNG, DropZeroActsAsDropOne) {
  const auto key = Counting(7);
  TQXPRNG a(key.data(), 16, false, 0), b(key.data(), 16, false, 1);
  EXPECT_EQ(Draw(a, 64), Draw(b, 64));
}

TEST(QXPRNG, EqualGeneratorsGiveEqualStreamsAndCryptRestores) {
  TKeyed a(1, 2), b(1, 2);
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  const auto original = data;
  a.g.Crypt(data.data(), data.size());
  EXPECT_NE(data, original);
  b.g.Crypt(static_cast<void*>(data.data()), data.size());
  EXPECT_EQ(data, original);
  EXPECT_EQ(Draw(a.g, 100), Draw(b.g, 100));  // and they stay in step afterwards
}

TEST(QXPRNG, KeyAndIVBothMatter) {
  TKeyed base(1, 2), otherKey(3, 2), otherIV(1, 4);
  const auto s = Draw(base.g, 32);
  EXPECT_NE(s, Draw(otherKey.g, 32));
  EXPECT_NE(s, Draw(otherIV.g, 32));
}

TEST(QXPRNG, DropDiscardsLeadingSteps) {
  // With drop 65536 the first output is step 65536; a drop-1 twin shows every step.
  TKeyed dropped(5, 6), plain(5, 6, 1);
  const auto steps = Draw(plain.g, 65537);
  const uint16_t first = dropped.g.RandomU16();
  EXPECT_EQ(first & 0xFF, steps[65535]);
  EXPECT_EQ(first >> 8, steps[65536]);
}

TEST(QXPRNG, CompositeDrawsAreLittleEndianOverOneStream) {
  TKeyed a(9, 9), b(9, 9);
  const auto bytes = Draw(b.g, 2 + 4 + 4 + 8 + 8 + 5 + 3);
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    return v;
  };
  EXPECT_EQ(a.g.RandomU16(), le(0, 2));
  EXPECT_EQ(a.g.RandomU32(), le(2, 4));
  EXPECT_EQ(a.g.Randoms32(), static_cast<int32_t>(le(6, 4)));
  EXPECT_EQ(a.g.RandomU64(), le(10, 8));
  EXPECT_EQ(a.g.RandomS64(), static_cast<int64_t>(le(18, 8)));
  std::vector<uint8_t> filled(5);
  a.g.GenerateRandom(filled.data(), filled.size());
  EXPECT_EQ(filled, std::vector<uint8_t>(bytes.begin() + 26, bytes.begin() + 31));
  std::vector<uint8_t> zeros(3, 0);
  a.g.Crypt(zeros.data(), zeros.size());
  EXPECT_EQ(zeros, std::vector<uint8_t>(bytes.begin() + 31, bytes.end()));
}

TEST(QXPRNG, SetIVWipesRememberedKeyAndIsOnlyOnce) {
  TKeyed k(1, 2);
  EXPECT_EQ(k.g.savedkl, 0);
  EXPECT_TRUE(std::all_of(std::begin(k.g.savedkey), std::end(k.g.savedkey),
                          [](uint8_t b) { return b == 0; }));
  const auto iv = Counting(0);
  EXPECT_THROW(k.g.SetIV(iv.data(), 16), std::logic_error);
  TQXPRNG unkept(iv.data(), 16, false, 1);
  EXPECT_THROW(unkept.SetIV(iv.data(), 16), std::logic_error);
}

TEST(QXPRNG, StateStaysPermutations) {
  TKeyed k(3, 4);
  EXPECT_TRUE(IsPermutation(k.g.P));
  EXPECT_TRUE(IsPermutation(k.g.MG));
  (void)Draw(k.g, 5000);
  EXPECT_TRUE(IsPermutation(k.g.P));
  EXPECT_TRUE(IsPermutation(k.g.MG));
  EXPECT_GE(k.g.pos, 0);
  EXPECT_LE(k.g.pos, 255);
}

// Key derivation reads only the low byte of each code unit, and only the positions
// i AND (length - 1): a three-unit password never reads its middle unit.
TEST(QXPRNG, PasswordDerivationReadsOnlySomeBits) {
  struct Case {
    std::u16string a, b;
    bool same;
  };
  const Case cases[] = {
      {u"\u0141ab", u"Aab", true},  // U+0141 has low byte 0x41 = 'A'
      {u"aXc", u"aYc", true},
      {u"abc", u"abd", false},
      {u"abcd", u"aXcd", false},
      {u"a", u"b", false},
      {std::u16string(64, u'x') + u"y", std::u16string(64, u'x') + u"z", false},
  };
  for (const auto& c : cases) {
    TQXPRNG a(c.a, 64, 768), b(c.b, 64, 768);
    EXPECT_EQ(Draw(a, 16) == Draw(b, 16), c.same) << std::string(c.a.begin(), c.a.end());
  }
}

// The exact mode needs about 2^32 / max draws per value, so it is checked with large spans.
TEST(QXPRNG, RandomAndRandomRangeValues) {
  TKeyed k(8, 8, 1);
  std::set<int32_t> r8, r6, up, down;
  for (int i = 0; i < 2000; ++i) {
    r8.insert(k.g.Random(8, false));
    r6.insert(k.g.Random(6, false));
    up.insert(k.g.RandomRange(2, 10, false));
    down.insert(k.g.RandomRange(10, 2, false));
    EXPECT_EQ(k.g.Random(1, false), 0);
  }
  EXPECT_EQ(r8, (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(r6, (std::set<int32_t>{0, 1, 4, 5}));
  const std::set<int32_t> two_to_nine{2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(up, two_to_nine);
  EXPECT_EQ(down, two_to_nine);
  constexpr int32_t kLow = -3, kHigh = (1 << 29) + 5;  // not a power of two
  for (int i = 0; i < 50; ++i) {
    for (int32_t v : {k.g.RandomRange(kLow, kHigh, true), k.g.RandomRange(kHigh, kLow, true)}) {
      EXPECT_GE(v, kLow);
      EXPECT_LT(v, kHigh);
    }
  }
}

TEST(QXPRNG, MisuseIsRefused) {
  const auto key = Counting(0);
  EXPECT_THROW(TQXPRNG(key.data(), 0, false, 1), std::invalid_argument);
  EXPECT_THROW(TQXPRNG(key.data(), 257, false, 1), std::invalid_argument);
  EXPECT_THROW(TQXPRNG(key.data(), 16, false, -1), std::invalid_argument);
  EXPECT_THROW(TQXPRNG(u"", 64, 768), std::invalid_argument);
  TQXPRNG g(key.data(), 16, true, 1);
  EXPECT_THROW(g.SetIV(key.data(), 0), std::invalid_argument);
  EXPECT_THROW((void)g.Random(0, true), std::invalid_argument);
  EXPECT_THROW((void)g.RandomRange(5, 5, true), std::invalid_argument);
  EXPECT_THROW((void)g.RandomRange(INT32_MIN, INT32_MAX, false), std::invalid_argument);
}

}  // namespace
}  // namespace qv
