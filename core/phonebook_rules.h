#pragma once

#include <string>
#include <string_view>

namespace qm {

constexpr int kMaxPhonebookEntries = 200;

// What the name column makes of typed text: letters a to z in upper case, at most 18 characters.
std::string NameInput(std::string_view typed);
// Not empty once leading and trailing blanks are removed.
bool IsValidName(std::string_view name);
// Digits, '*' followed by '#', '*' or a digit, and trailing blanks; the empty number is valid.
bool IsValidNumber(std::string_view number);
bool MayInsertEntry(int entryCount);

}  // namespace qm
