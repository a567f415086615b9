// SPDX-License-Identifier: GPL-3.0-or-later
// Keyed keystream generator: everything random that a key must reproduce (container masks,
// RSD permutation, payload sealing) is drawn from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

// The keyed keystream generator.
class TQXPRNG {
 public:
  // Key form: kl key bytes (1..256). With keep set the key is remembered for one SetIV call.
  // The first draw runs drop steps (0 counts as 1); every later draw runs one.
  TQXPRNG(const uint8_t* key, int kl, bool keep, int drop);
  // Password form: kl key bytes (1..256) are derived from the low bytes of the UTF-16 code
  // units of a non-empty password.
  TQXPRNG(std::u16string_view password, int kl, int drop);
  ~TQXPRNG();  // zeroes all state
  TQXPRNG(const TQXPRNG&) = delete;
  TQXPRNG& operator=(const TQXPRNG&) = delete;

  // Mixes n IV bytes (1..256) and then the remembered key into the state and forgets the key.
  // Only once, and only on a generator built with keep set.
  void SetIV(const uint8_t* iv, int n);

  [[nodiscard]] uint8_t PRNG();
  // Composite draws are little-endian: the first output is the lowest byte.
  [[nodiscard]] uint16_t RandomU16();
  [[nodiscard]] uint32_t RandomU32();
  [[nodiscard]] int32_t Randoms32();
  [[nodiscard]] uint64_t RandomU64();
  [[nodiscard]] int64_t RandomS64();
  void GenerateRandom(uint8_t* buffer, size_t len);
  // XORs successive outputs into the buffer; a second pass with an equal generator undoes it.
  void Crypt(uint8_t* buffer, size_t len);
  void Crypt(void* buffer, size_t len) { Crypt(static_cast<uint8_t*>(buffer), len); }
  // A value in 0..max-1 (max >= 1). With safe false it is Randoms32 AND (max - 1), uniform
  // only for powers of two; with safe true draws are repeated until one is in range.
  [[nodiscard]] int32_t Random(int32_t max, bool safe);
  // A value from the smaller bound up to, not including, the larger; the bounds must differ.
  [[nodiscard]] int32_t RandomRange(int32_t AFrom, int32_t ATo, bool safe);

  // State: P and MG are permutations of 0..255 at all times; pos is the step counter.
  uint8_t P[256], MG[256];
  int32_t pos;
  uint8_t m, z;

 protected:
  uint8_t savedkey[256];
  int32_t savedkl;
  int32_t droplen;  // steps the next PRNG call runs

 private:
  void KeySetup(const uint8_t* key, int len, bool reuse);
  void PasswordToKey(std::u16string_view password, uint8_t* out, int n);
};

}  // namespace qv
