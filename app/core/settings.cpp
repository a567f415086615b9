// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/core/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/core/ini_file.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyHeader = "header";
constexpr const char* kKeyRSD = "rsd";
constexpr const char* kKeyStrong = "strong";
constexpr const char* kKeyLzmaDict = "lzma-dict";
constexpr const char* kKeyLzmaFB = "lzma-fb";
constexpr const char* kKeyLzmaLevel = "lzma-level";
constexpr const char* kKeyStyle = "style";
constexpr const char* kKeyStandardPhrase = "standard-phrase";

fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // No usable HOME (a service or a stripped environment): the account's own entry.
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  throw std::runtime_error("Cannot find the home folder for the configuration file");
}

TIniFile OpenConfig() {
  return TIniFile(ConfigFileName());
}

}  // namespace

fs::path ConfigFolder() {
  // Relative values are ignored, as the XDG base directory rules ask.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    return fs::path(xdg) / "Quorvex";
  return HomeFolder() / ".config" / "Quorvex";
}

fs::path ConfigFileName() {
  return ConfigFolder() / kConfigFileName;
}

uint16_t ReadMagicHeader() {
  return static_cast<uint16_t>(
      OpenConfig().ReadInteger(kConfigSection, kKeyHeader, kDefaultHeader) & 0xFFFF);
}

void WriteMagicHeader(uint16_t value) {
  OpenConfig().WriteString(kConfigSection, kKeyHeader, std::to_string(value));
}

bool ReadRSDMode() {
  return OpenConfig().ReadBool(kConfigSection, kKeyRSD, kDefaultRSD);
}
void WriteRSDMode(bool value) {
  OpenConfig().WriteBool(kConfigSection, kKeyRSD, value);
}

bool ReadStrongMode() {
  return OpenConfig().ReadBool(kConfigSection, kKeyStrong, kDefaultStrong);
}
void WriteStrongMode(bool value) {
  OpenConfig().WriteBool(kConfigSection, kKeyStrong, value);
}

int32_t ReadLzmaDict() {
  return OpenConfig().ReadInteger(kConfigSection, kKeyLzmaDict, kDefaultLzmaDict);
}
void WriteLzmaDict(int32_t value) {
  OpenConfig().WriteInteger(kConfigSection, kKeyLzmaDict, value);
}

int32_t ReadLzmaFastBytes() {
  return OpenConfig().ReadInteger(kConfigSection, kKeyLzmaFB, kDefaultLzmaFB);
}
void WriteLzmaFastBytes(int32_t value) {
  OpenConfig().WriteInteger(kConfigSection, kKeyLzmaFB, value);
}

int32_t ReadLzmaLevel() {
  return OpenConfig().ReadInteger(kConfigSection, kKeyLzmaLevel, kDefaultLzmaLevel);
}
void WriteLzmaLevel(int32_t value) {
  OpenConfig().WriteInteger(kConfigSection, kKeyLzmaLevel, value);
}

std::string ReadStyle(const std::string& defaultName) {
  return OpenConfig().ReadString(kConfigSection, kKeyStyle, defaultName);
}
void WriteStyle(std::string_view name) {
  OpenConfig().WriteString(kConfigSection, kKeyStyle, name);
}

std::string ReadStandardPhrase() {
  std::string phrase = OpenConfig().ReadString(kConfigSection, kKeyStandardPhrase, "");
  return phrase.empty() ? std::string(kDefaultStandardPhrase) : phrase;
}
void WriteStandardPhrase(std::string_view phrase) {
  OpenConfig().WriteString(kConfigSection, kKeyStandardPhrase, phrase);
}

uint16_t HeaderFromHexText(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  const std::string digits(first == std::string_view::npos ? std::string_view()
                                                           : text.substr(first, last - first + 1));
  const auto value = ParseInt32("$" + digits);
  return static_cast<uint16_t>(value.value_or(kDefaultHeader) & 0xFFFF);
}

std::string HeaderToHexText(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
  return text;
}

int32_t DecimalOrDefault(std::string_view text, int32_t defaultValue) {
  return ParseDecimalInt32(text).value_or(defaultValue);
}

}  // namespace qv
