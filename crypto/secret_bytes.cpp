// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/secret_bytes.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace qv {

void EnsureSodium() {
  // sodium_init is safe to call again and from several threads; 1 means already done.
  if (sodium_init() < 0) throw std::runtime_error("Cannot initialise libsodium");
}

TSecretBytes::TSecretBytes(size_t size) {
  if (size == 0) return;
  EnsureSodium();
  FData = static_cast<uint8_t*>(sodium_malloc(size));
  if (FData == nullptr) throw std::bad_alloc();
  FSize = size;
  std::memset(FData, 0, size);
}

TSecretBytes::TSecretBytes(std::string_view text) : TSecretBytes(text.size()) {
  if (!text.empty()) std::memcpy(FData, text.data(), text.size());
}

TSecretBytes::~TSecretBytes() {
  Clear();
}

TSecretBytes::TSecretBytes(TSecretBytes&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)) {}

TSecretBytes& TSecretBytes::operator=(TSecretBytes&& other) noexcept {
  if (this != &other) {
    Clear();
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
  }
  return *this;
}

void TSecretBytes::Clear() noexcept {
  // sodium_free wipes the whole region before it unmaps it.
  if (FData != nullptr) sodium_free(FData);
  FData = nullptr;
  FSize = 0;
}

}  // namespace qv
