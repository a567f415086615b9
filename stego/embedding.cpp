// SPDX-License-Identifier: GPL-3.0-or-later
#include "stego/embedding.h"

#include <algorithm>
#include <cstring>

#include "jpeg/jpeg_image.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qv {

namespace {

// Bit k set when coefficient k of the block is not zero (k = 1..63; bit 0 is left clear): the
// passes visit the carrier positions of a block by walking its set bits.
uint64_t AcMask(const int16_t* ABlock) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i a =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ABlock + i)), zero);
    const __m128i b =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ABlock + i + 8)), zero);
    const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    mask |= static_cast<uint64_t>(~zeros & 0xFFFFu) << i;
  }
  return mask & ~uint64_t{1};
#else
  uint64_t mask = 0;
  for (int k = 1; k < 64; ++k) mask |= static_cast<uint64_t>(ABlock[k] != 0) << k;
  return mask;
#endif
}

// Set bits of a mask. The builtin is a library call unless the target has the instruction.
inline int PopCount(uint64_t x) {
#ifdef __POPCNT__
  return __builtin_popcountll(x);
#else
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
}

}  // namespace

int CarrierMapCount(TsdJpegImage& AImage) {
  const TsdJpegColorSpace cs = AImage.DetectInternalColorSpace();
  return (cs == jcRGB || cs == jcRGBA || cs == jcCMYK) ? 3 : 1;
}

int32_t jpInjectCalculate(TsdJpegImage& AImage, int32_t& A, int32_t& B) {
  A = 0;
  B = 0;
  int64_t total = 0;
  AImage.Lossless().ReadBlockMaps(CarrierMapCount(AImage), [&](const TsdJpegBlockMap& map) {
    const int64_t blocks = map.TotalBlockCount();
    const int16_t* p = map.FirstCoef();
    int64_t nonZero = 0;
    for (int64_t b = 0; b < blocks; ++b, p += 64) nonZero += PopCount(AcMask(p));
    A += static_cast<int32_t>(blocks);
    B += static_cast<int32_t>(nonZero);
    total += blocks + nonZero;
  });
  return static_cast<int32_t>(total / 8);
}

void jpInject(TsdJpegImage& AImage, TGetBit fGetBit, TIsInjected fIsInjected) {
  (void)fIsInjected;
  AImage.Lossless().ChangeBlockMaps(CarrierMapCount(AImage), [&](TsdJpegBlockMap& map) {
    const int64_t blocks = map.TotalBlockCount();
    int16_t* p = map.FirstCoef();
    for (int64_t b = 0; b < blocks; ++b, p += 64) {
      p[0] = jpPutDCBit(p[0], fGetBit());
      for (int k = 1; k < 64; ++k)
        if (p[k] != 0) p[k] = jpPutACBit(p[k], fGetBit());
    }
  });
}

void jpCatch(TsdJpegImage& AImage, TPutBit fPutBit) {
  AImage.Lossless().ReadBlockMaps(CarrierMapCount(AImage), [&](const TsdJpegBlockMap& map) {
    const int64_t blocks = map.TotalBlockCount();
    const int16_t* p = map.FirstCoef();
    for (int64_t b = 0; b < blocks; ++b, p += 64) {
      fPutBit(jpGetDCBit(p[0]));
      for (int k = 1; k < 64; ++k)
        if (p[k] != 0) fPutBit(jpGetACBit(p[k]));
    }
  });
}

void jpInjectBits(TsdJpegImage& AImage, TGetBits fGetBits) {
  uint8_t bits[64];
  AImage.Lossless().ChangeBlockMaps(CarrierMapCount(AImage), [&](TsdJpegBlockMap& map) {
    const int64_t blocks = map.TotalBlockCount();
    int16_t* p = map.FirstCoef();
    for (int64_t b = 0; b < blocks; ++b, p += 64) {
      uint64_t mask = AcMask(p);
      fGetBits(bits, 1 + PopCount(mask));
      p[0] = jpPutDCBit(p[0], bits[0]);
      for (int j = 1; mask != 0; mask &= mask - 1, ++j) {
        const int k = __builtin_ctzll(mask);
        p[k] = jpPutACBitFast(p[k], bits[j]);
      }
    }
  });
}

void jpCatchBits(TsdJpegImage& AImage, TPutBits fPutBits) {
  constexpr int kRun = 4096;
  uint8_t bits[kRun + 64];
  int used = 0;
  AImage.Lossless().ReadBlockMaps(CarrierMapCount(AImage), [&](const TsdJpegBlockMap& map) {
    const int64_t blocks = map.TotalBlockCount();
    const int16_t* p = map.FirstCoef();
    for (int64_t b = 0; b < blocks; ++b, p += 64) {
      bits[used++] = jpGetDCBit(p[0]);
      for (uint64_t mask = AcMask(p); mask != 0; mask &= mask - 1)
        bits[used++] = jpGetACBit(p[__builtin_ctzll(mask)]);
      if (used >= kRun) {
        fPutBits(bits, used);
        used = 0;
      }
    }
  });
  // The last run, once the frame is done with the image.
  if (used > 0) fPutBits(bits, used);
}

void jpCatchLeadingBits(TsdJpegImage& AImage, int64_t AWanted, TTakeBits fTake) {
  constexpr int kRun = 4096;
  uint8_t bits[kRun + 64];
  int used = 0;
  int64_t wanted = AWanted;
  // Hands over what is wanted of the collected bits; what is left waits for the next answer.
  const auto hand = [&](bool all) {
    while (used > 0 && wanted > 0 && (all || used >= wanted || used >= kRun)) {
      const int n = static_cast<int>(std::min<int64_t>(used, wanted));
      wanted = fTake(bits, n);
      std::memmove(bits, bits + n, static_cast<size_t>(used - n));
      used -= n;
    }
  };
  AImage.Lossless().ReadBlockMaps(CarrierMapCount(AImage), [&](const TsdJpegBlockMap& map) {
    const int64_t blocks = map.TotalBlockCount();
    const int16_t* p = map.FirstCoef();
    for (int64_t b = 0; b < blocks && wanted > 0; ++b, p += 64) {
      bits[used++] = jpGetDCBit(p[0]);
      for (uint64_t mask = AcMask(p); mask != 0; mask &= mask - 1)
        bits[used++] = jpGetACBit(p[__builtin_ctzll(mask)]);
      hand(false);
    }
  });
  hand(true);
}

}  // namespace qv
