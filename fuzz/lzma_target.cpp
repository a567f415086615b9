// SPDX-License-Identifier: GPL-3.0-or-later
// .lzma files from anywhere, as an extraction unpacks them: refused before writing when the
// header declares too much, the declared size exactly or nothing, and no scratch file left.
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "compress/lzma_payload.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

namespace qv::fuzz {

namespace {

// The bound an extraction passes: what the carrier could have held.
constexpr uint64_t kFuzzMaxOutput = uint64_t{1} << 20;

size_t EntriesIn(const std::filesystem::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

int FuzzLzma(const uint8_t* data, size_t size) {
  const std::filesystem::path folder = ScratchFolder() / "lzma";
  std::filesystem::create_directories(folder);
  const std::filesystem::path in = folder / "payload.lzma", out = folder / "payload";
  std::filesystem::remove(out);
  WriteScratchFile(in, data, size);
  try {
    DecompressPayloadFile(
        in, out, [](const std::string&) {}, kFuzzMaxOutput);
  } catch (const std::runtime_error&) {
    if (EntriesIn(folder) != 1) FuzzFail("lzma", "a failed decompression left a file");
    return 0;
  }
  uint64_t declared = 0;
  for (int i = 0; i < 8; ++i) declared |= static_cast<uint64_t>(data[5 + i]) << (8 * i);
  if (declared > kFuzzMaxOutput) FuzzFail("lzma", "an oversized declaration was decoded");
  if (std::filesystem::file_size(out) != declared)
    FuzzFail("lzma", "output size differs from the declared size");
  if (EntriesIn(folder) != 2) FuzzFail("lzma", "decompression left a scratch file");
  return 0;
}

}  // namespace qv::fuzz
