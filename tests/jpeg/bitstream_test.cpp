// SPDX-License-Identifier: GPL-3.0-or-later
// Bit reader and writer, canonical Huffman codes, lookup tables and optimal tables from counts.
#include "jpeg/bitstream.h"

#include <gtest/gtest.h>

#include <numeric>

#include "jpeg/huffman.h"
#include "jpeg_test_util.h"

namespace qv {
namespace {

TEST(BitReader, StuffingMarkersAndEndOfData) {
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory reader" : "stream reader");
    auto read = [&](std::vector<uint8_t> data, auto&& check) {
      auto s = test::StreamOf(data);
      if (memory) {
        TsdMemoryBitReader r(*s, nullptr);
        check(r, *s);
      } else {
        TsdStreamBitReader r(*s, nullptr);
        check(r, *s);
      }
    };
    read({0xFF, 0x00, 0x80}, [](TsdBitReader& r, TsdStream&) {
      EXPECT_EQ(r.GetBits(8), 0xFFu);
      EXPECT_EQ(r.GetBits(8), 0x80u);
      EXPECT_FALSE(r.HasError());
    });
    read({0x12, 0xFF, 0xD3, 0x45}, [](TsdBitReader& r, TsdStream&) {
      EXPECT_EQ(r.BitsLeft(), 8);
      EXPECT_TRUE(r.HitMarker());
      EXPECT_EQ(r.MarkerTag(), 0xD3);
      EXPECT_EQ(r.GetStreamPos(), 1);
      EXPECT_EQ(r.GetBits(8), 0x12u);
      EXPECT_TRUE(r.HitMarkerNoBitsLeft());
      EXPECT_EQ(r.GetBits(8), 0u);  // the 0x45 is never loaded
    });
    read({0xC0}, [](TsdBitReader& r, TsdStream&) {
      r.RemoveBits(6);
      EXPECT_EQ(r.GetBits(3) & 1u, 0u);
      EXPECT_TRUE(r.HitEndOfStream());
    });
  }
}

TEST(BitReader, MemoryReaderPositionsAfterTheFastPath) {
  // Long marker-free data, an RST marker, more data: the fast path loads far ahead, yet the
  // position it reports is that of a reader which never holds more than 32 bits.
  std::vector<uint8_t> data(4000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 0xFF) data[++i] = 0x00;
  data.push_back(0x12);
  const std::vector<uint8_t> tail = {0xFF, 0xD0, 0x55};
  data.insert(data.end(), tail.begin(), tail.end());
  auto s1 = test::StreamOf(data), s2 = test::StreamOf(data);
  TsdMemoryBitReader fast(*s1, nullptr);
  TsdStreamBitReader slow(*s2, nullptr);
  int consumed = 0;
  while (!slow.HitMarkerNoBitsLeft() && consumed < 40000) {
    const int n = 1 + consumed % 13;
    if (fast.CanFast()) {
      TsdFastBits b(fast);
      b.Fill();
      const uint32_t v = b.Peek(n);
      b.Skip(n);
      if (b.left <= 24) b.Fill();
      b.Store(fast);
      ASSERT_EQ(v, slow.GetBits(n)) << consumed;
    } else {
      ASSERT_EQ(fast.GetBits(n), slow.GetBits(n)) << consumed;
    }
    consumed += n;
    if (consumed % 7 == 0) {
      ASSERT_EQ(fast.GetStreamPos(), slow.GetStreamPos()) << consumed;
      ASSERT_EQ(fast.Bits(), slow.Bits());
      ASSERT_EQ(fast.BitsLeft(), slow.BitsLeft());
    }
  }
  EXPECT_TRUE(fast.HitMarkerNoBitsLeft());
  EXPECT_EQ(fast.MarkerTag(), 0xD0);
  fast.Reset();
  slow.Reset();
  EXPECT_EQ(s1->Position(), s2->Position());
  EXPECT_EQ(s1->Position(), static_cast<int64_t>(data.size() - 3));
}

std::vector<uint8_t> Written(const std::function<void(TsdBitWriter&)>& put) {
  TsdMemoryStream s;
  TsdBitWriter w(&s, nullptr);
  put(w);
  w.Restart();
  return test::BytesOf(s);
}

TEST(BitWriter, StuffingPaddingAndAdditionalBits) {
  EXPECT_EQ(Written([](TsdBitWriter& w) { w.PutBits(0xFF, 8); }),
            (std::vector<uint8_t>{0xFF, 0x00}));
  EXPECT_EQ(Written([](TsdBitWriter& w) { w.PutBits(0b101, 3); }), (std::vector<uint8_t>{0xBF}));
  // -3 in 2 bits is 00, 5 in 3 bits is 101: 00 101 + 111 padding.
  EXPECT_EQ(Written([](TsdBitWriter& w) {
              w.PutCodeExtend({0, 0, 0}, -3, 2);
              w.PutCodeExtend({0, 0, 0}, 5, 3);
            }),
            (std::vector<uint8_t>{0b00101111}));
  // Whole 64-bit words with and without 0xFF bytes.
  std::vector<uint8_t> expect;
  auto bytes = Written([&](TsdBitWriter& w) {
    for (int i = 0; i < 100; ++i) {
      const uint32_t v = static_cast<uint32_t>(i * 97 % 256) | (i % 5 == 0 ? 0xFFu : 0u);
      w.PutBits(v, 8);
      expect.push_back(static_cast<uint8_t>(v));
      if (static_cast<uint8_t>(v) == 0xFF) expect.push_back(0);
    }
  });
  EXPECT_EQ(bytes, expect);
  EXPECT_EQ(TsdBitWriter::CountBits(0), 0);
  EXPECT_EQ(TsdBitWriter::CountBits(-1), 1);
  EXPECT_EQ(TsdBitWriter::CountBits(1024), 11);
}

TEST(Huffman, CanonicalCodesAndLookupTables) {
  TsdHuffmanTable t = test::MakeTable({{2, 4}, {3, 7}, {3, 1}});
  TsdHuffmanDecoder c(nullptr);
  c.GenerateCodeTable(t);
  EXPECT_EQ(t.Items(0)->Code, 0b00);
  EXPECT_EQ(t.Items(1)->Code, 0b010);
  EXPECT_EQ(t.Items(2)->Code, 0b011);
  ASSERT_EQ(c.FCodes.size(), 8u);
  EXPECT_EQ(c.FCodes[7].Code, 0b010);

  TsdHuffmanTable longCode = test::MakeTable({{12, 0x33}});
  Tsd8bitHuffmanDecoder d(nullptr);
  d.GenerateLookupTables(longCode);
  EXPECT_EQ(d.FLookupCount, 1);
  auto s = test::StreamOf(std::vector<uint8_t>{0x00, 0x0F});
  TsdMemoryBitReader r(*s, nullptr);
  EXPECT_EQ(d.DecodeSymbol(r), 0x33);
  EXPECT_EQ(r.BitsLeft(), 4);
}

TEST(Huffman, DamagedTablesNeverIndexOutsideTheLookup) {
  // 300 codes of length 1..9: far more than the code space holds.
  TsdHuffmanTable t;
  for (int i = 0; i < 300; ++i) t.FItems.push_back({1 + i / 40, 0, i % 256});
  for (int i = 0; i < 40; ++i) t.FItems.push_back({16, 0, i});
  TsdACBaselineHuffmanDecoder d(nullptr);
  d.GenerateLookupTables(t);
  ASSERT_LE(d.FLookupCount, d.FLookup.size());
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29);
  for (uint8_t& b : data)
    if (b == 0xFF) b = 0xFE;
  auto s = test::StreamOf(data);
  TsdMemoryBitReader r(*s, nullptr);
  for (int i = 0; i < 100; ++i) {
    const int sym = d.DecodeSymbol(r);
    ASSERT_GE(sym, 0);
    ASSERT_LT(sym, 256);
  }
}

