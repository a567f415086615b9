// The file layer: plain POSIX file access whose errors carry errno and name the file, and the one
// replace-when-complete file through which the program writes what it keeps.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qv {

// Throws std::system_error(err, generic_category(), "<what> '<path>'").
[[noreturn]] void ThrowFileError(int err, std::string_view what, const std::filesystem::path& path);

// An open file descriptor, closed at the end of its scope.
class TFd {
 public:
  // open(2) with O_CLOEXEC added; throws "Cannot open file '<path>'" on failure.
  TFd(const std::filesystem::path& path, int flags);
  ~TFd();
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports a failure (a late write error) as "Cannot write file '<path>'".
  void Close();

 private:
  int fd_;
  std::filesystem::path path_;
};

// Reads up to len bytes at offset, retrying after interruptions; returns the count read
// (less only at the end of the file). Returns -1 with errno set on a read error.
[[nodiscard]] ssize_t ReadAt(int fd, uint8_t* buffer, size_t len, off_t offset);
// Writes all len bytes at offset or throws "Cannot write file '<path>'".
void WriteAt(const TFd& fd, const uint8_t* buffer, size_t len, off_t offset,
             const std::filesystem::path& path);

// A new file beside dest that replaces dest only when Commit() succeeds; otherwise it vanishes,
// so a failure never leaves a partial dest or touches an existing one. Where the file system
// allows, the file has no name at all until Commit(): a run killed while writing leaves nothing
// beside dest. The file gets the given mode (umask does not apply).
class TReplacingFile {
 public:
  TReplacingFile(const std::filesystem::path& dest, mode_t mode);
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] const std::filesystem::path& Dest() const { return dest_; }
  // Appends all len bytes or throws "Cannot write file '<dest>'".
  void Write(const uint8_t* buffer, size_t len);
  // Flushes the data to the disk and moves the file over dest.
  void Commit();

 private:
  void GiveName();
  void Discard();  // closes and removes the file, if it has a name

  std::filesystem::path dest_;
  std::filesystem::path folder_;
  std::filesystem::path name_;  // the file's name; empty while it has none
  int fd_ = -1;
};

// The mode for a file that replaces target: target's own, else what the umask allows.
[[nodiscard]] mode_t ReplacementMode(const std::filesystem::path& target);

}  // namespace qv
