// SPDX-License-Identifier: GPL-3.0-or-later
// Scan coders: the entropy-coded data of a scan into coefficient block maps and the block maps
// back into one sequential scan, with restart intervals, damaged data, DNL frames, tile-mode
// bookmarks and the dry run that yields optimised Huffman tables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg/bitstream.h"
#include "jpeg/diagnostics.h"
#include "jpeg/huffman.h"
#include "jpeg/markers.h"
#include "jpeg/streams.h"
#include "jpeg/types.h"

namespace qv {

class TsdMapIterator;
class TsdColorTransform;

// Default limit of coefficient storage (all block maps of an image together).
inline constexpr uint64_t cDefaultMaxCoefficientBytes = uint64_t{1} << 30;

// The fast decoding paths (whole blocks decoded from a 64-bit buffer far from any marker) are on
// by default; off, every block goes through the simple reader. Tests compare the two.
void sdSetDecodeFastPaths(bool AEnabled);
[[nodiscard]] bool sdDecodeFastPaths();

class TsdJpegCoder : public TDebugPersistent {
 public:
  TsdJpegCoder(TDebugComponent* AOwner, TsdJpegInfo* AInfo)
      : TDebugPersistent(AOwner), FInfo(AInfo) {}
  ~TsdJpegCoder() override = default;
  TsdJpegCoder(const TsdJpegCoder&) = delete;
  TsdJpegCoder& operator=(const TsdJpegCoder&) = delete;

  virtual void Clear();
  virtual void Initialize(TsdJpegScale AScale);
  // S = null is the dry run.
  virtual void Encode(TsdStream* S) { (void)S; }
  virtual void Decode(TsdStream& S) { (void)S; }
  virtual void DecodeBlock(TsdStream& S, int XStart, int YStart, int XCount, int YCount) {
    (void)S, (void)XStart, (void)YStart, (void)XCount, (void)YCount;
  }
  virtual void Finalize() {}
  // The pixel path (DCT, samples from and to bitmaps) overrides these.
  virtual void ForwardDCT() {}
  virtual void InverseDCT() {}
  // Writes the samples through ATransform into the bitmap that AImage describes.
  virtual void SamplesToImage(TsdMapIterator& AImage, TsdColorTransform& ATransform) {
    (void)AImage, (void)ATransform;
  }
  [[nodiscard]] virtual std::unique_ptr<TsdDHTMarker> CreateDHTMarker() { return nullptr; }

  // Some scan's entropy-coded data ended before its last MCU: the blocks after that point hold
  // no decoded values (zero, or what earlier scans gave them).
  [[nodiscard]] bool DataEndedEarly() const { return FDataEndedEarly; }
  // Some scan's data held a bit pattern that is no Huffman code.
  [[nodiscard]] bool DataUndecodable() const { return FDataUndecodable; }
  [[nodiscard]] bool HasCoefficients() const { return FHasCoefficients; }
  [[nodiscard]] bool HasSamples() const { return FHasSamples; }
  void SetHasSamples(bool AValue) { FHasSamples = AValue; }
  [[nodiscard]] TsdJpegScale Scale() const { return FScale; }

  TsdJpegInfo* FInfo;
  TsdJpegDCTCodingMethod FMethod = dmAccurate;
  bool FHasCoefficients = false;
  bool FHasSamples = false;
  TsdJpegScale FScale = jsFull;
  bool FTileMode = false;
  bool FDataEndedEarly = false;
  bool FDataUndecodable = false;
  // Block maps that would need more bytes of coefficients than this are refused before they are
  // allocated.
  uint64_t FMaxCoefBytes = cDefaultMaxCoefficientBytes;
};

class TsdJpegBlockCoder : public TsdJpegCoder {
 public:
  using TsdJpegCoder::TsdJpegCoder;

  void Clear() override;
  void Initialize(TsdJpegScale AScale) override;
  [[nodiscard]] virtual int StrideOfScale(TsdJpegScale AScale) const;

  // Derives the MCU geometry of the frame and sizes one zeroed map per frame component: for the
  // whole frame, or for AHorzMcuCount x AVertMcuCount MCUs when ATiled.
  void SizeMaps(bool ATiled, int AHorzMcuCount, int AVertMcuCount);
  // Reduces full-size maps to the block size of the scale.
  void ShrinkMaps();
  // Full-size maps of the whole frame made of ACoefs (one vector per frame component, moved in),
  // as a decode at full scale would leave them, without decoding: false, with nothing taken,
  // when the vectors do not fit the frame. Throws as SizeMaps does.
  bool AdoptCoefficients(std::vector<std::vector<int16_t>>& ACoefs);

  [[nodiscard]] TsdBlockMapList& Maps() { return FMaps; }
  [[nodiscard]] int BlockStride() const { return FBlockStride; }

  // Pixel path: dequantises and transforms every map's coefficients into its samples.
  void InverseDCT() override;
  void SamplesToImage(TsdMapIterator& AImage, TsdColorTransform& ATransform) override;

  TsdBlockMapList FMaps;
  int32_t FBlockStride = 64;
  // One MCU row of samples of all components, interleaved (pixel path only).
  std::vector<uint8_t> FBuffer;
  int32_t FBufferCellStride = 0;
  int32_t FBufferScanStride = 0;

 protected:
  // Throws when maps of these block counts would exceed FMaxCoefBytes.
  void CheckMapMemory(int64_t AHorzMcuCount, int64_t AVertMcuCount) const;
  // Checks the frame and sets its MCU geometry in FInfo (the first half of SizeMaps).
  void FrameGeometry();
};

class TsdJpegBaselineCoder : public TsdJpegBlockCoder {
 public:
  using TsdJpegBlockCoder::TsdJpegBlockCoder;

