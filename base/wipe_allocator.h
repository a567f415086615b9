// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wiping of memory that held payload bytes, container bits or key material.

#include <cstddef>
#include <memory>

#include "base/secure_zero.h"

namespace qv {

// Allocator that wipes every block before giving it back, so that a vector's growth or
// destruction leaves no copy of its contents in freed memory.
template <class T>
struct TWipeAllocator {
  using value_type = T;
  TWipeAllocator() noexcept = default;
  template <class U>
  TWipeAllocator(const TWipeAllocator<U>&) noexcept {}
  [[nodiscard]] T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    SecureZero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TWipeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace qv
