// SPDX-License-Identifier: GPL-3.0-or-later
// Volmar block cipher: 128-bit block, 384-bit key, 36 rounds. Used only as the mixing
// function of the Volmar hash. The key schedule is per-thread module state: setting a key
// replaces the schedule that every later block operation of the thread uses.
#pragma once

#include <cstdint>

namespace qv {

struct TVolmarSchedule {
  uint32_t KA[6], KB[6];                               // key halves, added while mixing
  uint8_t StartP[6], StartQ[6], StartR[6], StartS[6];  // 0..4, counter starts per outer round
  uint8_t RotPQ[12];                                   // 1..31, indexed by p + q (+ 1)
  uint8_t RotR[5], RotS[5];                            // 1..31, indexed by r and s
  uint8_t SpecialP, SpecialQ, SpecialJ;                // 0..5, select the variant mixing
  uint8_t BoxRow[6][6], BoxCol[6][6];                  // 0..6, S-box grid position per round
};

// key: 48 bytes, twelve little-endian words.
void VolmarSetKey(const uint8_t* key);
// block: 16 bytes, four little-endian words, changed in place.
void VolmarEncrypt(uint8_t* block);
void VolmarDecrypt(uint8_t* block);

// Zeroes this thread's schedule: it holds the key, and a hash keys it with its first bytes.
void VolmarBurn();

// The schedule in force on this thread.
[[nodiscard]] const TVolmarSchedule& VolmarSchedule();

}  // namespace qv
