// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/keystream.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/secure_zero.h"
#include "crypto/fixed_tables.h"

namespace qv {

namespace {

// Keys and IVs must be 1..256 bytes long. This constant also sizes the local key buffers in the
// password constructor and in KeySetup, so a key of any accepted length fits.
constexpr int kMaxKeyLength = 256;
// The Mix index ii is i modulo 256, so 2048 rounds walk every position of the permutation eight
// times.
constexpr int kMixRounds = 2048;
constexpr int kPasswordHashLength = 64;
// The password derivation's first draw runs 768 steps and returns only the last output, so 767
// outputs are thrown away before the first key byte.
constexpr int kPasswordDrop = 768;

// Rejecting length 0 also keeps the i % len in Mix from dividing by zero.
void CheckKeyLength(int len, const char* what) {
  if (len < 1 || len > kMaxKeyLength)
    throw std::invalid_argument(std::string(what) + " length must be 1..256");
}

// Callers pass (i + r) & 6, which is 0, 2, 4 or 6, plus 1, so n is always 1, 3, 5 or 7 and neither
// shift reaches 8.
uint8_t Rol8(uint8_t v, int n) {
  return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}

// One generator step on the permutations, with the running indices held by the caller in
// locals so that long runs (the drop, Crypt) stay in registers.
[[gnu::always_inline]] inline uint8_t Step(uint8_t* P, uint8_t* MG, uint8_t& m, uint8_t& z,
                                           uint8_t& pos) {
  // m is updated first and z second; out reads P after m has changed but before the swaps. Each
  // swap exchanges two entries, so P and MG stay permutations. pos wraps from 255 to 0 as a
  // uint8_t.
  m = P[MG[static_cast<uint8_t>(m + P[pos])]];
  z = MG[P[static_cast<uint8_t>(z + MG[pos])]];
  const uint8_t out = P[static_cast<uint8_t>(P[P[m]] + 1)];
  std::swap(P[pos], P[m]);
  std::swap(MG[pos], MG[z]);
  ++pos;
  return out;
}

// Mixes the key into perm: idx runs through the permutation while the key and the two scratch
// permutations pick the exchange partner. idx carries over between calls.
void Mix(uint8_t* perm, uint8_t& idx, const uint8_t* K, int len, const uint8_t* T1,
         const uint8_t* T2) {
  // idx is a reference, so KeySetup's successive passes over P chain through m and its pass over
  // MG leaves z as the generator's starting z.
  for (int i = 0; i < kMixRounds; ++i) {
    const uint8_t ii = static_cast<uint8_t>(i);
    idx = perm[static_cast<uint8_t>(
        perm[ii] + T1[static_cast<uint8_t>(idx + T2[static_cast<uint8_t>(K[i % len] + ii)])])];
    std::swap(perm[ii], perm[idx]);
  }
}

// Each call replaces every key byte through KeySubst again, so each Mix pass sees a differently
// substituted key.
void Subst(uint8_t* K, int len) {
  for (int i = 0; i < len; ++i) K[i] = KeySubst[K[i]];
}

void SwapContents(uint8_t* a, uint8_t* b) {
  std::swap_ranges(a, a + 256, b);
}

}  // namespace

// With keep false nothing is remembered, and SetIV on this object throws.
TQXPRNG::TQXPRNG(const uint8_t* key, int kl, bool keep, int drop)
    : P{}, MG{}, pos(0), m(0), z(0), savedkey{}, savedkl(0), droplen(0) {
  CheckKeyLength(kl, "Key");
  if (drop < 0) throw std::invalid_argument("Drop count must not be negative");
  KeySetup(key, kl, false);
  if (keep) {
    std::copy(key, key + kl, savedkey);
    savedkl = kl;
  }
  droplen = drop;
}

TQXPRNG::TQXPRNG(std::u16string_view password, int kl, int drop)
    : P{}, MG{}, pos(0), m(0), z(0), savedkey{}, savedkl(0), droplen(0) {
  CheckKeyLength(kl, "Key");
  if (drop < 0) throw std::invalid_argument("Drop count must not be negative");
  if (password.empty()) throw std::invalid_argument("Password must not be empty");
  uint8_t key[kMaxKeyLength];
  PasswordToKey(password, key, kl);
  // This second KeySetup with reuse false resets P and MG, so the generator used for deriving the
  // key leaves no trace beyond the kl bytes.
  KeySetup(key, kl, false);
  SecureZero(key, sizeof key);
  // droplen is set only after PasswordToKey, whose draws used and cleared its own 768-step drop,
  // so the caller's drop applies to the first draw from the final state.
  droplen = drop;
}

TQXPRNG::~TQXPRNG() {
  SecureZero(P, sizeof P);
  SecureZero(MG, sizeof MG);
  SecureZero(savedkey, sizeof savedkey);
  SecureZero(&pos, sizeof pos);
  SecureZero(&m, sizeof m);
  SecureZero(&z, sizeof z);
  savedkl = 0;
  droplen = 0;
}

// With reuse true, P and MG keep their current contents and the new key is mixed on top of them,
// which is how SetIV layers the IV and then the key. m, z and pos are reset in both cases.
void TQXPRNG::KeySetup(const uint8_t* key, int len, bool reuse) {
  uint8_t K[kMaxKeyLength], T1[256], T2[256];
  std::copy(key, key + len, K);
  for (int i = 0; i < 256; ++i) {
    if (!reuse) P[i] = static_cast<uint8_t>(i);
    T1[i] = T1Init[i];
    T2[i] = T2Init[i];
  }
  m = 0;
  Subst(K, len);
  Mix(P, m, K, len, T1, T2);
  SwapContents(P, T1);
  Subst(K, len);
  Mix(P, m, K, len, T1, T2);
  SwapContents(P, T2);
  Subst(K, len);
  Mix(P, m, K, len, T1, T2);
  SwapContents(P, T1);
  Subst(K, len);
  Mix(P, m, K, len, T1, T2);
  Subst(K, len);
  SwapContents(T1, T2);
  Subst(K, len);
  // By this point the key has gone through six substitutions. The four passes over P used it after
  // one to four substitutions.
  if (!reuse) std::copy(MGInit.begin(), MGInit.end(), MG);
  z = 0;
  Mix(MG, z, K, len, T1, T2);
  pos = 0;
  SecureZero(K, sizeof K);
  SecureZero(T1, sizeof T1);
  SecureZero(T2, sizeof T2);
}

void TQXPRNG::PasswordToKey(std::u16string_view password, uint8_t* out, int n) {
  uint8_t H[kPasswordHashLength] = {};
  uint8_t r = 0;
  const size_t L = password.size();
  // The loop covers at least the 64 hash positions. For example, L = 3 gives 64 iterations, while
  // L = 100 gives 100 iterations, so H[0..35] absorb two characters each.
  const size_t last = std::max<size_t>(kPasswordHashLength - 1, L - 1);
  for (size_t i = 0; i <= last; ++i) {
    if (i % 8 == 7) ++r;
    // A bitwise AND, not a remainder: for lengths that are not powers of two only some
    // positions are read. Only the low byte of each code unit counts.
    const uint8_t c = static_cast<uint8_t>(password[i & (L - 1)]);
    uint8_t& h = H[i % kPasswordHashLength];
    // The first L - 1 characters are added plain. From i = L - 1 up to last, each character is
    // rotated by an odd amount that depends on i and on r, which grows by one at i = 7, 15, 23 and
    // so on.
    if (i < L - 1)
      h = PassSubst[static_cast<uint8_t>(h + c)];
    else
      h = PassSubst[static_cast<uint8_t>(h + Rol8(c, static_cast<int>((i + r) & 6) + 1))];
  }
  // Keying from the 64-byte H replaces this object's state. The 768-step drop then applies to the
  // first of the n draws only.
  KeySetup(H, kPasswordHashLength, false);
  SecureZero(H, sizeof H);
  droplen = kPasswordDrop;
  for (int j = 0; j < n; ++j) out[j] = PRNG();
}

// The IV is mixed in before the remembered key. The key is then wiped, so a second call finds
// savedkl 0 and throws.
void TQXPRNG::SetIV(const uint8_t* iv, int n) {
  CheckKeyLength(n, "IV");
  if (savedkl == 0) throw std::logic_error("SetIV needs a generator that remembers its key");
  KeySetup(iv, n, true);
  KeySetup(savedkey, savedkl, true);
  SecureZero(savedkey, sizeof savedkey);
  savedkl = 0;
}

uint8_t TQXPRNG::PRNG() {
  // A pending drop of d runs d steps and returns only the last output. With no drop pending, one
  // step runs.
  int32_t steps = droplen > 0 ? droplen : 1;
  droplen = 0;
  uint8_t mm = m, zz = z, p = static_cast<uint8_t>(pos), out;
  do {
    out = Step(P, MG, mm, zz, p);
  } while (--steps > 0);
  m = mm;
  z = zz;
  pos = p;
  return out;
}

uint16_t TQXPRNG::RandomU16() {
  // The first byte is drawn in its own statement so the order of the two draws is fixed and the
  // first output becomes the low byte.
  const uint16_t b0 = PRNG();
  return static_cast<uint16_t>(b0 | (PRNG() << 8));
}

uint32_t TQXPRNG::RandomU32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(PRNG()) << (8 * i);
  return v;
}

