// SPDX-License-Identifier: GPL-3.0-or-later
// The hidden container on arbitrary collected bits: the header test of detection, and the
// unframing of extraction into a file, plain and with RSD scrambling.
//
// Input: a flag byte (bit 0 RSD, bit 1 a true header word, bit 2 a true length from the next
// two bytes), then the collected bits, eight per byte, least significant first.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "stego/container.h"

namespace qv::fuzz {

namespace {

constexpr std::array<uint8_t, kStreamKeySize> kKey = {3, 1, 4, 1, 5, 9, 2, 6,
                                                      5, 3, 5, 8, 9, 7, 9, 3};
constexpr std::array<uint8_t, kStreamKeySize> kIV = {2, 7, 1, 8, 2, 8, 1, 8,
                                                     2, 8, 4, 5, 9, 0, 4, 5};
constexpr uint16_t kHeader = 0xFEAD;

TJFile MakeContainer(bool rsd) {
  return TJFile(
      kKey.data(), kKey.size(), kIV.data(), kIV.size(), kHeader, rsd,
      [] { return std::string("fuzz rsd pass"); }, nullptr);
}

}  // namespace

int FuzzContainer(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const bool rsd = (flags & 1) != 0;
  size_t pos = 1;
  int32_t wanted = -1;
  if ((flags & 4) != 0 && size >= 3) {
    wanted = data[1] | data[2] << 8;
    pos = 3;
  }

  std::vector<uint8_t> bits;
  for (size_t i = pos; i < size; ++i)
    for (int k = 0; k < 8; ++k) bits.push_back((data[i] >> k) & 1);

  // The masks of header and length: framing an empty file puts them in the first 48 entries.
  const std::filesystem::path empty = ScratchFolder() / "container.empty";
  WriteScratchFile(empty, nullptr, 0);
  TJFile probe = MakeContainer(false);
  probe.LoadToBA(empty);
  const bool trueHeader = (flags & 2) != 0 && bits.size() >= 16;
  if (trueHeader)
    for (int k = 0; k < 16; ++k) bits[k] = probe.BitA[k];
  const bool trueLength = trueHeader && wanted >= 0 && bits.size() >= 48;
  if (trueLength) {
    wanted %= static_cast<int32_t>((bits.size() - 48) / 8 + 1);
    for (int k = 0; k < 32; ++k) bits[16 + k] = probe.BitA[16 + k] ^ ((wanted >> k) & 1);
  }

  // Detection, then extraction by a fresh object, as the workflow does.
  TJFile detect = MakeContainer(rsd);
  for (uint8_t b : bits) detect.PutBit(b);
  const int32_t found = detect.HeaderTest();
  if (trueLength && found != wanted) FuzzFail("container", "a true container was not found");
  if (!trueHeader && found >= 0 && bits.size() < 16)
    FuzzFail("container", "a container was found in too few bits");

  TJFile extract = MakeContainer(rsd);
  for (uint8_t b : bits) extract.PutBit(b);
  const std::filesystem::path out = ScratchFolder() / "container.out";
  std::filesystem::remove(out);
  try {
    extract.SaveToBA(out);
  } catch (const std::runtime_error&) {
    if (std::filesystem::exists(out)) FuzzFail("container", "a failed extraction left its file");
    if (found >= 0) FuzzFail("container", "a detected container could not be extracted");
    return 0;
  }
  // Extraction trusts the detecting object's header test, so only its length is checked here.
  if (found >= 0 && std::filesystem::file_size(out) != static_cast<uintmax_t>(found))
    FuzzFail("container", "extracted size differs from the container length");
  return 0;
}

}  // namespace qv::fuzz
