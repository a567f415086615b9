// SPDX-License-Identifier: GPL-3.0-or-later
#include "jpeg/decode_cache.h"

#include <utility>

namespace qv {

uint64_t TDecodeCache::Link(std::vector<uint8_t>&& AFileBytes) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FTicket == 0 || !FBytes || *FBytes != AFileBytes) {
    ++FTicket;
    FBytes = std::make_shared<const std::vector<uint8_t>>(std::move(AFileBytes));
    FCoefs.clear();
  }
  return FTicket;
}

std::shared_ptr<const std::vector<uint8_t>> TDecodeCache::Bytes(uint64_t& ATicket) const {
  std::lock_guard<std::mutex> lock(FLock);
  ATicket = FTicket;
  return FBytes;
}

std::optional<TDecodedCoefficients> TDecodeCache::Take(uint64_t ATicket, uint64_t AMaxCoefBytes) {
  std::lock_guard<std::mutex> lock(FLock);
  if (ATicket == 0 || ATicket != FTicket || FCoefs.empty() || FMaxCoefBytes != AMaxCoefBytes)
    return std::nullopt;
  return std::exchange(FCoefs, {});
}

void TDecodeCache::Offer(uint64_t ATicket, TDecodedCoefficients&& ACoefs, uint64_t AMaxCoefBytes) {
  std::lock_guard<std::mutex> lock(FLock);
  if (ATicket == 0 || ATicket != FTicket || !FCoefs.empty() || ACoefs.empty()) return;
  FCoefs = std::move(ACoefs);
  FMaxCoefBytes = AMaxCoefBytes;
}

bool TDecodeCache::HoldsCoefficients() const {
  std::lock_guard<std::mutex> lock(FLock);
  return !FCoefs.empty();
}

}  // namespace qv
