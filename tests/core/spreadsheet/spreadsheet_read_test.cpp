// Reading the active sheet of files saved by other programs (fixtures/generate.py) and of CSV text
// as spreadsheet applications write it.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/spreadsheet/formats.h"
#include "core/spreadsheet/spreadsheet.h"
#include "tests/core/spreadsheet/sheet_files.h"

namespace qm {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Lower-case names as stored in rows_200 and rows_201; the reader returns them without any change
// of case.
Rows NumberedNames(int count) {
  Rows rows;
  for (int i = 1; i <= count; ++i) {
    char name[16], number[16];
    std::snprintf(name, sizeof name, "name %03d", i);
    std::snprintf(number, sizeof number, "0711%06d", i);
    rows.push_back({name, number});
  }
  return rows;
}

// Names of 66 characters, most beyond Latin-1 (fixtures/generate.py's long_names): an .xls
// stores them as 16-bit text in a shared-string table of about 30 kB, which CONTINUE records carry
// on; the strings of rows 56, 112 and 167 are cut between two records.
Rows LongNames(int count) {
  Rows rows;
  for (int i = 1; i <= count; ++i) {
    char name[160], number[16];
    std::snprintf(name, sizeof name,
                  "Łukasz Wójcik %03d 日本語 Müller-Lüdenscheidt Größe Ελληνικά Кириллица", i);
    std::snprintf(number, sizeof number, "0891%06d", i);
    rows.push_back({name, number});
  }
  return rows;
}

// Every cell of the used extent, so that a stray or missing cell shows as well as a wrong one.
Rows AllCells(const SheetCells& cells) {
  // A grid of RowCount by ColumnCount, with each cell read by 1-based row and column, so unset
  // cells show as "".
  Rows rows(cells.RowCount(), std::vector<std::string>(cells.ColumnCount()));
  for (std::uint32_t row = 1; row <= cells.RowCount(); ++row) {
    for (std::uint32_t column = 1; column <= cells.ColumnCount(); ++column) {
      rows[row - 1][column - 1] = cells.Cell(row, column);
    }
  }
  return rows;
}

// The rows as the fixtures hold them: the reader changes no case, and upper-casing belongs to the
// phonebook import.
const Rows kLowerNames = {
    {"müller hans", "0711123456"}, {"schmidt anna", "0891234"}, {"özdemir ali", "*#31"}};
// Row 2's "12a4" is read as it stands; refusing it is the import's work, not the reader's.
const Rows kInvalidNumberRow2 = {
    {"müller hans", "0711123456"}, {"schmidt anna", "12a4"}, {"weber eva", "0301234"}};
// Characters outside Windows-1252 reach the cells as well; only the import refuses them.
const Rows kOutsideCp1252 = {{"Łukasz", "0711"}, {"日本", "0712"}, {"euro €", "0713"}};
const Rows kActiveSheet = {{"neu eintrag", "222"}, {"zweiter eintrag", "333"}};

// Test names from file names: "lower_names.xlsx" -> "lower_names_xlsx".
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

struct FixtureCase {
  const char* name;
  Rows rows;
};

// Prints a case by its file name only.
void PrintTo(const FixtureCase& fixture, std::ostream* out) {
  *out << fixture.name;
}

class ReadFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ReadFixture, GivesTheCellsOfTheActiveSheetAsText) {
  // The format comes from the file's extension; when ok() is false, error() carries the message.
  auto read = ReadActiveSheet(FixturePath(GetParam().name));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(AllCells(read.value()), GetParam().rows);
}

