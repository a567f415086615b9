// SPDX-License-Identifier: GPL-3.0-or-later
// Every committed regression input and every seed goes through its fuzz entry function. The
// entries abort on a crash, a sanitizer report or a broken invariant, so passing means each
// input is refused cleanly or handled correctly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/corpus.h"
#include "fuzz/fuzz_targets.h"
#include "tests/support/test_files.h"

namespace qv::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = QV_FUZZ_REGRESSIONS;

// Inputs of bugs not fixed yet ("open-" names) stay out of the replay until they are; the
// disabled test below replays them.
bool IsOpen(const fs::path& file) {
  return file.filename().string().starts_with("open-");
}

std::vector<fs::path> RegressionFiles(std::string_view target) {
  std::vector<fs::path> files;
  const fs::path folder = kRegressions / target;
  if (!fs::is_directory(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

void Replay(TFuzzEntry entry, const std::vector<uint8_t>& bytes) {
  entry(bytes.data(), bytes.size());
}

class FuzzReplay : public ::testing::TestWithParam<TFuzzTarget> {};

TEST_P(FuzzReplay, RegressionInputsAreHandled) {
  for (const fs::path& file : RegressionFiles(GetParam().Name)) {
    if (IsOpen(file)) continue;
    SCOPED_TRACE(file.filename().string());
    Replay(GetParam().Entry, test::ReadFileBytes(file));
  }
}

// The seeds are valid files, so the entries' invariants run on their good paths too.
TEST_P(FuzzReplay, SeedsAreHandled) {
  const std::vector<TSeed> seeds = MakeSeeds(GetParam().Name);
  ASSERT_FALSE(seeds.empty());
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    Replay(GetParam().Entry, bytes);
  }
}

// A folder of regression inputs that names no target would never be replayed.
TEST(FuzzRegressions, EveryFolderNamesATarget) {
  for (const auto& e : fs::directory_iterator(kRegressions)) {
    if (!e.is_directory()) continue;
    const std::string folder = e.path().filename().string();
    const bool known = std::any_of(std::begin(kFuzzTargets), std::end(kFuzzTargets),
                                   [&](const TFuzzTarget& t) { return t.Name == folder; });
    EXPECT_TRUE(known) << "fuzz/regressions/" << folder << " names no target of fuzz/targets.txt";
  }
}

// Inputs of bugs still open (fuzz/regressions/README.md), for whoever works on them; each loses
// its "open-" prefix when fixed and joins the test above.
TEST(FuzzReplayOpen, DISABLED_OpenRegressionInputsAreHandled) {
  for (const TFuzzTarget& target : kFuzzTargets)
    for (const fs::path& file : RegressionFiles(target.Name)) {
      if (!IsOpen(file)) continue;
      SCOPED_TRACE(file.filename().string());
      Replay(target.Entry, test::ReadFileBytes(file));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kFuzzTargets),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace qv::fuzz
