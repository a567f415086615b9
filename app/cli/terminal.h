// Reading passwords for the command line without putting them on the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

// The first line of a file, without its line ending.
[[nodiscard]] std::string ReadPasswordFile(const std::filesystem::path& file);

// Asks on the controlling terminal with echo off, twice, as the password dialog does; asks again
// after an empty or mismatched entry. Empty when there is no terminal or the user gives up.
[[nodiscard]] std::optional<std::string> PromptPasswordOnTerminal(const std::string& prompt);

}  // namespace qv
