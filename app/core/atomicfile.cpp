#include "app/core/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace qv {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowErrno(int err, const std::string& what, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), what + " '" + path.string() + "'");
}

// Closes the descriptor and removes the temporary file unless the rename has happened.
class TTempFile {
 public:
  TTempFile(int fd, std::string name) : FFd(fd), FName(std::move(name)) {}
  ~TTempFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FName.empty()) ::unlink(FName.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  int Fd() const { return FFd; }
  const std::string& Name() const { return FName; }
  [[nodiscard]] int Close() {
    const int rc = ::close(FFd);
    FFd = -1;
    return rc;
  }
  void Keep() { FName.clear(); }

 private:
  int FFd;
  std::string FName;
};

}  // namespace

void WriteFileAtomically(const fs::path& target, std::string_view data, mode_t newFileMode) {
  fs::path dest = target;
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(dest, ec);
    if (!ec) dest = resolved;  // a dangling link is simply replaced
  }
  mode_t mode = newFileMode;
  if (::stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

  std::string pattern =
      (dest.parent_path() / std::string(".").append(dest.filename().string()).append(".XXXXXX"))
          .string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, "Cannot create a temporary file for", target);
  TTempFile temp(fd, pattern);

  if (::fchmod(fd, mode) != 0) ThrowErrno(errno, "Cannot set the mode of", temp.Name());
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "Cannot write", target);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) ThrowErrno(errno, "Cannot write", target);
  if (temp.Close() != 0) ThrowErrno(errno, "Cannot write", target);
  if (::rename(temp.Name().c_str(), dest.c_str()) != 0) ThrowErrno(errno, "Cannot replace", target);
  temp.Keep();

  // Make the rename itself durable; a failure here loses nothing already written.
  const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace qv
