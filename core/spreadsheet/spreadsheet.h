#pragma once

// Phonebook exchange with spreadsheet files, read and written directly: no spreadsheet
// application is needed. The format follows the file's extension (case-insensitive):
//   read   .xlsx .xls .ods .csv  the workbook's active sheet (.xls: its first sheet)
//   write  .xlsx .csv            one sheet, every cell text-formatted
// Cell text is UTF-8. Numbers read as their text: whole numbers in plain digits (4930123456),
// others in their shortest form that reads back to the same value; booleans as TRUE / FALSE.
// Nothing is thrown: every failure comes back as a SheetError.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qm {

enum class SheetErrorKind : std::uint8_t {
  UnsupportedFormat,  // no reader (open) or no writer (save) for the file's extension
  Unreadable,         // missing, damaged or not a spreadsheet of its kind
  CannotWrite,        // the target could not be written; a file already there is left as it was
};

struct SheetError {
  SheetErrorKind kind;
  std::string message;  // the reading or writing library's own words where it gave any
};

// The cells of one sheet as text, rows and columns counted from 1 as in a spreadsheet
// (row 1 column 2 is B1). Only non-empty cells are held.
class SheetCells {
 public:
  // The cell's text; empty where the sheet has no cell or an empty one.
  const std::string& Cell(std::uint32_t row, std::uint32_t column) const;
  // Empty text clears the cell. Row and column 0 are ignored.
  void SetCell(std::uint32_t row, std::uint32_t column, std::string text);

  // The used extent: the last row and the last column that hold a non-empty cell; 0 when empty.
  std::uint32_t RowCount() const { return m_cells.empty() ? 0 : m_cells.rbegin()->first.first; }
  std::uint32_t ColumnCount() const {
    return m_cellsInColumn.empty() ? 0 : m_cellsInColumn.rbegin()->first;
  }

  // Non-empty cells in row order, then column order: ((row, column), text).
  const std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>& Cells() const {
    return m_cells;
  }

 private:
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> m_cells;
  // How many non-empty cells each column holds, so that clearing a cell finds the new extent
  // without going through the whole sheet.
  std::map<std::uint32_t, std::uint32_t> m_cellsInColumn;
};

template <typename T>
class SheetResult {
 public:
  SheetResult(T value) : m_value(std::move(value)) {}
  SheetResult(SheetError error) : m_value(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(m_value); }
  const T& value() const { return std::get<T>(m_value); }
  T& value() { return std::get<T>(m_value); }
  const SheetError& error() const { return std::get<SheetError>(m_value); }

 private:
  std::variant<T, SheetError> m_value;
};

// Opens the workbook and reads the cells of its active sheet.
SheetResult<SheetCells> ReadActiveSheet(const std::filesystem::path& file);

// A new one-sheet workbook whose cells are all text-formatted, so that a number such as 0711
// keeps its leading zero in the spreadsheet application.
class NewWorkbook {
 public:
  void WriteCell(std::uint32_t row, std::uint32_t column, std::string text) {
    m_cells.SetCell(row, column, std::move(text));
  }
  const SheetCells& cells() const { return m_cells; }

  // Writes the workbook in the format of the file's extension, replacing the file whole: it is
  // written beside the target first and renamed over it, so a failed save never leaves a part
  // of a file. A format without a writer writes nothing. nullopt when saved.
  std::optional<SheetError> SaveAs(const std::filesystem::path& file) const;

 private:
  SheetCells m_cells;
};

// Whether NewWorkbook::SaveAs has a writer for the file's extension.
bool HasWriter(const std::filesystem::path& file);

// The text of a numeric cell.
std::string NumberText(double value);

}  // namespace qm
