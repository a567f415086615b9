// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer's entry for one target; QV_FUZZ_ENTRY names its entry function.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qv::fuzz::QV_FUZZ_ENTRY(data, size);
}
