// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of every fuzz target into <folder>/<target>/.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "fuzz/corpus.h"
#include "fuzz/fuzz_targets.h"
#include "tests/support/test_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  try {
    for (const auto& target : qv::fuzz::kFuzzTargets) {
      const std::filesystem::path folder = std::filesystem::path(argv[1]) / target.Name;
      std::filesystem::create_directories(folder);
      for (const auto& [name, bytes] : qv::fuzz::MakeSeeds(target.Name))
        qv::test::WriteFileBytes(folder / ("seed-" + name), bytes);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
