// SPDX-License-Identifier: GPL-3.0-or-later
// Huffman tables from anywhere: decoder lookup tables built from arbitrary DHT lengths and
// symbols, and optimal tables from arbitrary symbol counts.
//
// Input: 16 code counts, the symbols they need (as far as the input reaches), then up to 256
// little-endian 32-bit symbol counts for the optimiser.
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "jpeg/bitstream.h"
#include "jpeg/huffman.h"
#include "jpeg/streams.h"

namespace qv::fuzz {

namespace {

// A 16-bit window as the two-level lookup reads it.
struct TWindowReader {
  uint64_t FBits = 0;
  int FUsed = 0;
  bool FBadCode = false;
  [[nodiscard]] uint8_t ThisByte() const { return static_cast<uint8_t>(FBits >> 56); }
  [[nodiscard]] uint8_t NextByte() const { return static_cast<uint8_t>(FBits >> 48); }
  void RemoveBits(int n) {
    FBits <<= n;
    FUsed += n;
  }
};

// The table the DHT reader would build from these lengths and symbols.
TsdHuffmanTable TableOf(const TsdDHTMarkerInfo& item) {
  TsdHuffmanTable table;
  table.SetCount(static_cast<int>(item.BitValues.size()));
  int idx = 0;
  for (int len = 1; len <= 16; ++len)
    for (int j = 0; j < item.BitLengths[static_cast<size_t>(len - 1)]; ++j, ++idx) {
      if (idx >= table.Count()) return table;
      TsdHuffmanCode* c = table.Items(idx);
      c->L = len;
      c->V = item.BitValues[static_cast<size_t>(idx)];
    }
  return table;
}

// The fast lookahead agrees with the two-level lookup, and every usable code of the table
// decodes to its symbol. Returns the number of usable codes.
int CheckDecoder(Tsd8bitHuffmanDecoder& dec, TsdHuffmanTable& table) {
  dec.GenerateLookupTables(table);
  TsdMemoryStream empty;
  TsdMemoryBitReader reader(empty, nullptr);
  // Every fast index, each with the lowest, highest and a middle continuation of the bits the
  // fast table does not see: a fast entry must hold for all of them.
  constexpr int kLow = 16 - Tsd8bitHuffmanDecoder::kFastBits;
  for (uint32_t p = 0; p < (1u << Tsd8bitHuffmanDecoder::kFastBits); ++p)
    for (const uint32_t low : {0u, (1u << kLow) - 1, 0x15u & ((1u << kLow) - 1)}) {
      const uint32_t w = p << kLow | low;
      TWindowReader slow;
      slow.FBits = static_cast<uint64_t>(w) << 48;
      const int s1 = dec.DecodeSymbol(slow);
      reader.FBits = static_cast<uint64_t>(w) << 48;
      reader.FBitsLeft = 64;
      TsdFastBits fast(reader);
      const int s2 = dec.DecodeSymbolFast(fast);
      if (s1 != s2 || slow.FUsed != 64 - fast.left)
        FuzzFail("huffman", "fast and two-level lookup disagree");
    }
  int usable = 0;
  for (const TsdHuffmanCode& c : table.FItems) {
    if (c.L <= 0 || c.L > 16 || c.Code >= (1 << c.L)) continue;
    const TsdHuffmanCode& byValue = dec.FCodes[static_cast<size_t>(c.V)];
    if (byValue.L != c.L || byValue.Code != c.Code) continue;  // a repeated symbol
    TWindowReader r;
    r.FBits = static_cast<uint64_t>(c.Code) << (64 - c.L);
    if (dec.DecodeSymbol(r) != c.V || r.FUsed != c.L)
      FuzzFail("huffman", "a code does not decode to its symbol");
    ++usable;
  }
  return usable;
}

}  // namespace

int FuzzHuffman(const uint8_t* data, size_t size) {
  size_t pos = 0;
  const auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };

  // Lookup tables from a possibly damaged DHT table: nothing may leave the tables.
  TsdDHTMarkerInfo dht;
  int count = 0;
  for (uint8_t& n : dht.BitLengths) count += n = next();
  for (int i = 0; i < count && pos < size; ++i) dht.BitValues.push_back(next());
  if (!dht.BitValues.empty()) {
    TsdHuffmanTable table = TableOf(dht);
    TsdDCBaselineHuffmanDecoder dc;
    (void)CheckDecoder(dc, table);
    TsdHuffmanTable acTable = TableOf(dht);
    TsdACBaselineHuffmanDecoder ac;
    (void)CheckDecoder(ac, acTable);
  }

  // An optimal table for arbitrary counts: complete for the counted symbols, prefix-free, no
  // code of 1-bits only, no code longer than 16 bits.
  TsdACBaselineHuffmanEncoder enc;
  TsdHuffmanTable none;
  enc.GenerateCodeTable(none);
  int symbols = 0;
  for (size_t s = 0; s < 256 && pos < size; ++s) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(next()) << (8 * b);
    enc.FHistogram[s] = v;
    symbols += v != 0;
  }
  TsdDHTMarkerInfo opt;
  try {
    enc.OptimiseHuffmanFromHistogram(opt);
  } catch (const std::runtime_error& e) {
    FuzzFail("huffman", e.what());
  }
  int codes = 0;
  uint64_t kraft = 0;
  for (int len = 1; len <= 16; ++len) {
    codes += opt.BitLengths[static_cast<size_t>(len - 1)];
    kraft += static_cast<uint64_t>(opt.BitLengths[static_cast<size_t>(len - 1)]) << (16 - len);
  }
  if (codes != symbols || opt.BitValues.size() != static_cast<size_t>(symbols))
    FuzzFail("huffman", "optimal table does not hold every counted symbol");
  if (symbols > 0 && kraft > 0xFFFF) FuzzFail("huffman", "optimal table is not prefix-free");
  std::array<bool, 256> seen{};
  for (uint8_t v : opt.BitValues) {
    if (enc.FHistogram[v] == 0 || seen[v]) FuzzFail("huffman", "optimal table symbols wrong");
    seen[v] = true;
  }
  if (symbols > 0) {
    TsdHuffmanTable table = TableOf(opt);
    TsdACBaselineHuffmanDecoder dec;
    if (CheckDecoder(dec, table) != symbols) FuzzFail("huffman", "an optimal code does not decode");
  }
  return 0;
}

}  // namespace qv::fuzz
