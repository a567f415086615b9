// SPDX-License-Identifier: GPL-3.0-or-later
// Text conversions at the edges of the key material and the sealed payload: passwords and
// payload names are hashed and stored in Windows-1252; the RSD and password-form generator
// keys read UTF-16 code units. Invalid UTF-8 never fails: each bad sequence becomes one '?'
// (Windows-1252) or U+FFFD (UTF-16).
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Characters that Windows-1252 cannot represent become '?'.
std::string Utf8ToAnsi(std::string_view utf8);
// Bytes undefined in Windows-1252 (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD.
std::string AnsiToUtf8(std::string_view ansi);
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace qv
