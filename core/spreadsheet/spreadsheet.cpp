/*
 * Holds the pieces shared by the format readers and writers: the cell store with its per-column
 * counts, the limits a reader's cells are held to, whole-file reading, UTF-8 encoding and the text
 * of numbers. ReadActiveSheet and NewWorkbook::SaveAs pick a reader or writer by lower-cased
 * extension. Readers throw, and ReadActiveSheet turns that into a SheetError. SaveAs hands its
 * writer to ReplaceFile, so the old file stays until the new one is complete.
 */
#include "core/spreadsheet/spreadsheet.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>

#include "core/replace_file.h"
#include "core/spreadsheet/formats.h"

namespace qm {
namespace {

// Lower-cases byte by byte, so "Book.XLSX" gives ".xlsx"; a name without extension gives an empty
// string and matches no format.
std::string LowerExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::optional<std::string> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked; the rest goes on the next turn, and a call cut short
    // by a signal is simply repeated.
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::string("cannot write: ") + std::strerror(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

}  // namespace

const std::string& SheetCells::Cell(std::uint32_t row, std::uint32_t column) const {
  // One static empty string stands for every cell not stored, so a lookup never inserts and the
  // reference stays valid.
  static const std::string kEmpty;
  auto cell = m_cells.find({row, column});
  return cell == m_cells.end() ? kEmpty : cell->second;
}

void SheetCells::SetCell(std::uint32_t row, std::uint32_t column, std::string text) {
  // Positions start at 1; a zero row or column is ignored.
  if (row == 0 || column == 0) return;
  if (!text.empty()) {
    const std::pair<std::uint32_t, std::uint32_t> position{row, column};
    // Readers mostly go in row order, where the cell belongs at the end.
    if (m_cells.empty() || m_cells.rbegin()->first < position) {
      m_cells.emplace_hint(m_cells.end(), position, std::move(text));
      ++m_cellsInColumn[column];
    } else if (m_cells.insert_or_assign(position, std::move(text)).second) {
      ++m_cellsInColumn[column];
    }
    return;
  }
  // Empty text removes the cell; the column's count drops and its entry goes with its last cell,
  // so the map holds only columns that have cells.
  if (m_cells.erase({row, column}) == 0) return;
  auto counted = m_cellsInColumn.find(column);
  if (--counted->second == 0) m_cellsInColumn.erase(counted);
}

namespace sheets {

std::string FileBytes(const std::filesystem::path& file) {
  constexpr std::uintmax_t kMaxFileBytes = 256u << 20;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UnreadableSheet(std::strerror(errno));
  std::error_code error;
  // When file_size fails the size check is skipped, and the file is read without the cap.
  if (std::filesystem::file_size(file, error) > kMaxFileBytes && !error)
    throw UnreadableSheet("file too large");
  // In blocks: a character at a time through the stream buffer costs more than the parsing.
  std::string bytes;
  char block[1 << 16];
  // read fails on the last, partial block, but gcount still holds its length, so that block is
  // appended before the loop ends.
  while (in.read(block, sizeof block) || in.gcount() > 0)
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw UnreadableSheet(std::strerror(errno));
  return bytes;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | codePoint >> 6);
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | codePoint >> 12);
    out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | codePoint >> 18);
    out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Every non-empty Set is counted, an overwrite included, and the one that passes a limit throws
// before the cell is stored. Empty text is never counted and goes on to SetCell, which removes the
// cell.
void CellCollector::Set(std::uint32_t row, std::uint32_t column, std::string text) {
  if (!text.empty()) {
    m_textBytes += text.size();
    if (++m_cellsSet > kMaxCells) {
      throw UnreadableSheet("more than " + std::to_string(kMaxCells) +
                            " cells: too large for a phonebook");
    }
    if (m_textBytes > kMaxTextBytes) {
      throw UnreadableSheet("more than " + std::to_string(kMaxTextBytes >> 20) +
                            " MiB of text: too large for a phonebook");
    }
  }
  m_cells.SetCell(row, column, std::move(text));
}

}  // namespace sheets

std::string NumberText(double value) {
  if (value == 0) return "0";  // also for -0
  char text[400];              // room for the digits of the largest double
  // Whole numbers are printed fixed, so 1e20 gives all 21 digits rather than an exponent; others
  // take the shortest form that reads back, so 0.5 gives "0.5". Infinities and NaN take the second
  // form.
  bool whole = std::isfinite(value) && std::trunc(value) == value;
  auto end = whole ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr
                   : std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

SheetResult<SheetCells> ReadActiveSheet(const std::filesystem::path& file) {
  using Reader = SheetCells (*)(const std::filesystem::path&);
  std::string extension = LowerExtension(file);
  Reader reader = extension == ".xlsx"  ? sheets::ReadXlsx
                  : extension == ".xls" ? sheets::ReadXls
                  : extension == ".ods" ? sheets::ReadOds
                  : extension == ".csv" ? sheets::ReadCsv
                                        : nullptr;
  if (reader == nullptr) {
    return SheetError{SheetErrorKind::UnsupportedFormat,
                      "no reader for files of type \"" + extension + "\": " + file.string()};
  }
  try {
    // bad_alloc is caught first: it is a std::exception too and would otherwise be reported with
    // the library's own words.
    return reader(file);
  } catch (const std::bad_alloc&) {
    return SheetError{SheetErrorKind::Unreadable, file.string() + ": out of memory"};
  } catch (const std::exception& failure) {  // UnreadableSheet with the reader's words
    return SheetError{SheetErrorKind::Unreadable, file.string() + ": " + failure.what()};
  }
}

bool HasWriter(const std::filesystem::path& file) {
  const std::string extension = LowerExtension(file);
  return extension == ".xlsx" || extension == ".csv";
}

std::optional<SheetError> NewWorkbook::SaveAs(const std::filesystem::path& file) const {
  std::string extension = LowerExtension(file);
  FillFile fill;
  if (extension == ".xlsx") {
    // The .xlsx writer opens the temporary file by its path and leaves fd unused; the .csv text
    // goes through fd instead.
    fill = [this](int, const std::filesystem::path& temp) {
      return sheets::WriteXlsx(m_cells, temp);
    };
  } else if (extension == ".csv") {
    fill = [this](int fd, const std::filesystem::path&) {
      return WriteAll(fd, sheets::CsvText(m_cells));
    };
  } else {
    return SheetError{SheetErrorKind::UnsupportedFormat,
                      "no writer for files of type \"" + extension + "\": " + file.string()};
  }
  // Any failure of creating, filling, flushing or renaming comes back here as a message, with the
  // old file left in place.
  if (auto failure = ReplaceFile(file, fill)) {
    return SheetError{SheetErrorKind::CannotWrite, file.string() + ": " + *failure};
  }
  return std::nullopt;
}

}  // namespace qm
