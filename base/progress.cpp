// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/progress.h"

namespace qv {

namespace {
thread_local const TProgressSink* tSink = nullptr;
}  // namespace

const TProgressSink* CurrentProgressSink() noexcept {
  return tSink;
}

TProgressScope::TProgressScope(const TProgressSink* sink) noexcept : FPrevious(tSink) {
  tSink = sink;
}

TProgressScope::~TProgressScope() {
  tSink = FPrevious;
}

}  // namespace qv