// a1_empty and rows_201 read in full here, because stopping at an empty name and the 200-row limit
// are rules of the import. numeric_cells' 12.5 and overlong_cells' 30 characters also come through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadFixture,
    ::testing::Values(
        FixtureCase{"lower_names.xlsx", kLowerNames}, FixtureCase{"lower_names.xls", kLowerNames},
        FixtureCase{"lower_names.ods", kLowerNames},
        FixtureCase{"lower_names_bom_crlf.csv", kLowerNames},
        FixtureCase{"a1_empty.xlsx", {{"", "0711"}, {"meier", "123"}}},
        FixtureCase{"a1_empty.xls", {{"", "0711"}, {"meier", "123"}}},
        FixtureCase{"invalid_number_row2.xlsx", kInvalidNumberRow2},
        FixtureCase{"invalid_number_row2.xls", kInvalidNumberRow2},
        FixtureCase{"invalid_number_row2.csv", kInvalidNumberRow2},
        FixtureCase{"rows_200.xlsx", NumberedNames(200)},
        FixtureCase{"rows_200.xls", NumberedNames(200)},
        FixtureCase{"rows_201.xlsx", NumberedNames(201)},
        FixtureCase{"rows_201.xls", NumberedNames(201)},
        FixtureCase{"empty_number.xlsx",
                    {{"müller hans", "0711123456"}, {"ohne nummer", ""}, {"weber eva", "0301234"}}},
        FixtureCase{"empty_number.xls",
                    {{"müller hans", "0711123456"}, {"ohne nummer", ""}, {"weber eva", "0301234"}}},
        // Numbers read as their value, not as shown: "0711" is a format over 711.
        FixtureCase{"numeric_cells.xlsx",
                    {{"zentrale", "4930123456"}, {"büro", "711"}, {"bruch", "12.5"}}},
        FixtureCase{"numeric_cells.xls",
                    {{"zentrale", "4930123456"}, {"büro", "711"}, {"bruch", "12.5"}}},
        FixtureCase{"numeric_cells.ods",
                    {{"zentrale", "4930123456"}, {"büro", "711"}, {"bruch", "12.5"}}},
        FixtureCase{"whole_numbers.xlsx", {{"zentrale", "4930123456"}, {"büro", "711"}}},
        FixtureCase{"whole_numbers.xls", {{"zentrale", "4930123456"}, {"büro", "711"}}},
        FixtureCase{"whole_numbers.ods", {{"zentrale", "4930123456"}, {"büro", "711"}}},
        FixtureCase{"overlong_cells.xlsx",
                    {{"abcdefghijklmnopqrstuvwxyzäöüß", "123456789012345678901234567890"}}},
        FixtureCase{"overlong_cells.xls",
                    {{"abcdefghijklmnopqrstuvwxyzäöüß", "123456789012345678901234567890"}}},
        FixtureCase{"outside_cp1252.xlsx", kOutsideCp1252},
        FixtureCase{"outside_cp1252.xls", kOutsideCp1252},
        FixtureCase{"outside_cp1252.ods", kOutsideCp1252},
        FixtureCase{"outside_cp1252.csv", kOutsideCp1252},
        FixtureCase{"active_second_sheet.xlsx", kActiveSheet},
        FixtureCase{"active_second_sheet_openpyxl.xlsx", kActiveSheet},
        FixtureCase{"active_second_sheet_reordered_parts.xlsx", kActiveSheet},
        FixtureCase{"active_second_sheet.ods", kActiveSheet},
        FixtureCase{"active_second_sheet.xls", kActiveSheet},
        // The shared-string table claims 0x7fffffff strings and holds the 400 its cells use.
        FixtureCase{"damaged_sst_count.xls", NumberedNames(200)},
        FixtureCase{"rich_text.xlsx", {{"müller hans", "0711123456"}, {"schmidt anna", "0891234"}}},
        FixtureCase{"rich_text.xls", {{"müller hans", "0711123456"}, {"schmidt anna", "0891234"}}},
        FixtureCase{"rich_text.ods", {{"müller hans", "0711123456"}, {"schmidt anna", "0891234"}}},
        FixtureCase{"mixed_types.xlsx", {{"wahr", "TRUE"}, {"formel", "071199"}}},
        FixtureCase{"mixed_types.ods", {{"wahr", "TRUE"}, {"formel", "071199"}}},
        FixtureCase{"mixed_types.xls", {{"wahr", "TRUE"}, {"formel", "071199"}}},
        // Another writer's records: RK and NUMBER values, BOOLERR, a date as its serial number
        // (days since 1899-12-30).
        FixtureCase{"xlwt_types.xls",
                    {{"müller hans", "0711123456"},
                     {"zentrale", "4930123456"},
                     {"klein", "711"},
                     {"bruch", "12.5"},
                     {"wahr", "TRUE"},
                     {"falsch", "FALSE"},
                     {"datum", "46369"}}},
        FixtureCase{"long_strings.xls", LongNames(200)},
        FixtureCase{"long_strings_xlwt.xls", LongNames(200)},
        // Excel 5/95: a "Book" stream, 8-bit text in the code page.
        FixtureCase{"excel95.xls", kLowerNames},
        // A workbook below 4,096 bytes kept in the compound file's mini stream.
        FixtureCase{"mini_stream.xls", {{"müller hans", "0711"}, {"", "12.5"}}},
        FixtureCase{"inline_strings.xlsx",
                    {{"müller hans", "0711"}, {"wahr", "TRUE"}, {"zwei\r\nzeilen", "123"}}},
        FixtureCase{"no_cell_references.xlsx", kLowerNames},
        FixtureCase{"repeated_cells.ods",
                    {{"gleich", "gleich"}, {"gleich", "gleich"}, {"anders", "0711"}}},
        FixtureCase{"cp1252_comma_quoted.csv",
                    {{"Müller, Hans", "0711123456"},
                     {"Café \"Zur Post\"", "0891234"},
                     {"zwei\nzeilen", "123"},
                     {"  blanks  ", ""},
                     {"weiß", "0301234"}}}),
    CaseName<FixtureCase>);

