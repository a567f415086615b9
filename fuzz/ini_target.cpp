// SPDX-License-Identifier: GPL-3.0-or-later
// Configuration files from anywhere: every settings reader, then one key written and read back
// while the others keep their values.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/core/ini_file.h"
#include "app/core/settings.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

namespace qv::fuzz {

namespace {

struct TSettings {
  uint16_t Header;
  bool Rsd;
  int32_t Dict, FastBytes, Level;
  std::string Phrase;
  bool operator==(const TSettings&) const = default;
};

TSettings ReadAll() {
  return {ReadMagicHeader(),   ReadRSDMode(),   ReadLzmaDict(),
          ReadLzmaFastBytes(), ReadLzmaLevel(), ReadStandardPhrase()};
}

}  // namespace

int FuzzIni(const uint8_t* data, size_t size) {
  const std::filesystem::path config = ScratchFolder() / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::filesystem::create_directories(ConfigFolder());
  WriteScratchFile(ConfigFileName(), data, size);

  const TSettings before = ReadAll();
  (void)ReadStyle("Slate Classico");
  try {
    WriteStyle("Fuzz Theme");
  } catch (const std::runtime_error&) {
    return 0;  // e.g. a file that could not be read is not replaced
  }
  if (ReadStyle("") != "Fuzz Theme") FuzzFail("ini", "a written key does not read back");
  if (!(ReadAll() == before)) FuzzFail("ini", "writing one key changed another");
  return 0;
}

}  // namespace qv::fuzz
