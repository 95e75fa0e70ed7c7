// The phonebook's import from files saved by other programs (fixtures/generate.py) and its export,
// on a configuration's real phonebook table.

#include "core/phonebook_exchange.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/configuration.h"
#include "core/i18n/languages.h"
#include "tests/core/spreadsheet/sheet_files.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<PhonebookEntry>;
using MessageKey = std::string MessageStrings::*;

// Expected entries for the rows_200 fixtures: "NAME 001" to "NAME 200" with numbers from
// 0711000001, in upper case as an import stores them.
Entries NumberedNames(int count) {
  Entries entries;
  for (int i = 1; i <= count; ++i) {
    char name[16], number[16];
    std::snprintf(name, sizeof name, "NAME %03d", i);
    std::snprintf(number, sizeof number, "0711%06d", i);
    entries.push_back({name, number});
  }
  return entries;
}

// In the phonebook's name order: by Windows-1252 bytes, so ö after the letters A to Z.
const Entries kLowerNames = {
    {"MüLLER HANS", "0711123456"}, {"SCHMIDT ANNA", "0891234"}, {"öZDEMIR ALI", "*#31"}};
// The one row stored before every test; a refused import must leave exactly this row.
const Entries kBefore = {{"VORHER", "0123"}};

class ExchangeTest : public ::testing::Test {
 protected:
  // English, so that Messages() gives the same words as the refusals; the option flags given to
  // Create are the ones that ExpectTextsAndOptionsKept reads back.
  void SetUp() override {
    SetCurrentLanguage(Language::English);
    Configuration::Create(m_folder.path(), "LAGER", {true, false, true});
    // The Configuration is built only after Create has made its files, which is why it is held in
    // an optional.
    m_configuration.emplace(m_folder.path(), "LAGER");
    for (const PhonebookEntry& entry : kBefore)
      AppendPhonebookEntry(Phonebook(), entry.name, entry.number);
    // Text row 1 is index 0 of ReadTextRows; it is checked afterwards to show that an exchange
    // wrote only the phonebook.
    StoreTextRow(m_configuration->Texts(), 1, "HALLO");
  }

  Table& Phonebook() { return m_configuration->Phonebook(); }
  // Walks the table from First to Eof, so entries come in the table's own order and the cursor is
  // left at the end.
  Entries Stored() {
    Entries entries;
    Table& table = Phonebook();
    for (table.First(); !table.Eof(); table.Next())
      entries.push_back({table.FieldText(Configuration::kNameField),
                         table.FieldText(Configuration::kNumberField)});
    return entries;
  }
  // Texts and options are never touched by an exchange.
  void ExpectTextsAndOptionsKept() {
    EXPECT_EQ(ReadTextRows(m_configuration->Texts())[0], "HALLO");
    const OptionsRecord options = m_configuration->ReadOptions();
    EXPECT_TRUE(options.searchHelp);
    EXPECT_FALSE(options.callConfirmation);
    EXPECT_TRUE(options.scrolling);
  }

  // Declared before m_configuration, so it is destroyed after it: the configuration closes before
  // its folder is removed.
  TempFolder m_folder;
  std::optional<Configuration> m_configuration;
};

struct ImportCase {
  const char* name;
  // Either the entries imported, or the message of a refusal (nullptr: the reader's own words).
  std::variant<Entries, MessageKey> outcome;
};

// Makes gtest print a case by its file name instead of dumping the struct's bytes.
void PrintTo(const ImportCase& import, std::ostream* out) {
  *out << import.name;
}

