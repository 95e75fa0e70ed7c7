/*
 * Moves phonebook entries between the cells of a spreadsheet and the table store. An import reads
 * the active sheet, turns each row into an entry and checks it by the phonebook rules, and only
 * after every row has passed does ReplacePhonebook hand all of them to the table in one call. An
 * export walks the table from its first row and writes each entry into a new workbook. Sheet
 * library failures and any UserError from the table come back as ExchangeError values rather than
 * propagating.
 */
#include "core/phonebook_exchange.h"

#include "core/configuration.h"
#include "core/configuration_store.h"
#include "core/i18n/cp1252.h"
#include "core/i18n/languages.h"
#include "core/i18n/user_error.h"
#include "core/phonebook_rules.h"

namespace qm {

namespace {

// Columns are numbered from 1, as the rows are in the loops below: column 1 holds the names,
// column 2 the numbers.
constexpr std::uint32_t kNameColumn = 1;
constexpr std::uint32_t kNumberColumn = 2;

ExchangeError Refused(std::string message) {
  return {ExchangeError::Kind::Refused, std::move(message)};
}

// An unsupported format is reported with the program's own notice text; any other sheet failure
// passes on the library's message as a refusal.
ExchangeError FromSheetError(const SheetError& error) {
  if (error.kind == SheetErrorKind::UnsupportedFormat)
    return {ExchangeError::Kind::NoReaderOrWriter, Messages().MsgExcelNotStarted};
  return Refused(error.message);
}

}  // namespace

ExchangeResult<std::vector<PhonebookEntry>> EntriesFromSheet(const SheetCells& sheet) {
  const MessageStrings& messages = Messages();
  std::vector<PhonebookEntry> entries;
  // The loop stops at the first row whose name cell is empty, so a gap ends the list even when
  // later rows hold names.
  for (std::uint32_t row = 1;; ++row) {
    if (sheet.Cell(row, kNameColumn).empty()) break;
    // Checked before the row is added: with 200 entries already kept, a 201st named row refuses
    // the whole file, while exactly 200 rows pass.
    if (entries.size() == static_cast<size_t>(kMaxPhonebookEntries))
      return Refused(messages.MsgExcelColumns);
    // The cuts come before the checks, so a name or number that is too long is shortened, not
    // refused.
    PhonebookEntry entry{Utf8Prefix(UpperAsciiLetters(sheet.Cell(row, kNameColumn)), kNameLength),
                         Utf8Prefix(sheet.Cell(row, kNumberColumn), kNumberLength)};
    // The QM holds Windows-1252 only; that refusal names the cause, the others the layout.
    if (!FitsCp1252(entry.name) || !FitsCp1252(entry.number))
      return Refused(messages.MsgInvalidCharacter);
    if (!IsValidName(entry.name) || !IsValidNumber(entry.number))
      return Refused(messages.MsgExcelColumns);
    entries.push_back(std::move(entry));
  }
  // A name missing in row 1 leaves the list empty, and that is refused like a broken row.
  if (entries.empty()) return Refused(messages.MsgExcelColumns);
  return entries;
}

ExchangeResult<std::vector<PhonebookEntry>> ReadPhonebookFile(const std::filesystem::path& file) {
  const SheetResult<SheetCells> sheet = ReadActiveSheet(file);
  if (!sheet.ok()) return FromSheetError(sheet.error());
  return EntriesFromSheet(sheet.value());
}

std::optional<ExchangeError> ReplacePhonebook(Table& phonebook,
                                              const std::vector<PhonebookEntry>& entries) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(entries.size());
  for (const PhonebookEntry& entry : entries) rows.push_back({entry.name, entry.number});
  // A UserError from the store becomes a refusal carrying its text, which was in the language
  // current when it was thrown.
  try {
    phonebook.ReplaceRows({Configuration::kNameField, Configuration::kNumberField}, rows);
  } catch (const UserError& failure) {
    return Refused(failure.what());
  }
  return std::nullopt;
}

ExchangeResult<int> ImportPhonebook(const std::filesystem::path& file, Table& phonebook) {
  const auto entries = ReadPhonebookFile(file);
  // The table is touched only after the whole file has passed; until then a refusal returns with
  // nothing changed.
  if (const auto* refused = std::get_if<ExchangeError>(&entries)) return *refused;
  const auto& checked = std::get<std::vector<PhonebookEntry>>(entries);
  if (std::optional<ExchangeError> failure = ReplacePhonebook(phonebook, checked)) return *failure;
  return static_cast<int>(checked.size());
}

ExchangeResult<int> ExportPhonebook(Table& phonebook, const std::filesystem::path& file) {
  // Checked first, so a format without a writer is reported before the table's cursor is moved.
  if (!HasWriter(file))
    return ExchangeError{ExchangeError::Kind::NoReaderOrWriter, Messages().MsgExcelNotStarted};
  NewWorkbook workbook;
  std::uint32_t row = 0;
  try {
    // The walk moves the cursor, so its row is remembered here; a negative RecNo is not restored.
    const int current = phonebook.RecNo();
    for (phonebook.First(); !phonebook.Eof(); phonebook.Next()) {
      ++row;
      workbook.WriteCell(row, kNameColumn,
                         UpperAsciiLetters(phonebook.FieldText(Configuration::kNameField)));
      workbook.WriteCell(row, kNumberColumn, phonebook.FieldText(Configuration::kNumberField));
    }
    if (current >= 0) phonebook.MoveTo(current);
  } catch (const UserError& failure) {
    return Refused(failure.what());
  }
  // An empty table returns 0 before SaveAs, so no file is created and an existing one is not
  // overwritten.
  if (row == 0) return 0;
  if (std::optional<SheetError> failure = workbook.SaveAs(file)) return FromSheetError(*failure);
  return static_cast<int>(row);
}

}  // namespace qm
