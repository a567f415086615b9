#include "crypto/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace qv {

void ThrowFileError(int err, std::string_view what, const std::filesystem::path& path) {
  throw std::system_error(err, std::generic_category(),
                          std::string(what) + " '" + path.string() + "'");
}

TFd::TFd(const std::filesystem::path& path, int flags)
    : fd_(::open(path.c_str(), flags | O_CLOEXEC)), path_(path) {
  if (fd_ < 0) ThrowFileError(errno, "Cannot open file", path);
}

TFd::~TFd() {
  if (fd_ >= 0) ::close(fd_);
}

void TFd::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) ThrowFileError(errno, "Cannot write file", path_);
}

ssize_t ReadAt(int fd, uint8_t* buffer, size_t len, off_t offset) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, buffer + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

void WriteAt(const TFd& fd, const uint8_t* buffer, size_t len, off_t offset,
             const std::filesystem::path& path) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n =
        ::pwrite(fd.get(), buffer + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(errno, "Cannot write file", path);
    }
    if (n == 0) ThrowFileError(EIO, "Cannot write file", path);
    done += static_cast<size_t>(n);
  }
}

}  // namespace qv
