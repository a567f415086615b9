// SPDX-License-Identifier: GPL-3.0-or-later
// Hex text of byte ranges, for readable golden vectors.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

template <typename Bytes>
std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

}  // namespace qv
