// Zeroing of key material and plaintext that the compiler may not drop as a dead store.
#pragma once

#include <string.h>

#include <cstddef>

namespace qv {

inline void SecureZero(void* p, std::size_t n) {
  if (n != 0) explicit_bzero(p, n);
}

}  // namespace qv
