#pragma once

// The phonebook of an open configuration exchanged with a spreadsheet file: row r of the active
// sheet holds one entry, its name in column A and its number in column B, no header row. An
// import checks every row by the phonebook's rules before it touches the table and then replaces
// all entries at once, so a refused file leaves the phonebook as it was. Texts and options are
// never touched. Nothing is thrown: every refusal comes back as an ExchangeError.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/configuration.h"
#include "core/spreadsheet/spreadsheet.h"
#include "core/table_store.h"

namespace qm {

struct ExchangeError {
  enum class Kind : std::uint8_t {
    // The file's format has no reader (import) or no writer (export): MsgExcelNotStarted, which
    // the program shows as a notice.
    NoReaderOrWriter,
    // Rows against the rules (MsgExcelColumns), a character a QM cannot hold
    // (MsgInvalidCharacter), a file that cannot be read or written (the library's words) or a
    // failure of the table store: shown as an error.
    Refused,
  };
  Kind kind;
  std::string message;  // in the current language where the program has the words
};

template <typename T>
using ExchangeResult = std::variant<T, ExchangeError>;

// The entries the rows of a sheet make, read from row 1 down to the first row without a name:
// names with the letters a to z upper-cased, both cells cut to their field's size before the
// checks. Refused when row 1 has no name, a row breaks a rule or there are more than 200 rows.
ExchangeResult<std::vector<PhonebookEntry>> EntriesFromSheet(const SheetCells& sheet);

// The entries of the file's active sheet, checked as EntriesFromSheet does.
ExchangeResult<std::vector<PhonebookEntry>> ReadPhonebookFile(const std::filesystem::path& file);

// Replaces every entry of the open phonebook with these in one transaction; a pending edit of
// the table is dropped. nullopt when done; otherwise the phonebook is as it was.
std::optional<ExchangeError> ReplacePhonebook(Table& phonebook,
                                              const std::vector<PhonebookEntry>& entries);

// ReadPhonebookFile, then ReplacePhonebook: the number of entries imported, or why nothing
// changed.
ExchangeResult<int> ImportPhonebook(const std::filesystem::path& file, Table& phonebook);

// Writes the entries of the open phonebook in its current order into a new workbook at file;
// the table's cursor returns to its row. An empty phonebook writes no file and leaves a file
// already there alone. The number of entries written, or why nothing was written.
ExchangeResult<int> ExportPhonebook(Table& phonebook, const std::filesystem::path& file);

}  // namespace qm
