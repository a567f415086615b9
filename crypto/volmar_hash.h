// SPDX-License-Identifier: GPL-3.0-or-later
// Volmar hash: 16-byte digests for every key and IV of the program. Chained over the Volmar
// cipher, whose per-thread schedule an Update with FirstBlock replaces: one hash computation
// at a time per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string_view>

namespace qv {

// The Volmar hash: 16-byte digests of passwords, phrases and image records.
class THashVolmar {
 public:
  // Mix: extra cipher passes of the first-block mixing and of the finalisation.
  explicit THashVolmar(int32_t Mix);
  ~THashVolmar();  // wipes the state, and the cipher schedule if this hash keyed it
  THashVolmar(const THashVolmar&) = delete;
  THashVolmar& operator=(const THashVolmar&) = delete;

  // Absorbs Len bytes. FirstBlock starts a new hash keyed from the first bytes of Data;
  // LastBlock finalises. Pieces split over several calls give the one-call digest only if
  // every piece but the last is a multiple of 16 bytes and the first holds at least 16.
  void Update(const void* Data, int32_t Len, bool FirstBlock, bool LastBlock);
  void Final(uint8_t Digest[16]) const;
  // Hashes the bytes without finalising, as the program's key derivations do.
  void CalcAnsiString(std::string_view S);
  // Hashes a whole stream from position 0 in 8 KiB chunks and finalises it, also when it is
  // empty or a multiple of 8 KiB long: the digest equals one finalising Update over all bytes.
  void CalcStream(std::istream& Stream);
  void CalcFile(const std::filesystem::path& FileName);
  void Burn();

 private:
  uint8_t Keystream[16];
  int32_t Mix_cycles;
  bool Keyed = false;  // an Update with FirstBlock set the cipher schedule
};

}  // namespace qv
