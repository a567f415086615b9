// SPDX-License-Identifier: GPL-3.0-or-later
// Seed inputs for the fuzz targets, made by the test fixture generators: small, valid files of
// every kind the target reads, so the search starts inside the format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::fuzz {

using TSeed = std::pair<std::string, std::vector<uint8_t>>;  // file name, content

// The seeds of one target (named as in kFuzzTargets); none for an unknown name.
[[nodiscard]] std::vector<TSeed> MakeSeeds(std::string_view target);

}  // namespace qv::fuzz
