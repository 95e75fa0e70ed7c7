#pragma once

// The readers and writers of each file format behind spreadsheet.h. A reader throws
// UnreadableSheet on any fault; ReadActiveSheet turns it into a SheetError.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/spreadsheet/spreadsheet.h"

namespace qm::sheets {

class UnreadableSheet : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cells a reader finds. A small file can stand for far more than memory holds (repeat counts,
// shared strings, runs of bare separators), so a sheet beyond any phonebook is refused while it
// is read, not once it has been built.
class CellCollector {
 public:
  // A phonebook has 200 rows of two cells; other columns and rows below may hold more.
  static constexpr std::uint64_t kMaxCells = 1u << 16;
  static constexpr std::uint64_t kMaxTextBytes = 16u << 20;

  // Throws UnreadableSheet once the non-empty cells set so far pass either limit.
  void Set(std::uint32_t row, std::uint32_t column, std::string text);
  SheetCells Take() { return std::move(m_cells); }

 private:
  SheetCells m_cells;
  std::uint64_t m_cellsSet = 0;
  std::uint64_t m_textBytes = 0;
};

// The whole file, for readers that parse it in memory; throws UnreadableSheet when it cannot be
// read or is far larger than any workbook a phonebook comes from (256 MiB).
std::string FileBytes(const std::filesystem::path& file);

// Appends a code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

SheetCells ReadXlsx(const std::filesystem::path& file);
SheetCells ReadXls(const std::filesystem::path& file);
SheetCells ReadOds(const std::filesystem::path& file);
SheetCells ReadCsv(const std::filesystem::path& file);

// Writes the cells as an .xlsx file at path (a fresh temporary file that the caller renames).
// nullopt when written, otherwise the writing library's message.
std::optional<std::string> WriteXlsx(const SheetCells& cells, const std::filesystem::path& path);

// The bytes of a CSV file: UTF-8 with BOM, ';' between fields, CRLF after every row.
std::string CsvText(const SheetCells& cells);

}  // namespace qm::sheets
