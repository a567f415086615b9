// The container's operations on a JPEG carrier: loading with the capacity pass, embedding,
// collecting, the header check and saving.
#include <stdexcept>

#include "jpeg/sdJpegGraphic.h"
#include "stego/jpegstego.h"

namespace qv {

void TJFile::LoadJPEG(const std::filesystem::path& fn) {
  auto measured = std::make_unique<TsdJpegGraphic>();
  measured->LoadFromFile(fn);
  int32_t blocks = 0;
  int32_t nonZeroAC = 0;
  const int32_t capacity = measured->JpegInjectCalc(blocks, nonZeroAC);
  auto fresh = std::make_unique<TsdJpegGraphic>();
  fresh->LoadFromFile(fn);
  Estimated = capacity;
  feA = blocks;
  feB = nonZeroAC;
  JPEG = std::move(fresh);
}

void TJFile::SaveJPEG(const std::filesystem::path& fn) {
  if (!JPEG) throw std::logic_error("SaveJPEG without a loaded image");
  JPEG->SaveToFile(fn);
}

int32_t TJFile::CheckHeader(const std::filesystem::path& fn) {
  LoadJPEG(fn);
  Catch();
  return HeaderTest();
}

bool TJFile::Inject() {
  if (!JPEG) throw std::logic_error("Inject without a loaded image");
  BitAPos = 0;
  JPEG->JpegInject([this] { return GetBit(); }, [this] { return isInjected(); });
  return injected;
}

void TJFile::Catch() {
  if (!JPEG) throw std::logic_error("Catch without a loaded image");
  BitAPos = 0;
  JPEG->JpegCatch([this](uint8_t b) { PutBit(b); });
}

int32_t TJFile::GetQuants(void* p, bool calc, int32_t index) {
  if (!JPEG) throw std::logic_error("GetQuants without a loaded image");
  return JPEG->GetQuants(p, calc, index);
}

}  // namespace qv
