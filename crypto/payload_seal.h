// SPDX-License-Identifier: GPL-3.0-or-later
// Payload sealing: the prepared payload file is encrypted in place under the main key and the
// seal IV, with its short name and a CRC-32 of its bytes appended (all encrypted):
//   payload (N bytes) | name field (12 bytes, Windows-1252, zero-padded) | CRC-32 (4 bytes, LE)
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace qv {

using TKey16 = std::array<uint8_t, 16>;

// Sealing (unseal false) turns the N-byte file into N + 16 bytes and returns true. Unsealing
// decrypts it, cuts the trailer, copies the 12-byte name field into nameBuffer (14 bytes,
// zeroed by the caller; may be null) and returns whether the CRC matches. A file shorter than
// the trailer is left as it is and yields false. The file is read completely before it is
// changed; open, read and write failures throw std::system_error naming the file.
[[nodiscard]] bool SealPayload(const std::filesystem::path& path, bool unseal,
                               const TKey16& mainKey, const TKey16& sealIV, uint8_t* nameBuffer);

// The name field of a payload: the file-name part in Windows-1252; a name longer than 12
// bytes becomes its first 7 bytes, '~' and up to 4 characters of its extension (dot
// included). dest: 14 bytes, those after the name zero.
void PayloadShortName(const std::filesystem::path& path, uint8_t dest[14]);

}  // namespace qv