int32_t TQXPRNG::Randoms32() {
  return static_cast<int32_t>(RandomU32());
}

uint64_t TQXPRNG::RandomU64() {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(PRNG()) << (8 * i);
  return v;
}

int64_t TQXPRNG::RandomS64() {
  return static_cast<int64_t>(RandomU64());
}

void TQXPRNG::GenerateRandom(uint8_t* buffer, size_t len) {
  if (len == 0) return;
  // All later bytes are stepped on local copies of the indices, which are written back once at the
  // end.
  buffer[0] = PRNG();  // runs a pending drop
  uint8_t mm = m, zz = z, p = static_cast<uint8_t>(pos);
  for (size_t i = 1; i < len; ++i) buffer[i] = Step(P, MG, mm, zz, p);
  m = mm;
  z = zz;
  pos = p;
}

void TQXPRNG::Crypt(uint8_t* buffer, size_t len) {
  if (len == 0) return;
  buffer[0] ^= PRNG();  // runs a pending drop
  uint8_t mm = m, zz = z, p = static_cast<uint8_t>(pos);
  // XOR with the same keystream is its own inverse, which is why a second pass with an equal
  // generator restores the data.
  for (size_t i = 1; i < len; ++i) buffer[i] ^= Step(P, MG, mm, zz, p);
  m = mm;
  z = zz;
  pos = p;
}

