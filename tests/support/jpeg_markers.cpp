// SPDX-License-Identifier: GPL-3.0-or-later
#include <stdexcept>
#include <string>

#include "tests/support/jpeg_oracle.h"

namespace qv::test {
namespace {

// Walks a JPEG byte stream marker by marker. ListJpegMarkers steps over length-prefixed segments;
// after each SOS it scans entropy-coded data, skipping stuffed 0xFF00 pairs and fill bytes and
// recording RSTn markers, and it leaves that mode at the first other marker. It returns at EOI and
// reports structural problems through Malformed as std::runtime_error carrying the byte offset.
// SofMarker and CountMarkers each reparse the whole file through ListJpegMarkers.
[[noreturn]] void Malformed(const std::string& what, std::size_t offset) {
  throw std::runtime_error("Malformed JPEG: " + what + " at offset " + std::to_string(offset));
}

bool IsRst(uint8_t code) {
  return code >= 0xD0 && code <= 0xD7;
}

// Markers that stand alone, without a length field.
bool IsStandalone(uint8_t code) {
  return IsRst(code) || code == 0xD8 || code == 0xD9 || code == 0x01;
}

}  // namespace

std::vector<JpegMarkerInfo> ListJpegMarkers(std::span<const uint8_t> jpeg) {
  const std::size_t n = jpeg.size();
  if (n < 2 || jpeg[0] != 0xFF || jpeg[1] != kMarkerSOI) Malformed("no SOI", 0);
  std::vector<JpegMarkerInfo> out{{kMarkerSOI, 0, 0}};
  std::size_t pos = 2;
  bool inEntropyData = false;
  while (pos < n) {
    if (inEntropyData) {
      // Skip entropy-coded bytes: 0xFF00 is a stuffed 0xFF, 0xFF 0xFF is fill before a marker.
      if (jpeg[pos] != 0xFF) {
        ++pos;
        continue;
      }
      std::size_t next = pos + 1;
      while (next < n && jpeg[next] == 0xFF) ++next;
      // Data that ends in 0xFF bytes leaves the loop and ends in the no-EOI error.
      if (next >= n) break;
      if (jpeg[next] == 0x00) {
        pos = next + 1;
        continue;
      }
      if (IsRst(jpeg[next])) {
        out.push_back({jpeg[next], next - 1, 0});
        pos = next + 1;
        continue;
      }
      inEntropyData = false;
      // Stepping back to the last 0xFF lets the code below parse this marker like any segment
      // marker.
      pos = next - 1;
    }
    if (jpeg[pos] != 0xFF) Malformed("expected a marker", pos);
    std::size_t codePos = pos + 1;
    while (codePos < n && jpeg[codePos] == 0xFF) ++codePos;  // fill bytes
    if (codePos >= n) break;
    const uint8_t code = jpeg[codePos];
    const std::size_t markerPos = codePos - 1;
    if (code == 0x00) Malformed("stray 0xFF00", markerPos);
    if (IsStandalone(code)) {
      out.push_back({code, markerPos, 0});
      if (code == kMarkerEOI) return out;
      pos = codePos + 1;
      continue;
    }
    if (codePos + 2 >= n) Malformed("truncated segment length", markerPos);
    // The length is big-endian and counts its own 2 bytes: 0x00 0x10 means 16, so the next marker
    // starts at codePos + 17.
    const std::size_t length = (std::size_t{jpeg[codePos + 1]} << 8) | jpeg[codePos + 2];
    if (length < 2 || codePos + 1 + length > n) Malformed("segment runs past the end", markerPos);
    out.push_back({code, markerPos, length});
    pos = codePos + 1 + length;
    if (code == kMarkerSOS) inEntropyData = true;
  }
  Malformed("no EOI", n);
}

uint8_t SofMarker(std::span<const uint8_t> jpeg) {
  for (const JpegMarkerInfo& m : ListJpegMarkers(jpeg)) {
    if (m.code >= 0xC0 && m.code <= 0xCF && m.code != kMarkerDHT && m.code != 0xC8 &&
        m.code != 0xCC) {
      return m.code;
    }
  }
  throw std::runtime_error("Malformed JPEG: no SOF marker");
}

std::size_t CountMarkers(std::span<const uint8_t> jpeg, uint8_t code) {
  std::size_t count = 0;
  for (const JpegMarkerInfo& m : ListJpegMarkers(jpeg)) count += m.code == code;
  return count;
}

}  // namespace qv::test
