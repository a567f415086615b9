// Writing a whole file so that a failure never leaves it truncated or half overwritten.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace qv {

// Writes data to a new file in the target's folder, flushes it to the disk and renames it over
// the target. A new target gets newFileMode; an existing one keeps its mode. A target that is a
// symbolic link is replaced through the link, so the link stays. The folder must exist.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view data,
                         mode_t newFileMode = 0600);

}  // namespace qv
