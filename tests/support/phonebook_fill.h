#pragma once

// Fills a phonebook table in tests and reads it back, entry by entry as the grid and a receive
// do, so that the table's validators and insert hook decide.

#include <string>
#include <utility>
#include <vector>

#include "core/configuration.h"

namespace qm::fixture {

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, number

inline void FillPhonebook(Table& phonebook, const Entries& entries) {
  for (const auto& [name, number] : entries) AppendPhonebookEntry(phonebook, name, number);
}

// The rows in the table's current order.
inline Entries PhonebookRows(Table& phonebook) {
  Entries rows;
  for (phonebook.First(); !phonebook.Eof(); phonebook.Next())
    rows.emplace_back(phonebook.FieldText(Configuration::kNameField),
                      phonebook.FieldText(Configuration::kNumberField));
  return rows;
}

}  // namespace qm::fixture
