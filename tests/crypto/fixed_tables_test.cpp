// SPDX-License-Identifier: GPL-3.0-or-later
// Re-derives every fixed table from its name and checks the published ones, so that a stray
// edit of a constant (which would make every carrier unreadable) cannot pass unnoticed.
#include "crypto/fixed_tables.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace qv {
namespace {

uint64_t Fnv1a64(const std::string& name) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

struct TSplitMix64 {
  uint64_t state;
  uint64_t Next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

TByteTable Derive(const std::string& name) {
  TByteTable p;
  for (int i = 0; i < 256; ++i) p[i] = static_cast<uint8_t>(i);
  TSplitMix64 rng{Fnv1a64(name)};
  for (int i = 255; i >= 1; --i) std::swap(p[i], p[rng.Next() % (i + 1)]);
  return p;
}

TEST(BuildConstants, PermutationsMatchTheirDerivation) {
  const struct {
    const char* name;
    const TByteTable& table;
  } tables[] = {
      {"T1Init", T1Init},     {"T2Init", T2Init},       {"MGInit", MGInit},
      {"KeySubst", KeySubst}, {"PassSubst", PassSubst}, {"FirstSubst", FirstSubst},
      {"MixSubst", MixSubst}, {"TailSubst", TailSubst},
  };
  for (const auto& t : tables) EXPECT_EQ(t.table, Derive(t.name)) << t.name;
}

TEST(BuildConstants, SBoxBankMatchesDerivationAndInverts) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int box = r * 8 + c;
      const std::string name = "SBoxBank/" + std::to_string(r) + "/" + std::to_string(c);
      ASSERT_EQ(SBoxBank[box], Derive(name)) << name;
      for (int v = 0; v < 256; ++v)
        ASSERT_EQ(SBoxBank[kSBoxBankBoxes + box][SBoxBank[box][v]], v) << name;
    }
  }
}

TEST(BuildConstants, HashInitMatchesDerivation) {
  TSplitMix64 rng{Fnv1a64("HashInit")};
  for (uint32_t word : HashInit) EXPECT_EQ(word, static_cast<uint32_t>(rng.Next()));
}

// Check values of the two published tables, CRC-32 over their 256 bytes.
TEST(BuildConstants, PublishedTables) {
  EXPECT_EQ(crc32(0, AesSBox.data(), 256), 0x206ee743u);
  EXPECT_EQ(crc32(0, SkipjackFTable.data(), 256), 0xa57de77au);
  EXPECT_EQ(AesSBox[0x00], 0x63);  // FIPS 197, figure 7
  EXPECT_EQ(AesSBox[0x53], 0xed);
}

}  // namespace
}  // namespace qv
