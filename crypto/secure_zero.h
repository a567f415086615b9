// Zeroing of key material and plaintext that the compiler may not drop as a dead store.
#pragma once

#include <string.h>

#include <cstddef>

namespace qv {

inline void SecureZero(void* p, std::size_t n) noexcept {
  if (n != 0) explicit_bzero(p, n);
}

}  // namespace qv

namespace qv {

// Zeroes a buffer when the scope ends, also when it ends by an exception.
class TZeroOnExit {
 public:
  TZeroOnExit(void* p, std::size_t n) : p_(p), n_(n) {}
  ~TZeroOnExit() { SecureZero(p_, n_); }
  TZeroOnExit(const TZeroOnExit&) = delete;
  TZeroOnExit& operator=(const TZeroOnExit&) = delete;

 private:
  void* p_;
  std::size_t n_;
};

}  // namespace qv
