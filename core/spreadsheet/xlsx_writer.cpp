// .xlsx through libxlsxwriter: one sheet whose columns all carry the text format, so cells typed
// later in the spreadsheet application are text as well, and every cell a string.

#include <xlsxwriter.h>

#include "core/spreadsheet/formats.h"

namespace qm::sheets {

std::optional<std::string> WriteXlsx(const SheetCells& cells, const std::filesystem::path& path) {
  if (cells.RowCount() > LXW_ROW_MAX || cells.ColumnCount() > LXW_COL_MAX) {
    return std::string("cells beyond the last row or column of a sheet");
  }
  lxw_workbook* workbook = workbook_new(path.c_str());
  if (workbook == nullptr) return std::string("cannot create the workbook");
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  lxw_format* text = workbook_add_format(workbook);
  constexpr std::uint8_t kTextFormat = 49;  // the built-in number format "@"
  format_set_num_format_index(text, kTextFormat);

  lxw_error error = worksheet_set_column(sheet, 0, LXW_COL_MAX - 1, LXW_DEF_COL_WIDTH, text);
  for (const auto& [position, value] : cells.Cells()) {
    if (error != LXW_NO_ERROR) break;
    error =
        worksheet_write_string(sheet, position.first - 1,
                               static_cast<lxw_col_t>(position.second - 1), value.c_str(), text);
  }
  lxw_error closed = workbook_close(workbook);
  if (error != LXW_NO_ERROR) return std::string(lxw_strerror(error));
  if (closed != LXW_NO_ERROR) return std::string(lxw_strerror(closed));
  return std::nullopt;
}

}  // namespace qm::sheets
