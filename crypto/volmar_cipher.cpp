// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/volmar_cipher.h"

#include <bit>
#include <utility>

#include "base/secure_zero.h"
#include "crypto/fixed_tables.h"

namespace qv {

namespace {

// Each thread has its own schedule. VolmarEncrypt and VolmarDecrypt use whatever VolmarSetKey last
// stored on that thread.
thread_local TVolmarSchedule Schedule{};

uint32_t LoadLE(const uint8_t* p) {
  // Casting p[3] to uint32_t keeps the shift by 24 in unsigned arithmetic.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Decryption recomputes F, G and H from words it already holds, so these mixers never have to be
// inverted.
uint32_t F(uint32_t w) {
  return w + ((w << 4) ^ (w >> 5));
}
uint32_t G(uint32_t w) {
  return w + ((w << 6) ^ (w >> 9));
}
uint32_t H(uint32_t w) {
  return w + ((w << 6) ^ (w >> 10));
}

uint8_t Rol8(uint8_t b, int n) {
  return std::rotl(b, n);
}
uint8_t Ror8(uint8_t b, int n) {
  return std::rotr(b, n);
}

uint32_t SubstWord(uint32_t w, const TByteTable& box) {
  // Each byte goes through the box on its own. The matching box in the inverse half of the bank
  // restores it byte by byte.
  return box[w & 0xFF] | (box[(w >> 8) & 0xFF] << 8) | (box[(w >> 16) & 0xFF] << 16) |
         (static_cast<uint32_t>(box[w >> 24]) << 24);
}

// Exchanges w[t] with w[(x >> 8t) AND 3], in the given order of t.
void Shuffle(uint32_t* w, uint32_t x, bool backwards) {
  // x is the XOR of all four words, and swapping words does not change it. Decryption therefore
  // recomputes the same x and undoes the swaps in reverse order of t.
  for (int k = 0; k < 4; ++k) {
    const int t = backwards ? 3 - k : k;
    std::swap(w[t], w[(x >> (8 * t)) & 3]);
  }
}

// The S-boxes of a round at grid position (a, c): w0 (a, c), w1 (a+1, c+1), w2 (a, c+1),
// w3 (a+1, c); offset kSBoxBankBoxes selects the inverses.
void Substitute(uint32_t* w, int a, int c, int offset) {
  // With a and c in 0..6, the highest index used is 7 * 8 + 7 = 63 above the offset.
  w[0] = SubstWord(w[0], SBoxBank[offset + a * 8 + c]);
  w[1] = SubstWord(w[1], SBoxBank[offset + (a + 1) * 8 + c + 1]);
  w[2] = SubstWord(w[2], SBoxBank[offset + a * 8 + c + 1]);
  w[3] = SubstWord(w[3], SBoxBank[offset + (a + 1) * 8 + c]);
}

// The terms that mixing adds to w0 and w1 (the rotation amounts are 1..31).
uint32_t TermW0(const TVolmarSchedule& s, int p, int q, uint32_t w1, uint32_t w3) {
  // When p equals SpecialP, KA is added after the rotation instead of before it. p + q is at most
  // 8, and p + q + 1 at most 9, so both stay within RotPQ.
  if (p == s.SpecialP) return std::rotr(G(w1), s.RotPQ[p + q]) + H(w3) + s.KA[p];
  return std::rotr(G(w1) + s.KA[p], s.RotPQ[p + q]) + H(w3);
}

uint32_t TermW1(const TVolmarSchedule& s, int p, int q, uint32_t w0, uint32_t w2) {
  if (q == s.SpecialQ) return std::rotr(G(w0), s.RotPQ[p + q + 1]) + H(w2) + s.KA[p + 1];
  return std::rotr(G(w0) + s.KA[p + 1], s.RotPQ[p + q + 1]) + H(w2);
}

int Next(int v) {
  return v == 4 ? 0 : v + 1;
}
int Prev(int v) {
  return v == 0 ? 4 : v - 1;
}

}  // namespace

const TVolmarSchedule& VolmarSchedule() {
  return Schedule;
}

void VolmarBurn() {
  SecureZero(&Schedule, sizeof Schedule);
}

void VolmarSetKey(const uint8_t* key) {
  TVolmarSchedule& s = Schedule;
  uint32_t k[12];
  for (int i = 0; i < 12; ++i) k[i] = LoadLE(key + 4 * i);
  for (int i = 0; i < 6; ++i) {
    s.KA[i] = k[i];
    s.KB[i] = k[6 + i];
  }
  uint32_t sP = 0, sQ = 0, sJ = 0;
  for (int i = 0; i < 6; ++i) {
    s.StartP[i] = std::rotr(F(k[i]), i + 1) % 5;
    sP = (((sP + 1) * sP) >> 1) + k[i];
  }
  for (int i = 6; i < 12; ++i) {
    s.StartQ[11 - i] = std::rotl(F(k[i]), i + 1) % 5;
    sQ = (((sQ + 1) * sQ) >> 1) + k[i];
  }
  for (int i = 0; i < 12; ++i) {
    // The % 31 + 1 maps every word to 1..31, so no rotation is by 0 or 32.
    s.RotPQ[i] = std::rotl(k[i] ^ static_cast<uint32_t>(i + 1), 12 - i) % 31 + 1;
    sJ += k[i] * static_cast<uint32_t>(i + 1);
  }
  // XORing in the high half lets every bit of the running sums affect the choice among 0..5.
  s.SpecialP = (sP ^ (sP >> 16)) % 6;
  s.SpecialQ = (sQ ^ (sQ >> 16)) % 6;
  s.SpecialJ = (sJ ^ (sJ >> 16)) % 6;
  for (int j = 0; j < 5; ++j) {
    s.RotR[j] = s.KB[5 - j] % 31 + 1;
    s.RotS[j] = s.KA[5 - j] % 31 + 1;
  }
  for (int i = 0; i < 12; ++i) {
    const uint32_t v = k[i] + ((k[i] << 5) ^ (k[i] >> 9));
    if (i < 6)
      s.StartR[i] = std::rotl(v, i + 1) % 5;
    else
      s.StartS[11 - i] = std::rotr(v, i + 1) % 5;
  }
  for (int x = 0; x < 6; ++x) {
    for (int y = 0; y < 6; ++y) {
      const int n = 6 * x + y;
      const uint8_t b = key[n];
      // This uses key bytes 0..35, and the % 7 keeps each grid position in 0..6.
      s.BoxRow[x][y] = (n + Rol8(b, x + 1) * (Ror8(b, y + 1) + 1)) % 7;
    }
  }
  // c runs on through all 36 steps, and the store is transposed.
  uint32_t c = 0;
  int n = 0;
  for (int x = 0; x < 6; ++x) {
    for (int y = 0; y < 6; ++y) {
      // c wraps modulo 2^32 and depends on all earlier key bytes, not only on key[n].
      c = ((c << x) ^ (c >> y)) + Rol8(key[n], n % 7 + 1) + static_cast<uint32_t>(n);
      s.BoxCol[y][x] = c % 7;
      ++n;
    }
  }
}

void VolmarEncrypt(uint8_t* block) {
  const TVolmarSchedule& s = Schedule;
  uint32_t w[4];
  for (int t = 0; t < 4; ++t) w[t] = LoadLE(block + 4 * t);
  // There are six outer rounds of six inner rounds each. The counters p, q, r and u start from the
  // outer round's values and advance once per inner round.
  for (int i = 0; i < 6; ++i) {
    int p = s.StartP[i], q = s.StartQ[i], r = s.StartR[i], u = s.StartS[i];
    for (int j = 0; j < 6; ++j) {
      Shuffle(w, w[0] ^ w[1] ^ w[2] ^ w[3], false);
      Substitute(w, s.BoxRow[i][j], s.BoxCol[i][j], 0);
      w[0] += TermW0(s, p, q, w[1], w[3]);
      w[1] += TermW1(s, p, q, w[0], w[2]);
      const uint32_t f0 = std::rotl(9 * (F(w[0]) + s.KB[q]), s.RotR[r]);
      const uint32_t f1 = std::rotl(9 * (F(w[1]) + s.KB[q + 1]), s.RotS[u]);
      // Only the inner round numbered SpecialJ adds f0 and f1; every other inner round XORs them.
      if (j == s.SpecialJ) {
        w[2] += f0;
        w[3] += f1;
      } else {
        w[2] ^= f0;
        w[3] ^= f1;
      }
      std::swap(w[0], w[2]);
      std::swap(w[1], w[3]);
      p = Next(p);
      q = Next(q);
      r = Next(r);
      u = Next(u);
    }
  }
  for (int t = 0; t < 4; ++t) StoreLE(block + 4 * t, w[t]);
}

void VolmarDecrypt(uint8_t* block) {
  const TVolmarSchedule& s = Schedule;
  uint32_t w[4];
  for (int t = 0; t < 4; ++t) w[t] = LoadLE(block + 4 * t);
  for (int i = 5; i >= 0; --i) {
    // start + 5 = start (mod 5): the counters of inner round 5.
    int p = s.StartP[i], q = s.StartQ[i], r = s.StartR[i], u = s.StartS[i];
    for (int j = 5; j >= 0; --j) {
      // Every step of the encryption round is undone in exactly reverse order. w0 and w2 must be
      // swapped back first, because f0 and f1 are computed from the restored w0 and w1.
      std::swap(w[0], w[2]);
      std::swap(w[1], w[3]);
      const uint32_t f0 = std::rotl(9 * (F(w[0]) + s.KB[q]), s.RotR[r]);
      const uint32_t f1 = std::rotl(9 * (F(w[1]) + s.KB[q + 1]), s.RotS[u]);
      if (j == s.SpecialJ) {
        w[2] -= f0;
        w[3] -= f1;
      } else {
        w[2] ^= f0;
        w[3] ^= f1;
      }
      w[1] -= TermW1(s, p, q, w[0], w[2]);
      w[0] -= TermW0(s, p, q, w[1], w[3]);
      Substitute(w, s.BoxRow[i][j], s.BoxCol[i][j], kSBoxBankBoxes);
      Shuffle(w, w[0] ^ w[1] ^ w[2] ^ w[3], true);
      // For example, with a start of 2, encryption uses 2, 3, 4, 0, 1, 2 for j = 0..5. Decryption
      // walks j = 5..0 with 2, 1, 0, 4, 3, 2.
      p = Prev(p);
      q = Prev(q);
      r = Prev(r);
      u = Prev(u);
    }
  }
  for (int t = 0; t < 4; ++t) StoreLE(block + 4 * t, w[t]);
}

}  // namespace qv
