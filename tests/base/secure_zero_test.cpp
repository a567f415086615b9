// SPDX-License-Identifier: GPL-3.0-or-later
// Wiping of strings that held a secret: the whole buffer goes, not only the current text.
#include "base/secure_zero.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace qv {
namespace {

// Every byte of the string's buffer, its capacity included.
bool BufferIsZero(const std::string& s) {
  const char* p = s.data();
  for (size_t i = 0; i < s.capacity(); ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(SecureWipeTest, ClearsTheWholeBuffer) {
  struct TCase {
    const char* Name;
    std::string (*Make)();
  };
  const TCase cases[] = {
      // Shortened: the old tail sits beyond the size.
      {"shortened",
       [] {
         std::string s = "correct horse battery staple";
         s.resize(3);
         return s;
       }},
      // Moved from while short: the characters were copied out and stay in the source.
      {"moved from",
       [] {
         std::string s = "hunter2";
         std::string taken = std::move(s);
         return s;
       }},
      {"long", [] { return std::string(300, 'k'); }},
      {"empty", [] { return std::string(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string s = c.Make();
    const size_t capacity = s.capacity();
    SecureWipe(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), capacity);  // wiped in place, not swapped for a fresh buffer
    EXPECT_TRUE(BufferIsZero(s));
  }

  std::optional<std::string> password("open sesame");
  SecureWipe(password);
  EXPECT_EQ(password, "");
  EXPECT_TRUE(BufferIsZero(*password));
}

TEST(SecureWipeTest, WipeOnExitRunsAlsoWhenAnExceptionLeaves) {
  std::string secret(40, 's');
  try {
    const TWipeOnExit wipe(secret);
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(secret.empty());
  EXPECT_TRUE(BufferIsZero(secret));
}

}  // namespace
}  // namespace qv
