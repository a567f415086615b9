#include "app/cli/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "app/core/keys.h"

namespace qv {
namespace {

constexpr int kAttempts = 3;

// One line from the terminal with echo off; nullopt at end of input.
std::optional<std::string> ReadHiddenLine(int fd, const std::string& prompt) {
  (void)!write(fd, prompt.data(), prompt.size());
  termios saved{};
  const bool isTty = tcgetattr(fd, &saved) == 0;
  if (isTty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool gotAny = false;
  char c;
  while (true) {
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    gotAny = true;
    if (c == '\n') break;
    if (c != '\r') line.push_back(c);
  }
  if (isTty) tcsetattr(fd, TCSAFLUSH, &saved);
  if (!gotAny) return std::nullopt;
  return line;
}

}  // namespace

std::string ReadPasswordFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::system_error(errno, std::generic_category(),
                            "Cannot open password file '" + file.string() + "'");
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> PromptPasswordOnTerminal(const std::string& prompt) {
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  for (int attempt = 0; attempt < kAttempts && !result; ++attempt) {
    auto first = ReadHiddenLine(fd, prompt + " ");
    if (!first) break;
    if (first->empty()) {
      const std::string msg = "Password is empty!\n";
      (void)!write(fd, msg.data(), msg.size());
      continue;
    }
    auto second = ReadHiddenLine(fd, "Confirm: ");
    if (!second) {
      BurnText(*first);
      break;
    }
    if (*first != *second) {
      const std::string msg = "Passwords are not same!\n";
      (void)!write(fd, msg.data(), msg.size());
      BurnText(*first);
      BurnText(*second);
      continue;
    }
    BurnText(*second);
    result = std::move(*first);
  }
  close(fd);
  return result;
}

}  // namespace qv