struct FailureCase {
  const char* name;
  SheetErrorKind kind;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.name;
}

class ReadFailure : public ::testing::TestWithParam<FailureCase> {};

// The message must contain the path and more than that: over two characters beyond the path, so a
// bare path with ": " added fails the check.
TEST_P(ReadFailure, IsReportedWithItsKindAndTheFileName) {
  std::filesystem::path file = FixturePath(GetParam().name);
  auto read = ReadActiveSheet(file);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, GetParam().kind);
  EXPECT_NE(read.error().message.find(file.string()), std::string::npos) << read.error().message;
  EXPECT_GT(read.error().message.size(), file.string().size() + 2) << "no reason given";
}

// Missing files with a known extension are Unreadable, since a reader is chosen before the file is
// opened; generate.py and the extensionless name are UnsupportedFormat.
INSTANTIATE_TEST_SUITE_P(
    DamagedMissingOrUnknown, ReadFailure,
    ::testing::Values(FailureCase{"damaged_truncated.xlsx", SheetErrorKind::Unreadable},
                      FailureCase{"damaged_truncated.ods", SheetErrorKind::Unreadable},
                      FailureCase{"damaged_garbage.xls", SheetErrorKind::Unreadable},
                      // A cell record claims 243 bytes and would swallow the records after it.
                      FailureCase{"damaged_record_length.xls", SheetErrorKind::Unreadable},
                      // The Workbook's sector chain runs back to its start.
                      FailureCase{"damaged_fat_loop.xls", SheetErrorKind::Unreadable},
                      FailureCase{"damaged_repeat_bomb.ods", SheetErrorKind::Unreadable},
                      FailureCase{"damaged_blank_bomb.ods", SheetErrorKind::Unreadable},
                      FailureCase{"damaged_shared_string_bomb.xlsx", SheetErrorKind::Unreadable},
                      FailureCase{"missing.xlsx", SheetErrorKind::Unreadable},
                      FailureCase{"missing.xls", SheetErrorKind::Unreadable},
                      FailureCase{"missing.ods", SheetErrorKind::Unreadable},
                      FailureCase{"missing.csv", SheetErrorKind::Unreadable},
                      FailureCase{"generate.py", SheetErrorKind::UnsupportedFormat},
                      FailureCase{"lower_names", SheetErrorKind::UnsupportedFormat}),
    CaseName<FailureCase>);

