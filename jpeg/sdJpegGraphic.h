// The JPEG graphic: one TsdJpegImage with file loading and saving, its size and quantisation
// tables, and the coefficient operations of the embedding. Drawing comes with the pixel path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "jpeg/sdDebug.h"
#include "jpeg/sdJpegImage.h"
#include "jpeg/sdJpegLossless.h"
#include "jpeg/sdStreams.h"

namespace qv {

class TsdJpegGraphic {
 public:
  TsdJpegGraphic();
  ~TsdJpegGraphic();
  TsdJpegGraphic(const TsdJpegGraphic&) = delete;
  TsdJpegGraphic& operator=(const TsdJpegGraphic&) = delete;

  // Errors opening or reading the file throw std::system_error.
  void LoadFromFile(const std::filesystem::path& name);
  // Writes a temporary file beside the target, flushes it to the disk and renames it over the
  // target; on failure the target is untouched and no temporary file remains.
  void SaveToFile(const std::filesystem::path& name);
  void LoadFromStream(TsdStream& S);
  void SaveToStream(TsdStream& S);

  [[nodiscard]] int GetWidth() const { return FImage->GetWidth(); }
  [[nodiscard]] int GetHeight() const { return FImage->GetHeight(); }
  [[nodiscard]] bool GetEmpty() const { return !FImage->HasBitmap(); }

  // Number of quantisation tables; unless calc, first copies the 64 values of table index (zigzag
  // order, 128 bytes) to p. A table the file does not define reads as zeros.
  int32_t GetQuants(void* p, bool calc, int32_t index);
  int32_t JpegInjectCalc(int32_t& A, int32_t& B);
  void JpegInject(TGetBit fGetBit, TIsInjected fIsInjected);
  void JpegCatch(TPutBit fPutBit);

  [[nodiscard]] TsdJpegImage& Image() { return *FImage; }
  // Reports of the image go to this handler; none is attached by default.
  void SetOnDebugOut(TsdDebugEvent AEvent);

 private:
  std::unique_ptr<TsdJpegImage> FImage;
  TsdDebugEvent FOnDebugOut;
  bool FUseTiledDrawing = false;
};

}  // namespace qv
