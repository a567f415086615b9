// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crc32.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "base/secure_zero.h"

namespace qv {

namespace {
constexpr size_t kChunk = 32768;
}

uint32_t CRC32(const uint8_t* data, size_t len) {
  return static_cast<uint32_t>(crc32_z(0, data, len));
}

uint32_t FileCRC32(const std::filesystem::path& path) {
  TFd fd(path, O_RDONLY);
  std::vector<uint8_t> buffer(kChunk);
  const TZeroOnExit wipe(buffer.data(), buffer.size());  // payload bytes
  uLong crc = crc32_z(0, nullptr, 0);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw std::system_error(err, std::generic_category(),
                              "Error '" + std::generic_category().message(err) +
                                  "' while processing file '" + path.string() + "'");
    }
    if (n == 0) break;
    crc = crc32_z(crc, buffer.data(), static_cast<size_t>(n));
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace qv