int32_t TQXPRNG::Random(int32_t max, bool safe) {
  // max < 1 has no valid result; with safe set it would never return.
  if (max < 1) throw std::invalid_argument("Random needs a maximum of at least 1");
  // For example, max = 10 masks with 9, so only 0, 1, 8 and 9 can come out.
  if (!safe) return Randoms32() & (max - 1);
  for (;;) {
    const int32_t v = Randoms32();
    // Negative draws are rejected too, so each draw is accepted with probability max / 2^32.
    if (v >= 0 && v < max) return v;
  }
}

int32_t TQXPRNG::RandomRange(int32_t AFrom, int32_t ATo, bool safe) {
  const int32_t lo = std::min(AFrom, ATo);
  // The span is computed in 64 bits. Bounds of -3 and 5 give lo = -3 and span 8, so the result is
  // -3..4. Equal bounds give span 0, and INT32_MIN with INT32_MAX gives 2^32 - 1; both are
  // rejected.
  const int64_t span = static_cast<int64_t>(std::max(AFrom, ATo)) - lo;
  if (span < 1 || span > INT32_MAX)
    throw std::invalid_argument("RandomRange needs bounds that differ by 1..2^31-1");
  return static_cast<int32_t>(lo + Random(static_cast<int32_t>(span), safe));
}

}  // namespace qv
