// SPDX-License-Identifier: GPL-3.0-or-later
// The container's operations on a JPEG carrier: loading with the capacity pass, embedding,
// collecting, the header check and saving.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/process_random.h"
#include "jpeg/jpeg_file.h"
#include "jpeg/streams.h"
#include "stego/container.h"
#include "stego/embedding.h"

namespace qv {

void TJFile::LoadJPEG(const std::filesystem::path& fn) {
  auto measured = std::make_unique<TsdJpegGraphic>(_decode_cache);
  measured->LoadFromFile(fn);
  if (const std::string why = measured->Image().Refusal(); !why.empty())
    throw EInvalidImage(fn.string() + ": " + why);
  int32_t blocks = 0;
  int32_t nonZeroAC = 0;
  const int32_t capacity = jpInjectCalculate(measured->Image(), blocks, nonZeroAC);
  auto fresh = std::make_unique<TsdJpegGraphic>(_decode_cache);
  const std::string damage = measured->Image().Damage();
  fresh->LoadFromFile(fn);
  Estimated = capacity;
  feA = blocks;
  feB = nonZeroAC;
  Damage = damage;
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
  // GetBit for every position, taken a block at a time: the bits of BitA, then filler.
  jpInjectBits(JPEG->Image(), [this](uint8_t* bits, int count) {
    int i = 0;
    for (; i < count && BitAPos >= 0 && static_cast<size_t>(BitAPos) < BitA.size(); ++i)
      bits[i] = BitA[BitAPos++];
    if (i == count) return;
    injected = true;
    std::mt19937& filler = ProcessRandom();
    for (; i < count; ++i) bits[i] = static_cast<uint8_t>(filler() & 1);
  });
  return injected;
}

void TJFile::Catch() {
  if (!JPEG) throw std::logic_error("Catch without a loaded image");
  BitAPos = 0;
  // The positions are those LoadJPEG counted: room for them at once spares the copies of a
  // growing array (its size still grows step by step, as PutBit grows it).
  const int64_t positions = int64_t{feA} + feB;
  if (positions > 0 && positions < INT32_MAX && BitA.empty()) {
    BitA.reserve(static_cast<size_t>(positions) + kBitAGrowStep);
    AdviseLargePages(BitA.data(), BitA.capacity());
  }
  // PutBit for every position, a run at a time: the array grows exactly as bit by bit.
  jpCatchBits(JPEG->Image(), [this](const uint8_t* bits, int count) {
    while (count > 0 && BitAPos >= 0 && BitAPos != INT32_MAX) {
      size_t room = BitA.size() - static_cast<size_t>(BitAPos);
      if (room < static_cast<size_t>(kBitAGrowStep)) {
        BitA.resize(BitA.size() + kBitAGrowStep);
        room += kBitAGrowStep;
      }
      // Bits PutBit would store before it grows the array again, or reaches INT32_MAX.
      const size_t run = std::min({static_cast<size_t>(count), room - (kBitAGrowStep - 1),
                                   static_cast<size_t>(INT32_MAX - BitAPos)});
      std::memcpy(BitA.data() + BitAPos, bits, run);
      BitAPos += static_cast<int32_t>(run);
      bits += run;
      count -= static_cast<int>(run);
      if (BitAPos > BitACount) BitACount = BitAPos;
    }
  });
}

int32_t TJFile::GetQuants(void* p, bool calc, int32_t index) {
  if (!JPEG) throw std::logic_error("GetQuants without a loaded image");
  return JPEG->GetQuants(p, calc, index);
}

}  // namespace qv
