// SPDX-License-Identifier: GPL-3.0-or-later
// Cover conversion in this process: for the tests, benchmarks and fuzz targets, which link QtGui.
#include "app/core/cover.h"

namespace qv {

void ConvertCoverToJpeg(const std::filesystem::path& source,
                        const std::filesystem::path& destJpeg) {
  ConvertCoverInProcess(source, destJpeg);
}

}  // namespace qv