// Test names may hold only letters, digits and underscores, so "lower_names.xlsx" becomes
// "lower_names_xlsx".
std::string CaseName(const ::testing::TestParamInfo<ImportCase>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class ImportFixture : public ExchangeTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportFixture, ReplacesThePhonebookWholeOrLeavesItAsItWas) {
  const fs::path file = FixturePath(GetParam().name);
  // The result holds either the number of entries imported or an ExchangeError.
  const ExchangeResult<int> result = ImportPhonebook(file, Phonebook());

  // An expected list means the import must succeed, report that list's size as its count and leave
  // exactly that list stored.
  if (const auto* entries = std::get_if<Entries>(&GetParam().outcome)) {
    // On failure, the streamed message shows the refusal's words in the test output.
    ASSERT_TRUE(std::holds_alternative<int>(result)) << std::get<ExchangeError>(result).message;
    EXPECT_EQ(std::get<int>(result), static_cast<int>(entries->size()));
    EXPECT_EQ(Stored(), *entries);
  } else {
    ASSERT_TRUE(std::holds_alternative<ExchangeError>(result));
    const ExchangeError& error = std::get<ExchangeError>(result);
    EXPECT_EQ(error.kind, ExchangeError::Kind::Refused);
    const MessageKey key = std::get<MessageKey>(GetParam().outcome);
    // A null key stands for the reader's own message, of which only the file's path is checked.
    if (key != nullptr) {
      EXPECT_EQ(error.message, Messages().*key);
    } else {
      EXPECT_NE(error.message.find(file.string()), std::string::npos) << error.message;
    }
    // Whatever caused the refusal, the phonebook is left as it was, with no partial import.
    EXPECT_EQ(Stored(), kBefore);
  }
  ExpectTextsAndOptionsKept();
}

// rows_200 is accepted and rows_201 refused; both files read as 200 and 201 rows, so the limit
// belongs to the phonebook. a1_empty is refused because reading ends at its empty first name and
// leaves no entries. invalid_number_row2 is refused as a whole, although its first row is valid.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ImportFixture,
    ::testing::Values(
        // Only a to z are upper-cased: the umlauts keep their case.
        ImportCase{"lower_names.xlsx", kLowerNames}, ImportCase{"lower_names.xls", kLowerNames},
        ImportCase{"lower_names.ods", kLowerNames},
        ImportCase{"lower_names_bom_crlf.csv", kLowerNames},
        ImportCase{"a1_empty.xlsx", &MessageStrings::MsgExcelColumns},
        ImportCase{"a1_empty.xls", &MessageStrings::MsgExcelColumns},
        ImportCase{"invalid_number_row2.xlsx", &MessageStrings::MsgExcelColumns},
        ImportCase{"invalid_number_row2.xls", &MessageStrings::MsgExcelColumns},
        ImportCase{"invalid_number_row2.csv", &MessageStrings::MsgExcelColumns},
        ImportCase{"rows_200.xlsx", NumberedNames(200)},
        ImportCase{"rows_200.xls", NumberedNames(200)},
        ImportCase{"rows_201.xlsx", &MessageStrings::MsgExcelColumns},
        ImportCase{"rows_201.xls", &MessageStrings::MsgExcelColumns},
        ImportCase{
            "empty_number.xlsx",
            Entries{{"MüLLER HANS", "0711123456"}, {"OHNE NUMMER", ""}, {"WEBER EVA", "0301234"}}},
        ImportCase{
            "empty_number.xls",
            Entries{{"MüLLER HANS", "0711123456"}, {"OHNE NUMMER", ""}, {"WEBER EVA", "0301234"}}},
        // A number cell gives its value: "0711" shown by the cell's format is 711.
        ImportCase{"whole_numbers.xlsx", Entries{{"BüRO", "711"}, {"ZENTRALE", "4930123456"}}},
        ImportCase{"whole_numbers.xls", Entries{{"BüRO", "711"}, {"ZENTRALE", "4930123456"}}},
        ImportCase{"whole_numbers.ods", Entries{{"BüRO", "711"}, {"ZENTRALE", "4930123456"}}},
        // 12.5 is no dialling string.
        ImportCase{"numeric_cells.xlsx", &MessageStrings::MsgExcelColumns},
        // Cut to 18 and 20 characters first; the 21st digit of the number is never checked.
        ImportCase{"overlong_cells.xlsx", Entries{{"ABCDEFGHIJKLMNOPQR", "12345678901234567890"}}},
        ImportCase{"overlong_cells.xls", Entries{{"ABCDEFGHIJKLMNOPQR", "12345678901234567890"}}},
        ImportCase{"outside_cp1252.xlsx", &MessageStrings::MsgInvalidCharacter},
        ImportCase{"outside_cp1252.xls", &MessageStrings::MsgInvalidCharacter},
        ImportCase{"outside_cp1252.ods", &MessageStrings::MsgInvalidCharacter},
        ImportCase{"outside_cp1252.csv", &MessageStrings::MsgInvalidCharacter},
        ImportCase{"damaged_truncated.xlsx", MessageKey{}},
        ImportCase{"damaged_truncated.ods", MessageKey{}},
        ImportCase{"damaged_garbage.xls", MessageKey{}},
        ImportCase{"damaged_record_length.xls", MessageKey{}},
        ImportCase{"active_second_sheet.xlsx",
                   Entries{{"NEU EINTRAG", "222"}, {"ZWEITER EINTRAG", "333"}}},
        ImportCase{"active_second_sheet.ods",
                   Entries{{"NEU EINTRAG", "222"}, {"ZWEITER EINTRAG", "333"}}},
        ImportCase{"active_second_sheet.xls",
                   Entries{{"NEU EINTRAG", "222"}, {"ZWEITER EINTRAG", "333"}}},
        ImportCase{"rich_text.xlsx",
                   Entries{{"MüLLER HANS", "0711123456"}, {"SCHMIDT ANNA", "0891234"}}},
        ImportCase{"rich_text.xls",
                   Entries{{"MüLLER HANS", "0711123456"}, {"SCHMIDT ANNA", "0891234"}}},
        ImportCase{"rich_text.ods",
                   Entries{{"MüLLER HANS", "0711123456"}, {"SCHMIDT ANNA", "0891234"}}}),
    CaseName);