TEST(ReadActiveSheet, TakesTheFormatFromTheExtensionWithoutRegardToCase) {
  TempFolder folder;
  // Copied under an upper-case name, so only the case of the extension differs from the fixture.
  std::filesystem::copy_file(FixturePath("lower_names.xlsx"), folder.path() / "LOWER.XLSX");
  auto read = ReadActiveSheet(folder.path() / "LOWER.XLSX");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(AllCells(read.value()), kLowerNames);
}

TEST(ReadActiveSheet, TakesAnOdsRenamedToXlsxForDamaged) {
  TempFolder folder;
  // The format follows the extension, not the content: the ODS is parsed as .xlsx and fails as
  // Unreadable instead of being read as ODS.
  std::filesystem::copy_file(FixturePath("lower_names.ods"), folder.path() / "lower_names.xlsx");
  auto read = ReadActiveSheet(folder.path() / "lower_names.xlsx");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, SheetErrorKind::Unreadable);
}

struct CsvCase {
  const char* name;
  std::string bytes;
  Rows rows;
};

void PrintTo(const CsvCase& csv, std::ostream* out) {
  *out << csv.name;
}

class ReadCsvText : public ::testing::TestWithParam<CsvCase> {};

TEST_P(ReadCsvText, GivesTheFieldsAsCells) {
  TempFolder folder;
  std::filesystem::path file = folder.path() / "sheet.csv";
  // Written in binary, so the case's line ends and bytes reach the reader unchanged.
  std::ofstream(file, std::ios::binary) << GetParam().bytes;
  auto read = ReadActiveSheet(file);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(AllCells(read.value()), GetParam().rows);
}

// When both ; and , occur, ; is taken as the separator. Valid UTF-8 is decoded as UTF-8, and bytes
// that are not valid UTF-8 are read as Windows-1252, where 0x80 is €. An empty line still gives a
// row of empty cells, while an empty file or one holding only the byte order mark gives no rows.
INSTANTIATE_TEST_SUITE_P(
    Csv, ReadCsvText,
    ::testing::Values(
        CsvCase{"semicolon_wins_over_comma_in_an_unquoted_name",
                "M\xC3\xBCller, Hans;0711\r\n",
                {{"Müller, Hans", "0711"}}},
        CsvCase{"semicolon_inside_quotes_does_not_count", "\"a;b\",1\n", {{"a;b", "1"}}},
        CsvCase{"lf_crlf_and_cr_line_ends",
                "a;1\nb;2\r\nc;3\rd;4",
                {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        CsvCase{"an_empty_line_is_an_empty_row",
                "a;1\r\n\r\nb;2\r\n",
                {{"a", "1"}, {"", ""}, {"b", "2"}}},
        CsvCase{"quoted_crlf_stays_in_the_field", "\"x\r\ny\";1\r\n", {{"x\r\ny", "1"}}},
        CsvCase{"windows_1252_bytes_are_decoded", "Gr\xFC\xDF\x65 \x80;1\n", {{"Grüße €", "1"}}},
        CsvCase{"valid_utf8_without_bom_stays", "\xC5\x81ukasz;1\n", {{"Łukasz", "1"}}},
        CsvCase{"empty_file", "", {}}, CsvCase{"bom_only", "\xEF\xBB\xBF", {}}),
    CaseName<CsvCase>);

TEST(ReadCsv, RefusesAMisplacedQuoteWithItsLine) {
  TempFolder folder;
  std::filesystem::path file = folder.path() / "bad.csv";
  std::ofstream(file, std::ios::binary) << "a;1\r\n\"b\"x;2\r\n";
  auto read = ReadActiveSheet(file);
  ASSERT_FALSE(read.ok());
  // A misplaced quote is Unreadable, the same kind as a damaged file.
  EXPECT_EQ(read.error().kind, SheetErrorKind::Unreadable);
  EXPECT_NE(read.error().message.find("line 2"), std::string::npos) << read.error().message;
}

// A few MB of short fields, or long fields: beyond what a phonebook could hold, refused before
// the cells cost far more memory than the file.
TEST(ReadCsv, RefusesASheetFarLargerThanAPhonebook) {
  TempFolder folder;
  using Limits = sheets::CellCollector;
  std::string shortCells;
  // kMaxCells + 1 fields of "1;" on one line, one more than the limit.
  for (std::uint64_t cell = 0; cell <= Limits::kMaxCells; ++cell) shortCells += "1;";
  std::string longCells;
  // (kMaxTextBytes >> 20) + 1 lines of 1 MiB each, so the text exceeds kMaxTextBytes by more than
  // 0 and at most 1 MiB, whatever its value.
  for (std::uint64_t row = 0; row <= Limits::kMaxTextBytes >> 20; ++row)
    longCells += std::string(1u << 20, 'x') + "\r\n";
  for (const auto& [name, bytes] :
       {std::pair{"many_cells.csv", shortCells}, std::pair{"much_text.csv", longCells}}) {
    const std::filesystem::path file = folder.path() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    const auto read = ReadActiveSheet(file);
    ASSERT_FALSE(read.ok()) << name;
    // Both limits refuse with the same words.
    EXPECT_NE(read.error().message.find("too large for a phonebook"), std::string::npos)
        << read.error().message;
  }
}

TEST(NumberText, WritesWholeNumbersInDigitsAndOthersInTheirShortestForm) {
  struct {
    double value;
    const char* text;
  } cases[] = {{0.0, "0"},
               {-0.0, "0"},
               {711, "711"},
               {4930123456.0, "4930123456"},
               {-3, "-3"},
               {1e20, "100000000000000000000"},
               {12.5, "12.5"},
               {0.1, "0.1"},
               {1.0 / 3, "0.3333333333333333"},
               {1e-7, "1e-07"}};
  // -0.0 loses its sign, whole values up to 1e20 are written in full digits without an exponent,
  // 1/3 gets the 16 digits of its shortest form, and 1e-7 takes exponent form with two exponent
  // digits.
  for (const auto& [value, text] : cases) EXPECT_EQ(NumberText(value), text) << value;
}

TEST(SheetCells, KeepsTheUsedExtentAsCellsAreSetAndCleared) {
  SheetCells cells;
  EXPECT_EQ(cells.RowCount(), 0u);
  // Reading outside the extent, here of an empty sheet, gives "".
  EXPECT_EQ(cells.Cell(1, 1), "");
  // Rows and columns are 1-based: row 0 is ignored and does not widen the extent.
  cells.SetCell(3, 1, "a");
  cells.SetCell(1, 4, "b");
  cells.SetCell(0, 9, "ignored");
  EXPECT_EQ(cells.RowCount(), 3u);
  EXPECT_EQ(cells.ColumnCount(), 4u);
  // Setting "" clears a cell, and the extent shrinks to the cells still holding text: only (3,1)
  // remains, giving 3 rows and 1 column.
  cells.SetCell(1, 4, "");
  EXPECT_EQ(cells.RowCount(), 3u);
  EXPECT_EQ(cells.ColumnCount(), 1u);
  // Clearing the last cell returns the extent to 0 by 0.
  cells.SetCell(3, 1, "");
  EXPECT_EQ(cells.RowCount(), 0u);
  EXPECT_EQ(cells.ColumnCount(), 0u);
}

}  // namespace
}  // namespace qm
