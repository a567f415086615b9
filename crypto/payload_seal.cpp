// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/payload_seal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/secure_zero.h"
#include "crypto/cp1252.h"
#include "crypto/crc32.h"
#include "crypto/keystream.h"

namespace qv {

namespace {

constexpr int kNameField = 12;
constexpr int kTrailer = kNameField + 4;
constexpr int kSealDrop = 65536;
// Sizes are signed 32-bit counts in the sealed format's world: far above any capacity.
constexpr int64_t kMaxSealedSize = std::numeric_limits<int32_t>::max();

}  // namespace

void PayloadShortName(const std::filesystem::path& path, uint8_t dest[14]) {
  std::memset(dest, 0, 14);
  std::string name = Utf8ToAnsi(path.filename().string());
  if (name.size() > kNameField) {
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot, 4);
    name = name.substr(0, 7) + "~" + ext;
  }
  std::memcpy(dest, name.data(), std::min<size_t>(name.size(), kNameField));
}

bool SealPayload(const std::filesystem::path& path, bool unseal, const TKey16& mainKey,
                 const TKey16& sealIV, uint8_t* nameBuffer) {
  TFd fd(path, O_RDWR);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) ThrowFileError(errno, "Cannot read file", path);
  if (!S_ISREG(st.st_mode)) ThrowFileError(EINVAL, "Not a regular file", path);
  const int64_t n = st.st_size;
  if (n > kMaxSealedSize - (unseal ? 0 : kTrailer))
    throw std::runtime_error("The payload file '" + path.string() +
                             "' is too large (2 GiB or more)");
  if (unseal && n < kTrailer) return false;  // cannot hold a trailer; nothing was changed

  // The whole file is read before anything is written, so a read error leaves it intact.
  const size_t size = static_cast<size_t>(n);
  std::vector<uint8_t> buffer(size + (unseal ? 0 : kTrailer));
  const TZeroOnExit wipe(buffer.data(), buffer.size());
  const ssize_t got = ReadAt(fd.get(), buffer.data(), size, 0);
  if (got < 0) ThrowFileError(errno, "Cannot read file", path);
  if (static_cast<size_t>(got) != size) ThrowFileError(EIO, "File changed while reading", path);

  TQXPRNG generator(mainKey.data(), static_cast<int>(mainKey.size()), true, kSealDrop);
  generator.SetIV(sealIV.data(), static_cast<int>(sealIV.size()));

  if (!unseal) {
    const uint32_t crc = CRC32(buffer.data(), size);
    uint8_t name[14];
    PayloadShortName(path, name);
    std::memcpy(buffer.data() + size, name, kNameField);
    for (int i = 0; i < 4; ++i)
      buffer[size + kNameField + i] = static_cast<uint8_t>(crc >> (8 * i));
    // One keystream from offset 0 through the trailer.
    generator.Crypt(buffer.data(), buffer.size());
    WriteAt(fd, buffer.data(), buffer.size(), 0, path);
    fd.Close();
    return true;
  }

  generator.Crypt(buffer.data(), size);
  const size_t payload = size - kTrailer;
  const uint8_t* trailer = buffer.data() + payload;
  if (nameBuffer) std::memcpy(nameBuffer, trailer, kNameField);
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(trailer[kNameField + i]) << (8 * i);
  // Overwrite in place, then cut the trailer: the payload's blocks are rewritten rather than
  // released with the sealed bytes still in them.
  WriteAt(fd, buffer.data(), payload, 0, path);
  if (::ftruncate(fd.get(), static_cast<off_t>(payload)) != 0)
    ThrowFileError(errno, "Cannot write file", path);
  fd.Close();
  return CRC32(buffer.data(), payload) == stored;
}

}  // namespace qv
