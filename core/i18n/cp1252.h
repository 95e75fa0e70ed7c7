#pragma once

// Windows-1252 is the code page of every byte that reaches a QM, the settings file or the
// options file; inside, text is UTF-8. The conversion lives here and nowhere else.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// nullopt when a character has no place in Windows-1252 (or the input is not UTF-8).
std::optional<std::string> Utf8ToCp1252(std::string_view utf8);
// Every byte has a meaning; the five unassigned ones (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 control of the same value, so that no byte read from a device is lost.
std::string Cp1252ToUtf8(std::string_view cp1252);
bool FitsCp1252(std::string_view utf8);

// The first n characters (code points) of a UTF-8 text.
std::string Utf8Prefix(std::string_view utf8, size_t n);

// Upper-casing converts only the letters a to z, as the QM expects.
std::string UpperAsciiLetters(std::string text);

}  // namespace qm
