// SPDX-License-Identifier: GPL-3.0-or-later
// CRC-32 of ISO-HDLC (zip, PNG): the integrity check of a sealed payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qv {

[[nodiscard]] uint32_t CRC32(const uint8_t* data, size_t len);

// CRC-32 of a file's contents, read in 32 KiB chunks. A file that cannot be opened throws
// "Cannot open file '<path>'"; a read error throws "Error '<error text>' while processing
// file '<path>'" rather than returning the CRC of a part of the file.
[[nodiscard]] uint32_t FileCRC32(const std::filesystem::path& path);

}  // namespace qv
