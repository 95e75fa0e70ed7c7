/*
 * Shapes and checks the fields of a phonebook entry: NameInput upper-cases and cuts typed names,
 * the IsValid functions test names and numbers, and MayInsertEntry caps the count.
 */
#include "core/phonebook_rules.h"

#include <algorithm>

#include "core/i18n/cp1252.h"

namespace qm {

namespace {

constexpr size_t kMaxNameCharacters = 18;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string NameInput(std::string_view typed) {
  return Utf8Prefix(UpperAsciiLetters(std::string(typed)), kMaxNameCharacters);
}

bool IsValidName(std::string_view name) {
  // Any byte above the blank counts, including each byte of a multi-byte UTF-8 character.
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

bool IsValidNumber(std::string_view number) {
  size_t i = 0;
  while (i < number.size()) {
    const char c = number[i];
    if (IsDigit(c)) {
      ++i;
    } else if (c == '*') {
      // '*' and its follower are one unit, so "**" is a complete pair.
      if (i + 1 >= number.size()) return false;
      const char next = number[i + 1];
      if (next != '#' && next != '*' && !IsDigit(next)) return false;
      i += 2;
    } else if (c == ' ' && i > 0) {
      // Because of i > 0 a leading blank is invalid: "*#1  " passes, while "1 2" and " 1" fail.
      return std::all_of(number.begin() + i, number.end(), [](char rest) { return rest == ' '; });
    } else {
      return false;
    }
  }
  return true;
}

bool MayInsertEntry(int entryCount) {
  return entryCount < kMaxPhonebookEntries;
}

}  // namespace qm
