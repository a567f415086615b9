// SPDX-License-Identifier: GPL-3.0-or-later
// The decode of the JPEG file loaded last, kept for the next load of the same bytes: one action
// of the program loads its image several times (capacity, detection, collection), and all but
// the first load can take over the coefficients instead of decoding again. Its owner (the
// workflow) hands it to the graphics it creates and keeps it alive longer than they live; a
// graphic without one decodes every time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {

// One coefficient vector per frame component, as the block maps of a full-size decode hold them.
using TDecodedCoefficients = std::vector<std::vector<int16_t>>;

class TDecodeCache {
 public:
  TDecodeCache() = default;
  TDecodeCache(const TDecodeCache&) = delete;
  TDecodeCache& operator=(const TDecodeCache&) = delete;

  // Keeps AFileBytes, dropping the kept decode, unless they are the kept bytes already; answers
  // the ticket of the kept bytes, which later calls name them by.
  [[nodiscard]] uint64_t Link(std::vector<uint8_t>&& AFileBytes);
  // The kept bytes (null when none) and their ticket. They are replaced, never changed.
  [[nodiscard]] std::shared_ptr<const std::vector<uint8_t>> Bytes(uint64_t& ATicket) const;
  // Hands over the kept coefficients when they are those of ATicket's bytes, decoded under the
  // coefficient limit AMaxCoefBytes; the cache holds none afterwards.
  [[nodiscard]] std::optional<TDecodedCoefficients> Take(uint64_t ATicket, uint64_t AMaxCoefBytes);
  // Keeps ACoefs (moved from) as the decode of ATicket's bytes under the limit AMaxCoefBytes,
  // when those bytes are still kept and no decode is; else leaves ACoefs as they are.
  void Offer(uint64_t ATicket, TDecodedCoefficients&& ACoefs, uint64_t AMaxCoefBytes);
  // Whether a decode is kept.
  [[nodiscard]] bool HoldsCoefficients() const;

 private:
  mutable std::mutex FLock;
  uint64_t FTicket = 0;  // of the kept bytes; 0 before the first
  std::shared_ptr<const std::vector<uint8_t>> FBytes;
  TDecodedCoefficients FCoefs;
  uint64_t FMaxCoefBytes = 0;  // the limit the kept decode ran under
};

}  // namespace qv