// A file without a known extension gets no reader, so the kind is NoReaderOrWriter rather than
// Refused, with the words of MsgExcelNotStarted.
TEST_F(ExchangeTest, ImportOfAFormatWithoutReaderIsMsgExcelNotStarted) {
  for (const char* name : {"generate.py", "lower_names"}) {
    const ExchangeResult<int> result = ImportPhonebook(FixturePath(name), Phonebook());
    ASSERT_TRUE(std::holds_alternative<ExchangeError>(result)) << name;
    EXPECT_EQ(std::get<ExchangeError>(result).kind, ExchangeError::Kind::NoReaderOrWriter);
    EXPECT_EQ(std::get<ExchangeError>(result).message, Messages().MsgExcelNotStarted);
  }
  EXPECT_EQ(Stored(), kBefore);
}

TEST_F(ExchangeTest, RefusalsComeInTheCurrentLanguage) {
  // The language is switched after SetUp, so the message follows the language that is current when
  // the import refuses.
  SetCurrentLanguage(Language::German);
  const ExchangeResult<int> result = ImportPhonebook(FixturePath("a1_empty.xlsx"), Phonebook());
  ASSERT_TRUE(std::holds_alternative<ExchangeError>(result));
  EXPECT_EQ(std::get<ExchangeError>(result).message, MessagesFor(Language::German).MsgExcelColumns);
}

struct SheetCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> rows;  // A and B of rows 1, 2, ...
  std::variant<Entries, MessageKey> outcome;
};

// No configuration is needed, because EntriesFromSheet works on cells alone; only the language of
// its messages is set.
class EntriesFromRows : public ::testing::TestWithParam<SheetCase> {
 protected:
  void SetUp() override { SetCurrentLanguage(Language::English); }
};

