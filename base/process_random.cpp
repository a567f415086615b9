// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/process_random.h"

#include <chrono>
#include <cstdint>

namespace qv {

namespace {

std::seed_seq::result_type ClockSeedPart(uint64_t v, int half) {
  return static_cast<std::seed_seq::result_type>(v >> (32 * half));
}

void SeedFromClock(std::mt19937& gen) {
  // Both clocks: the wall clock differs between runs, the steady clock between close calls.
  const auto wall =
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const auto steady =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::seed_seq seq{ClockSeedPart(wall, 0), ClockSeedPart(wall, 1), ClockSeedPart(steady, 0),
                    ClockSeedPart(steady, 1)};
  gen.seed(seq);
}

std::mt19937& Instance() {
  static std::mt19937 gen = [] {
    std::mt19937 g;
    SeedFromClock(g);
    return g;
  }();
  return gen;
}

}  // namespace

std::mt19937& ProcessRandom() {
  return Instance();
}

void SeedProcessRandom() {
  SeedFromClock(Instance());
}

}  // namespace qv
