// A phonebook file someone else made, read as the import reads it: the format follows the file's
// extension, which the build gives each target (QM_FUZZ_SHEET_EXTENSION). Nothing may escape the
// reader but a SheetError, and the cells it gives must lie within the extent it reports.

#include <cstdint>
#include <string>

#include "core/spreadsheet/spreadsheet.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto sheet = qm::ReadActiveSheet(
      qm::fuzz::InputFile(std::string("phonebook") + QM_FUZZ_SHEET_EXTENSION, data, size));
  if (!sheet.ok()) return 0;
  const qm::SheetCells& cells = sheet.value();
  for (const auto& [position, text] : cells.Cells()) {
    if (text.empty() || position.first == 0 || position.second == 0 ||
        position.first > cells.RowCount() || position.second > cells.ColumnCount())
      __builtin_trap();
  }
  return 0;
}
