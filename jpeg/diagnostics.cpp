// SPDX-License-Identifier: GPL-3.0-or-later
#include "jpeg/diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace qv {

namespace {

__attribute__((format(printf, 1, 0))) std::string VFormat(const char* fmt, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string sdFormat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = VFormat(fmt, args);
  va_end(args);
  return s;
}

bool TDebugComponent::DebugEnabled() const {
  for (const TDebugComponent* c = this; c != nullptr; c = c->FOwnerComponent)
    if (c->FOnDebugOut) return true;
  return false;
}

void TDebugComponent::DoDebugOut(const void* Sender, TsdWarnStyle WarnStyle,
                                 const std::string& AMessage) const {
  for (const TDebugComponent* c = this; c != nullptr; c = c->FOwnerComponent) {
    if (c->FOnDebugOut) {
      c->FOnDebugOut(Sender, WarnStyle, AMessage);
      return;
    }
  }
}

void TDebugComponent::DebugOut(TsdWarnStyle WarnStyle, const char* fmt, ...) const {
  if (!DebugEnabled()) return;
  va_list args;
  va_start(args, fmt);
  const std::string s = VFormat(fmt, args);
  va_end(args);
  DoDebugOut(this, WarnStyle, s);
}

void TDebugPersistent::DoDebugOut(const void* Sender, TsdWarnStyle WarnStyle,
                                  const std::string& AMessage) const {
  if (FOwner != nullptr) FOwner->DoDebugOut(Sender, WarnStyle, AMessage);
}

void TDebugPersistent::DebugOut(TsdWarnStyle WarnStyle, const char* fmt, ...) const {
  if (!DebugEnabled()) return;
  va_list args;
  va_start(args, fmt);
  const std::string s = VFormat(fmt, args);
  va_end(args);
  DoDebugOut(this, WarnStyle, s);
}

}  // namespace qv
