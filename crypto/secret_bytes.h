// SPDX-License-Identifier: GPL-3.0-or-later
// Secrets in libsodium's guarded memory: locked against swapping where the system allows, fenced
// by guard pages, and wiped when freed. Holds the main password for the strong mode's key
// derivation and the keys derived from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

// Initialises libsodium once; throws std::runtime_error when it cannot start.
void EnsureSodium();

class TSecretBytes {
 public:
  TSecretBytes() = default;
  // size zero-filled bytes.
  explicit TSecretBytes(size_t size);
  // A copy of the text's bytes.
  explicit TSecretBytes(std::string_view text);
  ~TSecretBytes();
  TSecretBytes(TSecretBytes&& other) noexcept;
  TSecretBytes& operator=(TSecretBytes&& other) noexcept;
  TSecretBytes(const TSecretBytes&) = delete;
  TSecretBytes& operator=(const TSecretBytes&) = delete;

  [[nodiscard]] uint8_t* Data() { return FData; }
  [[nodiscard]] const uint8_t* Data() const { return FData; }
  [[nodiscard]] size_t Size() const { return FSize; }
  [[nodiscard]] bool Empty() const { return FSize == 0; }
  // Wipes and frees the bytes; the object is then empty.
  void Clear() noexcept;

 private:
  uint8_t* FData = nullptr;
  size_t FSize = 0;
};

}  // namespace qv
