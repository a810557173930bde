// Code page 437 (OEM) and code page 1252 (ANSI), shared by the bindings and
// the host tools: full tables to Unicode and conversions through UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cp {

// The Unicode code point of every byte. Code page 1252 leaves 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D undefined; they map to the C1 control of that value.
extern const char16_t kOemToUnicode[256];
extern const char16_t kAnsiToUnicode[256];

std::string OemToUtf8(std::string_view oem);
std::string AnsiToUtf8(std::string_view ansi);
// False when a character has no byte in the code page (nothing is stored
// then).
bool Utf8ToOem(std::string_view utf8, std::string *oem);
bool Utf8ToAnsi(std::string_view utf8, std::string *ansi);
// The same, but a character the page lacks (or a broken sequence) becomes
// the replacement byte, so that something always comes out.
std::string Utf8ToOemReplacing(std::string_view utf8, char replacement = '_');

// Byte to byte, through Unicode; a character the other page lacks becomes
// the nearest look-alike the page has, else '_'.
std::uint8_t OemToAnsiChar(std::uint8_t c);
std::uint8_t AnsiToOemChar(std::uint8_t c);

} // namespace cp