  void Clear() override;
  void Initialize(TsdJpegScale AScale) override;
  void Decode(TsdStream& S) override;
  void Encode(TsdStream* S) override;
  void DecodeBlock(TsdStream& S, int XStart, int YStart, int XCount, int YCount) override;
  [[nodiscard]] std::unique_ptr<TsdDHTMarker> CreateDHTMarker() override;

  // Strip encoding: MCU row by MCU row into maps of one MCU row.
  void EncodeStripStart(TsdStream& S);
  void EncodeStrip(TsdStream& S);
  void EncodeStripClose();

  void PrepareMcuLayout();
  virtual void PrepareDecoders();
  virtual void PrepareEncoders();
  void RestartDecoding();
  void RestartEncoding();
  virtual void ReportStreamEnd(TsdStream& S);
  virtual void ExpectRestartMarker(TsdStream& S, bool AWarn);
  virtual bool AwaitLineCount(int AMcuRowCount, TsdStream& S);
  virtual void ApplyMcuRowCount(int AMcuRowCount);
  // After the last scan: warns about every frame component that some coefficients were never
  // coded for, or not down to their last bit (scans missing from the file); true when any was.
  bool ReportIncompleteComponents();

  TsdEntropyCoderList FDCCoders;
  TsdEntropyCoderList FACCoders;
  std::vector<TsdMCUBlock> FMcu;
  int32_t FMcuBlockCount = 0;
  TsdBitReader* FBitReader = nullptr;        // only while a scan is decoded
  std::unique_ptr<TsdBitWriter> FBitWriter;  // only while a scan is encoded
  int32_t FMcuIndex = 0;
  int32_t FHorzMcuCount = 0;
  int32_t FVertMcuCount = 0;
  int32_t FRstIndex = 0;
  const uint8_t* FZigZag = cJpegForwardZigZag8x8.data();
  bool FIsDryRun = false;
  TsdJpegTileList FTiles;

 protected:
  template <class TReader>
  void DecodeScan(TsdStream& S, TReader& R);
  template <class TReader>
  void DecodeMcuAt(int AMcuX, int AMcuY, bool ASkip, TReader& R);
  template <class TReader>
  void DecodeMcuAtBaseline(int AMcuX, int AMcuY, bool ASkip, TReader& R);
  template <class TReader>
  void DecodeMcuAtProgressive(int AMcuX, int AMcuY, TReader& R);
  void DecodeMcuAtProgressiveFast(int AMcuX, int AMcuY, TsdMemoryBitReader& R);
  template <class TReader>
  void DecodeTiles(TsdStream& S, TReader& R, int XStart, int YStart, int XCount, int YCount);
  template <bool ADryRun>
  void EncodeMcuAt(int AMcuX, int AMcuY);
  // SetBlockPointer from the block's place in the MCU that PrepareDecoders worked out.
  void SetDecodeBlockPointer(TsdMCUBlock& ABlock, int AMcuX, int AMcuY) {
    TsdJpegBlockMap& map = *FMaps.FItems[static_cast<size_t>(ABlock.MapIdx)];
    ABlock.Values = FMcuBlockCount == 1 && FInfo->FScanCount == 1
                        ? map.GetCoefPointer(AMcuX, AMcuY)
                        : map.GetCoefPointer(AMcuX * map.FFrame->FHorzSampling + ABlock.McuCol,
                                             AMcuY * map.FFrame->FVertSampling + ABlock.McuRow);
  }
  void SetBlockPointer(TsdMCUBlock& ABlock, int AMcuX, int AMcuY) {
    TsdJpegBlockMap& map = *FMaps.FItems[static_cast<size_t>(ABlock.MapIdx)];
    ABlock.Values = FMcuBlockCount == 1 && FInfo->FScanCount == 1
                        ? map.GetCoefPointer(AMcuX, AMcuY)
                        : map.GetCoefPointerMCU(AMcuX, AMcuY, ABlock.BlockIdx);
  }
  void AddTile();
  // DNL frames: grows the maps past row AMcuRow; false when the frame cannot grow further.
  bool GrowForLineCount(int AMcuRow);
  // Records the coefficients and the bit the current scan codes, with a warning when it does not
  // continue the successive approximation where the earlier scans left off.
  void TrackProgression();

  // Set by the progressive coder: DecodeMcuAt then decodes progressive bands.
  bool FProgressive = false;
  // sdDecodeFastPaths() as the current scan began.
  bool FFastPaths = true;
  int32_t FEOBRun = 0;
  bool FIsDCBand = false;
  bool FIsFirst = false;
  // The current data segment (the scan, or its restart interval) has run out of bits: its
  // remaining MCUs are not decoded.
  bool FOutOfData = false;
  TsdCoefBlock FScratch{};
  // Per frame component and zigzag position: Al of the last scan that coded it, -1 for none.
  std::vector<std::array<int8_t, 64>> FCoefBits;
};

// SOF1: behaves exactly like the baseline coder.
class TsdJpegExtendedCoder : public TsdJpegBaselineCoder {
 public:
  using TsdJpegBaselineCoder::TsdJpegBaselineCoder;
};

// SOF2: decodes each scan's band or bit at full block size and reduces the maps at the end.
class TsdJpegProgressiveCoder : public TsdJpegBaselineCoder {
 public:
  TsdJpegProgressiveCoder(TDebugComponent* AOwner, TsdJpegInfo* AInfo)
      : TsdJpegBaselineCoder(AOwner, AInfo) {
    FProgressive = true;
  }
  void Decode(TsdStream& S) override;
  void Finalize() override;
  [[nodiscard]] int StrideOfScale(TsdJpegScale) const override { return 64; }
  void PrepareDecoders() override;
  void ExpectRestartMarker(TsdStream& S, bool AWarn) override;
};

}  // namespace qv
