#include "jpeg/coefficient_operation.h"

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

}  // namespace

TsdLosslessOperation::TsdLosslessOperation(TsdJpegImage* AOwner)
    : TDebugPersistent(AOwner), FImage(AOwner) {}

TsdJpegBlockCoder& TsdLosslessOperation::GetBlockCoder() {
  auto* coder = dynamic_cast<TsdJpegBlockCoder*>(FImage->FCoder.get());
  if (coder != nullptr && coder->HasCoefficients()) {
    if (coder->Scale() == jsFull && coder->BlockStride() == 64) return *coder;
    DebugOut(wsFail, "Operation can only be performed with LoadScale = jsFull");
    throw EInvalidImage("Operation can only be performed with LoadScale = jsFull");
  }
  DebugOut(wsFail, "No DCT coefficients available (compress first)");
  throw EInvalidImage("No DCT coefficients available (compress first)");
}

void TsdLosslessOperation::RemoveHuffmanTables() {
  FImage->Markers().RemoveMarkers(MarkerSet({0xC4}));
  FImage->JpegInfo().FDCHuffmanTables.Clear();
  FImage->JpegInfo().FACHuffmanTables.Clear();
}

int TsdLosslessOperation::GetBlockMapCount() {
  const TsdJpegColorSpace cs = FImage->DetectInternalColorSpace();
  return (cs == jcRGB || cs == jcRGBA || cs == jcCMYK) ? 3 : 1;
}

template <class TPass>
void TsdLosslessOperation::RunOperation(TPass&& APass) {
  if (FOnBeforeLossless) FOnBeforeLossless(this);
  // Checked before the tables go, so a refused operation leaves the image as it was.
  TsdJpegBlockCoder& coder = GetBlockCoder();
  // Several scans are written back as one; refused here when they cannot be.
  if (const std::string why = FImage->SingleScanRefusal(); !why.empty()) {
    DebugOut(wsFail, "%s", why.c_str());
    throw EInvalidImage(why);
  }
  RemoveHuffmanTables();
  const int n = std::min(GetBlockMapCount(), coder.Maps().Count());
  coder.SetHasSamples(false);
  APass(coder, n);
  if (FOnAfterLossless) FOnAfterLossless(this);
}

int32_t TsdLosslessOperation::jpInjectCalculate(int32_t& A, int32_t& B) {
  A = 0;
  B = 0;
  int64_t total = 0;
  RunOperation([&](TsdJpegBlockCoder& coder, int n) {
    for (int i = 0; i < n; ++i) {
      TsdJpegBlockMap& map = coder.Maps()[i];
      const int64_t blocks = map.TotalBlockCount();
      const int16_t* p = map.FirstCoef();
      int64_t nonZero = 0;
      for (int64_t b = 0; b < blocks; ++b, p += 64) nonZero += __builtin_popcountll(AcMask(p));
      A += static_cast<int32_t>(blocks);
      B += static_cast<int32_t>(nonZero);
      total += blocks + nonZero;
    }
  });
  return static_cast<int32_t>(total / 8);
}

void TsdLosslessOperation::jpInject(TGetBit fGetBit, TIsInjected fIsInjected) {
  (void)fIsInjected;
  RunOperation([&](TsdJpegBlockCoder& coder, int n) {
    FImage->CoefficientsChanged();
    for (int i = 0; i < n; ++i) {
      TsdJpegBlockMap& map = coder.Maps()[i];
      const int64_t blocks = map.TotalBlockCount();
      int16_t* p = map.FirstCoef();
      for (int64_t b = 0; b < blocks; ++b, p += 64) {
        p[0] = jpPutDCBit(p[0], fGetBit());
        for (int k = 1; k < 64; ++k)
          if (p[k] != 0) p[k] = jpPutACBit(p[k], fGetBit());
      }
    }
  });
}

void TsdLosslessOperation::jpCatch(TPutBit fPutBit) {
  RunOperation([&](TsdJpegBlockCoder& coder, int n) {
    for (int i = 0; i < n; ++i) {
      TsdJpegBlockMap& map = coder.Maps()[i];
      const int64_t blocks = map.TotalBlockCount();
      const int16_t* p = map.FirstCoef();
      for (int64_t b = 0; b < blocks; ++b, p += 64) {
        fPutBit(jpGetDCBit(p[0]));
        for (int k = 1; k < 64; ++k)
          if (p[k] != 0) fPutBit(jpGetACBit(p[k]));
      }
    }
  });
}

void TsdLosslessOperation::jpInjectBits(TGetBits fGetBits) {
  RunOperation([&](TsdJpegBlockCoder& coder, int n) {
    FImage->CoefficientsChanged();
    uint8_t bits[64];
    for (int i = 0; i < n; ++i) {
      TsdJpegBlockMap& map = coder.Maps()[i];
      const int64_t blocks = map.TotalBlockCount();
      int16_t* p = map.FirstCoef();
      for (int64_t b = 0; b < blocks; ++b, p += 64) {
        uint64_t mask = AcMask(p);
        fGetBits(bits, 1 + __builtin_popcountll(mask));
        p[0] = jpPutDCBit(p[0], bits[0]);
        for (int j = 1; mask != 0; mask &= mask - 1, ++j) {
          const int k = __builtin_ctzll(mask);
          p[k] = jpPutACBit(p[k], bits[j]);
        }
      }
    }
  });
}

void TsdLosslessOperation::jpCatchBits(TPutBits fPutBits) {
  RunOperation([&](TsdJpegBlockCoder& coder, int n) {
    constexpr int kRun = 4096;
    uint8_t bits[kRun + 64];
    int used = 0;
    for (int i = 0; i < n; ++i) {
      TsdJpegBlockMap& map = coder.Maps()[i];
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
    }
    if (used > 0) fPutBits(bits, used);
  });
}

void TsdLosslessOperation::ReEncode() {
  RunOperation([](TsdJpegBlockCoder&, int) {});
}

}  // namespace qv
