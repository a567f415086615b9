// Coefficient operations and their frame: decode the image, remove the Huffman tables, run the
// operation's pass over the block maps, re-encode with new optimised tables, reload and decode.
// The embedding operations and their bit routines live here.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "jpeg/diagnostics.h"
#include "jpeg/scan_coder.h"

namespace qv {

class TsdJpegImage;

// A non-owning reference to a callable, cheap to pass and to call. The callable must outlive the
// reference (true for a lambda passed straight into a call).
template <class Sig>
class TFunctionRef;

template <class R, class... A>
class TFunctionRef<R(A...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TFunctionRef> &&
           std::is_invocable_r_v<R, F&, A...>) TFunctionRef(F&& AFunc)
  noexcept  // NOLINT(google-explicit-constructor)
      : FObject(const_cast<void*>(static_cast<const void*>(std::addressof(AFunc)))),
        FCall([](void* AObject, A... AArgs) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(AObject))(std::forward<A>(AArgs)...);
        }) {}
  R operator()(A... AArgs) const { return FCall(FObject, std::forward<A>(AArgs)...); }

 private:
  void* FObject;
  R (*FCall)(void*, A...);
};

using TGetBit = TFunctionRef<uint8_t()>;
using TPutBit = TFunctionRef<void(uint8_t)>;
using TIsInjected = TFunctionRef<bool()>;
// The same bits in runs, for callers that would otherwise pay a call per bit: a source fills
// ACount bits, a sink takes ACount bits, in position order.
using TGetBits = TFunctionRef<void(uint8_t* ABits, int ACount)>;
using TPutBits = TFunctionRef<void(const uint8_t* ABits, int ACount)>;

// The bit rules of the embedding. A DC coefficient carries its lowest two's-complement bit; a
// non-zero AC coefficient carries 1 when even and 0 when odd, and never becomes zero.
[[nodiscard]] inline int16_t jpPutDCBit(int16_t c, uint8_t bit) {
  return static_cast<int16_t>((static_cast<uint16_t>(c) & 0xFFFEu) | (bit & 1u));
}
[[nodiscard]] inline uint8_t jpGetDCBit(int16_t c) {
  return static_cast<uint8_t>(static_cast<uint16_t>(c) & 1u);
}
[[nodiscard]] inline int16_t jpPutACBit(int16_t c, uint8_t bit) {
  const bool wantEven = (bit & 1u) != 0;
  const bool isEven = (c & 1) == 0;
  if (wantEven == isEven) return c;
  // Grow the magnitude; at the ends of the range shrink it instead. -32768 has no 15-bit
  // magnitude code, so -32767 shrinks too: grown, it would be written back as -32767 and
  // lose its bit.
  if (c == 32767) return 32766;
  if (c == -32768) return -32767;
  if (c == -32767) return -32766;
  return static_cast<int16_t>(c > 0 ? c + 1 : c - 1);
}
[[nodiscard]] inline uint8_t jpGetACBit(int16_t c) {
  return (c & 1) == 0 ? 1 : 0;
}

class TsdLosslessOperation : public TDebugPersistent {
 public:
  explicit TsdLosslessOperation(TsdJpegImage* AOwner);
  ~TsdLosslessOperation() override = default;

  virtual void Clear() { FHasContrastChange = false; }

  // Capacity in bytes; A := blocks, B := non-zero AC coefficients of the carrier maps.
  int32_t jpInjectCalculate(int32_t& A, int32_t& B);
  // One fGetBit per carrier position, in position order.
  void jpInject(TGetBit fGetBit, TIsInjected fIsInjected);
  // One fPutBit per carrier position with the bit read there.
  void jpCatch(TPutBit fPutBit);
  // jpInject and jpCatch with the bits of one block, resp. of several blocks, per call.
  void jpInjectBits(TGetBits fGetBits);
  void jpCatchBits(TPutBits fPutBits);
  // The frame alone: the coefficients are re-encoded unchanged.
  void ReEncode();

  bool FUpdateMetadata = false;
  std::vector<uint8_t> FBuffer;
  bool FHasContrastChange = false;
  double FContrast = 0.0;
  TsdUpdateEvent FOnBeforeLossless;
  TsdUpdateEvent FOnAfterLossless;

 protected:
  // Runs APass(coder, carrier map count) inside the frame. Nothing of the image changes when the
  // image has no usable coefficients.
  template <class TPass>
  void RunOperation(TPass&& APass);
  void RemoveHuffmanTables();
  // Carrier maps: the first three for images stored as RGB, RGBA or CMYK, else the first.
  [[nodiscard]] int GetBlockMapCount();
  // The image's block coder holding full-size coefficients; throws when there is none.
  [[nodiscard]] TsdJpegBlockCoder& GetBlockCoder();

  TsdJpegImage* FImage;
};

}  // namespace qv
