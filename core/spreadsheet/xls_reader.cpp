// .xls (BIFF, Excel 97 to 2003) through FreeXL. FreeXL does not tell which sheet was active when
// the file was saved, so the first sheet is read.

#include <freexl.h>

#include <memory>
#include <string>

#include "core/spreadsheet/formats.h"

namespace qm::sheets {
namespace {

// FreeXL reports errors as codes only; these are its own descriptions of them.
std::string FreexlMessage(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND:
      return "file does not exist or is not accessible for reading";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER:
      return "not an .xls file (no valid CFBF header)";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
      return "corrupt or invalid .xls file (read error)";
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
      return "the CFBF header is broken";
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
      return "invalid File Allocation Table record";
    case FREEXL_BIFF_INVALID_BOF:
      return "invalid BIFF record";
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
      return "invalid shared string table";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "no workbook in the file";
    case FREEXL_INVALID_CHARACTER:
      return "a text is not within its declared character set";
    case FREEXL_UNSUPPORTED_CHARSET:
      return "the file's character set cannot be converted";
    case FREEXL_ILLEGAL_RK_VALUE:
      return "invalid number (RK value)";
    case FREEXL_INVALID_MINI_STREAM:
      return "invalid MiniFAT stream";
    default:
      return "FreeXL error " + std::to_string(code);
  }
}

void Check(int code) {
  if (code != FREEXL_OK) throw UnreadableSheet(FreexlMessage(code));
}

struct CloseWorkbook {
  void operator()(const void* handle) const { freexl_close(handle); }
};

std::string CellText(const FreeXL_CellValue& cell) {
  switch (cell.type) {
    case FREEXL_CELL_INT:
      return std::to_string(cell.value.int_value);
    case FREEXL_CELL_DOUBLE:
      return NumberText(cell.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      return cell.value.text_value != nullptr ? cell.value.text_value : "";
    default:
      return {};
  }
}

}  // namespace

SheetCells ReadXls(const std::filesystem::path& file) {
  const void* opened = nullptr;
  int code = freexl_open(file.c_str(), &opened);
  // Some failures still hand out a handle to be closed.
  std::unique_ptr<const void, CloseWorkbook> workbook(opened);
  Check(code);

  unsigned info = 0;
  Check(freexl_get_info(workbook.get(), FREEXL_BIFF_PASSWORD, &info));
  if (info == FREEXL_BIFF_OBFUSCATED) throw UnreadableSheet("the workbook is password-protected");
  Check(freexl_get_info(workbook.get(), FREEXL_BIFF_SHEET_COUNT, &info));
  if (info == 0) throw UnreadableSheet("the workbook has no sheets");
  Check(freexl_select_active_worksheet(workbook.get(), 0));

  unsigned rows = 0;
  unsigned short columns = 0;
  Check(freexl_worksheet_dimensions(workbook.get(), &rows, &columns));
  SheetCells cells;
  for (unsigned row = 0; row < rows; ++row) {
    for (unsigned short column = 0; column < columns; ++column) {
      FreeXL_CellValue cell;
      Check(freexl_get_cell_value(workbook.get(), row, column, &cell));
      cells.SetCell(row + 1, column + 1u, CellText(cell));
    }
  }
  return cells;
}

}  // namespace qm::sheets