TEST_P(EntriesFromRows, FollowTheRulesOfThePhonebook) {
  SheetCells sheet;
  std::uint32_t row = 0;
  // Row numbers start at 1, and each pair goes to columns 1 and 2, which are A and B.
  for (const auto& [name, number] : GetParam().rows) {
    ++row;
    sheet.SetCell(row, 1, name);
    sheet.SetCell(row, 2, number);
  }
  const auto result = EntriesFromSheet(sheet);
  if (const auto* entries = std::get_if<Entries>(&GetParam().outcome)) {
    // On failure the refusal's words are shown, so an unexpected rejection explains itself.
    ASSERT_TRUE(std::holds_alternative<Entries>(result)) << std::get<ExchangeError>(result).message;
    EXPECT_EQ(std::get<Entries>(result), *entries);
  } else {
    ASSERT_TRUE(std::holds_alternative<ExchangeError>(result));
    EXPECT_EQ(std::get<ExchangeError>(result).message,
              Messages().*std::get<MessageKey>(GetParam().outcome));
  }
}

// The empty name in row 2 ends reading, so row 3's "x" is never checked. A name of three blanks is
// refused rather than taken as the end. Ω is the 19th character and + the 21st; both are cut off
// before checking. € lies in Windows-1252 and is kept, while Ω in a number is an invalid
// character. A sheet with no entries is refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, EntriesFromRows,
    ::testing::Values(
        SheetCase{"ReadingEndsAtTheFirstRowWithoutName",
                  {{"a", "1"}, {"", "2"}, {"c", "x"}},
                  Entries{{"A", "1"}}},
        SheetCase{"NameOfBlanksOnlyIsRefused",
                  {{"a", "1"}, {"   ", "2"}},
                  &MessageStrings::MsgExcelColumns},
        SheetCase{"NumbersKeepPairsAndTrailingBlanks",
                  {{"a", "*#*1  "}, {"b", "**"}},
                  Entries{{"A", "*#*1  "}, {"B", "**"}}},
        SheetCase{"PlusIsNoDialledCharacter", {{"a", "+49711"}}, &MessageStrings::MsgExcelColumns},
        SheetCase{"WhatIsCutOffIsNotChecked",
                  {{"abcdefghijklmnopqrΩ", "12345678901234567890+"}},
                  Entries{{"ABCDEFGHIJKLMNOPQR", "12345678901234567890"}}},
        SheetCase{"NumberOutsideCp1252IsAnInvalidCharacter",
                  {{"a", "0711Ω"}},
                  &MessageStrings::MsgInvalidCharacter},
        SheetCase{"EuroSignIsWindows1252", {{"€uro", ""}}, Entries{{"€URO", ""}}},
        SheetCase{"EmptySheet", {}, &MessageStrings::MsgExcelColumns}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(ExchangeTest, ExportWritesOneTextRowPerEntryInNameOrderAndNothingElse) {
  // Reading the written file back needs Python with openpyxl; without it the test is skipped
  // rather than failed.
  if (!HasOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is missing (scripts/setup installs it)";
  // Ü lies above the letters A to Z in Windows-1252, but these names already differ at their first
  // letters, so the name order is ANNA, MÜLLER HANS, VORHER.
  AppendPhonebookEntry(Phonebook(), "MÜLLER HANS", "0711123456");
  AppendPhonebookEntry(Phonebook(), "ANNA", "*#31");
  // Puts the cursor on the last row; after the export it is expected back there, where RecNo gives
  // 2.
  Phonebook().Last();
  const fs::path file = m_folder.path() / "telefonbuch.xlsx";

  const ExchangeResult<int> result = ExportPhonebook(Phonebook(), file);

  ASSERT_TRUE(std::holds_alternative<int>(result)) << std::get<ExchangeError>(result).message;
  // The count is the number of entries written: kBefore's row and the two appended.
  EXPECT_EQ(std::get<int>(result), 3);
  // One sheet, each cell a string with the text format @, so 0711123456 keeps its leading zero; no
  // cell lies outside A1 to B3.
  EXPECT_EQ(CellsSeenByOpenpyxl(file),
            "1\n"
            "A1 s @ 'ANNA'\n"
            "B1 s @ '*#31'\n"
            "A2 s @ 'MÜLLER HANS'\n"
            "B2 s @ '0711123456'\n"
            "A3 s @ 'VORHER'\n"
            "B3 s @ '0123'\n");
  EXPECT_EQ(Phonebook().RecNo(), 2) << "the cursor returns to its row";
  ExpectTextsAndOptionsKept();
}

TEST_F(ExchangeTest, ExportThenImportGivesTheSamePhonebook) {
  // An umlaut name with an empty number sends both the character and the empty cell through each
  // writer and reader.
  AppendPhonebookEntry(Phonebook(), "ÄRGER", "");
  const Entries before = Stored();
  // The import replaces the phonebook with the file's rows, so an unchanged Stored() shows that
  // export and import agree for both formats.
  for (const char* name : {"round.xlsx", "round.csv"}) {
    const fs::path file = m_folder.path() / name;
    ASSERT_TRUE(std::holds_alternative<int>(ExportPhonebook(Phonebook(), file))) << name;
    ASSERT_TRUE(std::holds_alternative<int>(ImportPhonebook(file, Phonebook()))) << name;
    EXPECT_EQ(Stored(), before) << name;
  }
}

TEST_F(ExchangeTest, EmptyPhonebookWritesNoFileAndLeavesOneAlone) {
  Phonebook().EmptyTable();
  const fs::path kept = m_folder.path() / "kept.csv";
  // The file already exists and is written in binary, so its CRLF stays for the byte comparison
  // below.
  std::ofstream(kept, std::ios::binary) << "ALT;1\r\n";
  // An empty phonebook exports 0 entries and succeeds, without creating new.xlsx or touching
  // kept.csv.
  for (const fs::path& file : {m_folder.path() / "new.xlsx", kept}) {
    const ExchangeResult<int> result = ExportPhonebook(Phonebook(), file);
    ASSERT_TRUE(std::holds_alternative<int>(result));
    EXPECT_EQ(std::get<int>(result), 0);
  }
  EXPECT_FALSE(fs::exists(m_folder.path() / "new.xlsx"));
  EXPECT_EQ(FileBytes(kept), "ALT;1\r\n");
}

TEST_F(ExchangeTest, ExportToAFormatWithoutWriterWritesNothing) {
  // .xls and .ods can be read but have no writer, and the refusal must come before any file is
  // created.
  for (const char* name : {"telefonbuch.xls", "telefonbuch.ods"}) {
    const ExchangeResult<int> result = ExportPhonebook(Phonebook(), m_folder.path() / name);
    ASSERT_TRUE(std::holds_alternative<ExchangeError>(result)) << name;
    EXPECT_EQ(std::get<ExchangeError>(result).kind, ExchangeError::Kind::NoReaderOrWriter);
    EXPECT_EQ(std::get<ExchangeError>(result).message, Messages().MsgExcelNotStarted);
    EXPECT_FALSE(fs::exists(m_folder.path() / name));
  }
}

TEST_F(ExchangeTest, ExportIntoAMissingFolderIsRefusedWithTheWritersWords) {
  // The folder "fehlt" is never created, so the writer itself fails, and its message must name the
  // path.
  const fs::path file = m_folder.path() / "fehlt" / "telefonbuch.xlsx";
  const ExchangeResult<int> result = ExportPhonebook(Phonebook(), file);
  ASSERT_TRUE(std::holds_alternative<ExchangeError>(result));
  EXPECT_EQ(std::get<ExchangeError>(result).kind, ExchangeError::Kind::Refused);
  EXPECT_NE(std::get<ExchangeError>(result).message.find(file.string()), std::string::npos);
}

}  // namespace
}  // namespace qm
