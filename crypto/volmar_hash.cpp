// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/volmar_hash.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/secure_zero.h"
#include "crypto/fixed_tables.h"
#include "crypto/volmar_cipher.h"

namespace qv {

namespace {

constexpr int kBlock = 16;
constexpr int kChunk = 8192;

void Through(uint8_t* state, const TByteTable& table) {
  for (int i = 0; i < kBlock; ++i) state[i] = table[state[i]];
}

void XorInto(uint8_t* state, const uint8_t* other) {
  for (int i = 0; i < kBlock; ++i) state[i] ^= other[i];
}

}  // namespace

// A Mix of 0 or less skips the extra passes of both the first-block mixing and the finalisation.
THashVolmar::THashVolmar(int32_t Mix) : Keystream{}, Mix_cycles(Mix) {}

THashVolmar::~THashVolmar() {
  Burn();
  // Only a hash that keyed the cipher wipes the thread's schedule.
  if (Keyed) VolmarBurn();
}

void THashVolmar::Burn() {
  SecureZero(Keystream, sizeof Keystream);
}

void THashVolmar::Final(uint8_t Digest[16]) const {
  // Final copies the state without changing it. The finalisation itself happens in an Update with
  // LastBlock.
  std::copy(Keystream, Keystream + kBlock, Digest);
}

void THashVolmar::Update(const void* Data, int32_t Len, bool FirstBlock, bool LastBlock) {
  if (Len < 0) throw std::invalid_argument("Hash input length must not be negative");
  const uint8_t* data = static_cast<const uint8_t*>(Data);
  if (FirstBlock) {
    // At most 16 data bytes replace the start of the 64 bytes built from HashInit. Bytes 0..47 key
    // the cipher, and bytes 48..63, always taken from HashInit, become the starting state. The
    // same first bytes are then absorbed again as data below.
    uint8_t material[64];
    for (int i = 0; i < 16; ++i) {
      for (int b = 0; b < 4; ++b)
        material[4 * i + b] = static_cast<uint8_t>(HashInit[i] >> (8 * b));
    }
    if (Len > 0) std::copy(data, data + std::min(Len, kBlock), material);
    VolmarSetKey(material);
    Keyed = true;
    std::copy(material + 48, material + 64, Keystream);
    SecureZero(material, sizeof material);
    Through(Keystream, FirstSubst);
    for (int i = 0; i < Mix_cycles; ++i) {
      VolmarDecrypt(Keystream);
      Through(Keystream, MixSubst);
    }
  }
  uint8_t prev[kBlock];
  std::copy(Keystream, Keystream + kBlock, prev);
  int32_t left = Len;
  // Each full block is XORed with the previous state, substituted and encrypted. For example, Len
  // 20 gives one full block here and a 4-byte tail below.
  for (; left >= kBlock; left -= kBlock, data += kBlock) {
    std::copy(data, data + kBlock, Keystream);
    XorInto(Keystream, prev);
    Through(Keystream, SkipjackFTable);
    VolmarEncrypt(Keystream);
    std::copy(Keystream, Keystream + kBlock, prev);
  }
  if (left > 0) {
    // The rest of the state still equals prev; the substitution comes before the chaining here.
    std::copy(data, data + left, Keystream);
    Through(Keystream, TailSubst);
    XorInto(Keystream, prev);
    VolmarEncrypt(Keystream);
  }
  SecureZero(prev, sizeof prev);
  if (LastBlock) {
    Through(Keystream, AesSBox);
    for (int i = 0; i < Mix_cycles; ++i) VolmarEncrypt(Keystream);
  }
}

void THashVolmar::CalcAnsiString(std::string_view S) {
  if (S.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::length_error("Text too long to hash");
  Update(S.data(), static_cast<int32_t>(S.size()), true, false);
}

void THashVolmar::CalcStream(std::istream& Stream) {
  // Clearing the flags first lets a stream that already failed still seek.
  Stream.clear();
  Stream.seekg(0, std::ios::end);
  const std::streamoff size = Stream.tellg();
  Stream.seekg(0, std::ios::beg);
  if (size < 0 || !Stream) throw std::runtime_error("Cannot hash a stream without a known size");
  std::vector<uint8_t> buffer(kChunk);
  const TZeroOnExit wipe(buffer.data(), buffer.size());
  std::streamoff remaining = size;
  bool first = true;
  while (remaining > 0) {
    const auto want = static_cast<std::streamsize>(std::min<std::streamoff>(remaining, kChunk));
    Stream.read(reinterpret_cast<char*>(buffer.data()), want);
    const std::streamsize got = Stream.gcount();
    if (Stream.bad()) throw std::runtime_error("Read error while hashing a stream");
    if (got == 0) break;  // shorter than its size said: hash what is there
    remaining -= got;
    // The chunk that brings remaining to 0, or a short read, carries LastBlock, so finalisation
    // runs exactly once.
    Update(buffer.data(), static_cast<int32_t>(got), first, remaining == 0 || got < want);
    first = false;
    if (got < want) return;
  }
  // An empty stream, or one that ended early on a chunk boundary, still gets its finalisation.
  if (remaining != 0 || first) Update(nullptr, 0, first, true);
}

void THashVolmar::CalcFile(const std::filesystem::path& FileName) {
  std::ifstream file(FileName, std::ios::binary);
  // A failed open throws std::system_error with errno and the file name.
  if (!file)
    throw std::system_error(errno, std::generic_category(),
                            "Cannot open file '" + FileName.string() + "'");
  CalcStream(file);
}

}  // namespace qv
