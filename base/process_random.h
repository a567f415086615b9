// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide, non-cryptographic generator: scratch-file names, wipe patterns and the
// filler bits after a hidden container. It never keys anything. Not thread-safe: one user at
// a time, like everything else on the user-interface thread.
#pragma once

#include <random>

namespace qv {

// Seeded from the clock on first use.
std::mt19937& ProcessRandom();
// Re-seeds from the clock.
void SeedProcessRandom();

}  // namespace qv