struct OptimalCase {
  const char* name;
  std::vector<std::pair<int, uint32_t>> counts;  // symbol, count
  std::vector<int> lengths;                      // expected BitLengths, if pinned
  std::vector<uint8_t> values;                   // expected BitValues, if pinned
};

TEST(Huffman, OptimiseFromHistogram) {
  std::vector<std::pair<int, uint32_t>> all, skewed;
  for (int i = 0; i < 256; ++i) all.push_back({i, static_cast<uint32_t>(1 + i % 7)});
  uint32_t a = 1, b = 1;  // Fibonacci counts force a deep tree
  for (int i = 0; i < 30; ++i) {
    skewed.push_back({i, a});
    const uint32_t n = a + b;
    a = b;
    b = n;
  }
  const OptimalCase cases[] = {
      {"one symbol", {{0x00, 5}}, {0, 1}, {0x00}},
      {"tie-break", {{0x01, 10}, {0x02, 10}, {0x03, 1}}, {1, 1, 1}, {0x02, 0x01, 0x03}},
      {"empty", {}, {}, {}},
      {"all 256 symbols", all, {}, {}},
      {"very skewed", skewed, {}, {}},
  };
  for (const OptimalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tsd8bitHuffmanEncoder enc(nullptr);
    TsdHuffmanTable empty;
    enc.GenerateCodeTable(empty);
    for (auto [sym, n] : c.counts) enc.Histogram()[static_cast<size_t>(sym)] = n;
    TsdDHTMarkerInfo item;
    enc.OptimiseHuffmanFromHistogram(item);
    ASSERT_EQ(item.BitValues.size(), c.counts.size());
    if (!c.lengths.empty()) {
      for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(item.BitLengths[i], i < c.lengths.size() ? c.lengths[i] : 0) << i;
    }
    if (!c.values.empty()) {
      EXPECT_EQ(item.BitValues, c.values);
    }
    // Every symbol exactly once, lengths 1..16, and the code space never full (no all-1s code).
    std::vector<uint8_t> sorted = item.BitValues;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    uint64_t kraft = 0;
    for (int len = 1; len <= 16; ++len)
      kraft += uint64_t{item.BitLengths[static_cast<size_t>(len - 1)]} << (16 - len);
    if (!c.counts.empty()) {
      EXPECT_LT(kraft, uint64_t{1} << 16);
    }
    // Rarer symbols never get shorter codes than more frequent ones.
    std::vector<int> lengthOf(256, 0);
    size_t i = 0;
    for (int len = 1; len <= 16; ++len)
      for (int j = 0; j < item.BitLengths[static_cast<size_t>(len - 1)]; ++j)
        lengthOf[item.BitValues[i++]] = len;
    if (std::string(c.name) == "very skewed") continue;  // length limiting moves the deepest
    for (auto [s1, n1] : c.counts) {
      for (auto [s2, n2] : c.counts) {
        if (n1 > n2) {
          EXPECT_LE(lengthOf[static_cast<size_t>(s1)], lengthOf[static_cast<size_t>(s2)]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv
