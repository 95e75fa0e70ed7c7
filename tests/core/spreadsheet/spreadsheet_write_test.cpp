// Writing a new workbook: what another program finds in it, the exact CSV bytes, refused formats,
// and that a failed save leaves the target as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "core/spreadsheet/spreadsheet.h"
#include "tests/core/spreadsheet/sheet_files.h"

namespace qm {
namespace {

// Counts every entry in the folder, files and subfolders alike, so a test can check that a save
// left no partial or temporary file beside its target; the cast is needed because std::distance
// returns a signed difference.
std::size_t FilesIn(const std::filesystem::path& folder) {
  auto entries = std::filesystem::directory_iterator(folder);
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Builds the shared three-row workbook with names in column 1 and numbers in column 2; the numbers
// have a leading zero, hold '*' and '#', or are all digits, so a writer that stored digit strings
// as numbers would show in the expected cells.
NewWorkbook ThreeEntries() {
  NewWorkbook book;
  book.WriteCell(1, 1, "MÜLLER HANS");
  book.WriteCell(1, 2, "0711123456");
  book.WriteCell(2, 1, "SCHMIDT ANNA");
  book.WriteCell(2, 2, "*31#");
  book.WriteCell(3, 1, "ZENTRALE");
  book.WriteCell(3, 2, "4930123456");
  return book;
}

// The saved file is read back through openpyxl, so the check is what another program finds; the
// test is skipped, not failed, when that library is absent.
TEST(SaveAsXlsx, WritesThreeEntriesAsA1ToB3AllTextFormatted) {
  if (!HasOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is missing (scripts/setup installs it)";
  TempFolder folder;
  std::filesystem::path file = folder.path() / "phonebook.xlsx";
  // SaveAs returns std::nullopt on success and an error value only on failure.
  ASSERT_EQ(ThreeEntries().SaveAs(file), std::nullopt);

  // Strings, not numbers: 0711123456 keeps its zero and 4930123456 is no number cell.
  EXPECT_EQ(CellsSeenByOpenpyxl(file),
            "1\n"
            "A1 s @ 'MÜLLER HANS'\n"
            "B1 s @ '0711123456'\n"
            "A2 s @ 'SCHMIDT ANNA'\n"
            "B2 s @ '*31#'\n"
            "A3 s @ 'ZENTRALE'\n"
            "B3 s @ '4930123456'\n");
}

// The same workbook goes through both writers. A cell with leading and trailing spaces, a
// semicolon, quotes and CRLF, and a row that sets only B5, must come back as exactly the cell map
// the workbook holds.
TEST(SaveAs, WhatIsWrittenReadsBackTheSame) {
  NewWorkbook book = ThreeEntries();
  book.WriteCell(4, 1, " semi;colon \"quoted\"\r\nnext line ");
  book.WriteCell(5, 2, "only B5");
  for (const char* name : {"round.xlsx", "round.csv"}) {
    TempFolder folder;
    ASSERT_EQ(book.SaveAs(folder.path() / name), std::nullopt) << name;
    auto read = ReadActiveSheet(folder.path() / name);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value().Cells(), book.cells().Cells()) << name;
  }
}

// A field is quoted only when it holds ';', '"', CR, LF, or a leading or trailing space, and an
// inner quote is doubled. A comma alone stays bare ("A,B" in row 6). A missing B cell still leaves
// a trailing ';' because the sheet is two columns wide, as in "NO NUMBER;".
TEST(SaveAsCsv, WritesUtf8WithBomSemicolonsCrlfAndQuotesOnlyWhereNeeded) {
  NewWorkbook book;
  book.WriteCell(1, 1, "MÜLLER HANS");
  book.WriteCell(1, 2, "0711");
  book.WriteCell(2, 1, "A;B");
  book.WriteCell(2, 2, "say \"hi\"");
  book.WriteCell(3, 1, "two\r\nlines");
  book.WriteCell(4, 1, " lead");
  book.WriteCell(4, 2, "trail ");
  book.WriteCell(5, 1, "NO NUMBER");
  book.WriteCell(6, 1, "A,B");
  book.WriteCell(6, 2, "single\nLF");
  TempFolder folder;
  std::filesystem::path file = folder.path() / "phonebook.csv";
  ASSERT_EQ(book.SaveAs(file), std::nullopt);
  EXPECT_EQ(FileBytes(file),
            "\xEF\xBB\xBF"
            "M\xC3\x9CLLER HANS;0711\r\n"
            "\"A;B\";\"say \"\"hi\"\"\"\r\n"
            "\"two\r\nlines\";\r\n"
            "\" lead\";\"trail \"\r\n"
            "NO NUMBER;\r\n"
            "A,B;\"single\nLF\"\r\n");
}

// The two files are told apart by their first bytes: the UTF-8 BOM of the CSV and the "PK" that
// opens a zip archive, which an xlsx file is.
TEST(SaveAs, TakesTheFormatFromTheExtensionWithoutRegardToCase) {
  TempFolder folder;
  ASSERT_EQ(ThreeEntries().SaveAs(folder.path() / "BOOK.CSV"), std::nullopt);
  ASSERT_EQ(ThreeEntries().SaveAs(folder.path() / "Book.Xlsx"), std::nullopt);
  EXPECT_TRUE(FileBytes(folder.path() / "BOOK.CSV").starts_with("\xEF\xBB\xBF"));
  EXPECT_TRUE(FileBytes(folder.path() / "Book.Xlsx").starts_with("PK"));
}

// Every refused name, including an existing .xls, must fail with UnsupportedFormat and a message
// naming the file. Afterwards the folder still holds only old.xls, with its bytes untouched.
TEST(SaveAs, RefusesFormatsWithoutWriterAndWritesNothing) {
  TempFolder folder;
  std::ofstream(folder.path() / "old.xls") << "old content";
  for (const char* name : {"old.xls", "new.XLS", "new.ods", "new.txt", "no_extension"}) {
    auto error = ThreeEntries().SaveAs(folder.path() / name);
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_EQ(error->kind, SheetErrorKind::UnsupportedFormat) << name;
    EXPECT_NE(error->message.find(name), std::string::npos) << error->message;
  }
  EXPECT_EQ(FilesIn(folder.path()), 1u);
  EXPECT_EQ(FileBytes(folder.path() / "old.xls"), "old content");
}

// The 10000-byte old file must end up as exactly the five new bytes, with no old content left past
// the new end. Its 0640 mode must survive, and no extra file may remain.
TEST(SaveAs, ReplacesAnExistingFileWholeAndKeepsItsPermissions) {
  TempFolder folder;
  std::filesystem::path file = folder.path() / "phonebook.csv";
  std::ofstream(file) << std::string(10000, 'x');
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  NewWorkbook book;
  book.WriteCell(1, 1, "A");
  ASSERT_EQ(book.SaveAs(file), std::nullopt);
  EXPECT_EQ(FileBytes(file),
            "\xEF\xBB\xBF"
            "A\r\n");
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(FilesIn(folder.path()), 1u);
}

// Covers three failures: the target is a directory, or its parent folder is missing (once per
// format). Each must report CannotWrite with the full path and leave only the directory behind.
TEST(SaveAs, ReportsATargetThatCannotBeWrittenAndLeavesNothingBehind) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "taken.xlsx");
  for (const auto& target : {folder.path() / "taken.xlsx", folder.path() / "no" / "such.csv",
                             folder.path() / "no" / "such.xlsx"}) {
    auto error = ThreeEntries().SaveAs(target);
    ASSERT_TRUE(error.has_value()) << target;
    EXPECT_EQ(error->kind, SheetErrorKind::CannotWrite) << target;
    EXPECT_NE(error->message.find(target.string()), std::string::npos) << error->message;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "taken.xlsx"));
  EXPECT_EQ(FilesIn(folder.path()), 1u);
}

TEST(SaveAsXlsx, AFailedWriteLeavesTheOldFileAsItWas) {
  TempFolder folder;
  std::filesystem::path file = folder.path() / "phonebook.xlsx";
  std::ofstream(file) << "old content";
  NewWorkbook book = ThreeEntries();
  book.WriteCell(4, 1, std::string(40000, 'A'));  // more than a cell of a sheet holds
  // The save must fail, and the old file must keep its bytes with no partial or temporary file
  // left beside it.
  auto error = book.SaveAs(file);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, SheetErrorKind::CannotWrite);
  EXPECT_EQ(FileBytes(file), "old content");
  EXPECT_EQ(FilesIn(folder.path()), 1u);
}

}  // namespace
}  // namespace qm
