// .csv both ways. Reading takes what spreadsheet applications write: UTF-8 with or without BOM, or
// Windows-1252 when the bytes are not UTF-8; ';' or ',' between fields, whichever the first line
// uses; quoting as in RFC 4180; CRLF or LF. Writing is UTF-8 with BOM, ';' and CRLF, as Excel
// reads it without asking.

#include <csv.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/i18n/cp1252.h"
#include "core/spreadsheet/formats.h"

namespace qm::sheets {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte < 0x80           ? 1
                    : (byte >> 5) == 0x6  ? 2
                    : (byte >> 4) == 0xE  ? 3
                    : (byte >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? byte : byte & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// ';' when the first line has one outside quotes, ',' otherwise.
char DetectSeparator(std::string_view text) {
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '\r' || c == '\n')) {
      break;
    } else if (!quoted && c == ';') {
      return ';';
    }
  }
  return ',';
}

// libcsv reports every CR and every LF as a row end (so that empty lines count as rows); the LF
// of a CRLF is folded into the row the CR ended.
struct CsvRows {
  CellCollector cells;
  std::uint32_t row = 1;
  std::uint32_t column = 0;
  bool fieldSinceEnd = false;
  bool endedByCr = false;

  static void Field(void* text, size_t length, void* self) {
    auto& rows = *static_cast<CsvRows*>(self);
    rows.fieldSinceEnd = true;
    rows.cells.Set(rows.row, ++rows.column, std::string(static_cast<char*>(text), length));
  }
  static void End(int terminator, void* self) {
    auto& rows = *static_cast<CsvRows*>(self);
    bool crlf = terminator == '\n' && rows.endedByCr && !rows.fieldSinceEnd;
    rows.endedByCr = terminator == '\r';
    rows.fieldSinceEnd = false;
    if (crlf) return;
    ++rows.row;
    rows.column = 0;
  }
};

// Blanks are part of a field, as in the spreadsheet applications.
int NoBlanks(unsigned char) {
  return 0;
}

void AppendField(std::string& out, std::string_view text) {
  bool quote = text.find_first_of(";\"\r\n") != std::string_view::npos ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

SheetCells ReadCsv(const std::filesystem::path& file) {
  std::string text = FileBytes(file);
  if (std::string_view(text).starts_with(kBom)) text.erase(0, kBom.size());
  if (!IsUtf8(text)) text = Cp1252ToUtf8(text);

  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) {
    throw std::bad_alloc();
  }
  std::unique_ptr<csv_parser, decltype(&csv_free)> owner(&parser, &csv_free);
  csv_set_delim(&parser, static_cast<unsigned char>(DetectSeparator(text)));
  csv_set_space_func(&parser, NoBlanks);

  CsvRows rows;
  size_t parsed = csv_parse(&parser, text.data(), text.size(), CsvRows::Field, CsvRows::End, &rows);
  bool complete =
      parsed == text.size() && csv_fini(&parser, CsvRows::Field, CsvRows::End, &rows) == 0;
  if (!complete) {
    if (csv_error(&parser) == CSV_ENOMEM) throw std::bad_alloc();
    auto line =
        1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(parsed), '\n');
    throw UnreadableSheet("misplaced quote in line " + std::to_string(line));
  }
  return rows.cells.Take();
}

std::string CsvText(const SheetCells& cells) {
  std::string text(kBom);
  for (std::uint32_t row = 1; row <= cells.RowCount(); ++row) {
    for (std::uint32_t column = 1; column <= cells.ColumnCount(); ++column) {
      if (column > 1) text += ';';
      AppendField(text, cells.Cell(row, column));
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace qm::sheets
