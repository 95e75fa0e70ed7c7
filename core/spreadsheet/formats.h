#pragma once

// The readers and writers of each file format behind spreadsheet.h. A reader throws
// UnreadableSheet on any fault; ReadActiveSheet turns it into a SheetError.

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
