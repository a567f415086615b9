// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed tables of the keystream generator, the Volmar cipher and the Volmar hash. Carrier
// images depend on every value: the derived ones come from scripts/derive-constants and are
// pinned by tests; the AES S-box and the Skipjack F-table are the published tables.
#pragma once

#include <array>
#include <cstdint>

namespace qv {

using TByteTable = std::array<uint8_t, 256>;

// Keystream generator: initial T1, T2 and MG, key-byte and password-byte substitutions.
extern const TByteTable T1Init, T2Init, MGInit, KeySubst, PassSubst;

// Cipher S-box bank: box (row, column) of the 8 x 8 grid at index row * 8 + column, and its
// inverse at 64 + row * 8 + column.
inline constexpr int kSBoxBankBoxes = 64;
extern const std::array<TByteTable, 2 * kSBoxBankBoxes> SBoxBank;

// Hash: initial key material and state, and the substitutions of the first block, the
// first-block mixing and a partial tail block.
extern const std::array<uint32_t, 16> HashInit;
extern const TByteTable FirstSubst, MixSubst, TailSubst;

// Published tables: AES S-box (FIPS 197, 5.1.1) and Skipjack F-table (NIST SKIPJACK and KEA
// Algorithm Specifications v2.0, II.B.7).
extern const TByteTable AesSBox, SkipjackFTable;

// Appends the inverse of every box, so that a bank is built at compile time.
constexpr std::array<TByteTable, 2 * kSBoxBankBoxes> ExpandSBoxBank(
    const uint8_t (&forward)[kSBoxBankBoxes][256]) {
  std::array<TByteTable, 2 * kSBoxBankBoxes> bank{};
  for (int b = 0; b < kSBoxBankBoxes; ++b) {
    for (int v = 0; v < 256; ++v) {
      bank[b][v] = forward[b][v];
      bank[kSBoxBankBoxes + b][forward[b][v]] = static_cast<uint8_t>(v);
    }
  }
  return bank;
}

}  // namespace qv
