// SPDX-License-Identifier: GPL-3.0-or-later
// Entry functions of the fuzz targets. libFuzzer's main calls them with mutated inputs; the
// replay test calls them with the committed regression inputs in an ordinary build. Each one
// accepts any bytes: refusals with a runtime error are fine, anything else (a crash, a sanitizer
// report, a broken invariant) aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::fuzz {

using TFuzzEntry = int (*)(const uint8_t* data, size_t size);

// A JPEG file: load, capacity pass, collect, embed, save to memory; the saved carrier must load
// again with the same capacity, size and quantisation tables (what the image keys read) and give
// back the embedded bits.
int FuzzJpeg(const uint8_t* data, size_t size);
// The marker parser alone: segments up to the first scan, regenerated, written back and read
// again; a second rewrite must give the same bytes.
int FuzzMarkers(const uint8_t* data, size_t size);
// Huffman tables from arbitrary lengths and symbols (decoder lookup tables), and optimal tables
// from an arbitrary histogram, which must be complete, prefix-free and at most 16 bits long.
int FuzzHuffman(const uint8_t* data, size_t size);
// The container's header test and unframing on an arbitrary bit array, plain and RSD.
int FuzzContainer(const uint8_t* data, size_t size);
// A .lzma file decompressed with a modest output bound.
int FuzzLzma(const uint8_t* data, size_t size);
// A configuration file read through every settings reader, then one key written and read back.
int FuzzIni(const uint8_t* data, size_t size);
// A cover file converted to JPEG, by the decoder its extension names.
int FuzzCoverPng(const uint8_t* data, size_t size);
int FuzzCoverGif(const uint8_t* data, size_t size);
int FuzzCoverBmp(const uint8_t* data, size_t size);

struct TFuzzTarget {
  std::string_view Name;  // folder name of its corpus and regressions
  TFuzzEntry Entry;
};

// The targets of fuzz/targets.txt, in its order.
inline constexpr TFuzzTarget kFuzzTargets[] = {
#include "fuzz_target_table.inc"
};

}  // namespace qv::fuzz
