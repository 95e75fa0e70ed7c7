// Reading a 200-row phonebook from .xlsx and .xls and writing one as .xlsx through the spreadsheet
// component, each next to the reading or writing library alone doing the same work: libzip +
// pugixml parsing the same XML parts, FreeXL (the library the .xls reader replaced) reading every
// cell, libxlsxwriter writing the same cells (and with the flush to disk and the rename that the
// component's safe replace adds).
// Then the whole import into a configuration's phonebook (read, rules, one transaction) and the
// whole export of its 200 entries, next to the same libraries alone.
//
//   spreadsheet_bench [ROUNDS (default 200)]

#include <fcntl.h>
#include <freexl.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/phonebook_exchange.h"
#include "core/spreadsheet/spreadsheet.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::filesystem::path kFixtures = QM_SPREADSHEET_FIXTURES;
// Every check below expects exactly this many rows or entries, so the fixtures must hold 200 of
// them for any round to pass. FreexlAlone expects twice as many text cells: a name and a number
// per entry.
constexpr int kEntries = 200;

// Median of the rounds, in microseconds; a failed round ends the bench.
double MedianMicros(int rounds, const std::function<bool()>& work) {
  // One time per round, in the order the rounds ran; nth_element below reorders them in place.
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    // A failing round exits the process with status 1 instead of being skipped, so every printed
    // figure comes from rounds that all passed. The check sits inside work, so its cost is part of
    // each timed round.
    if (!work()) {
      std::fprintf(stderr, "spreadsheet_bench: a round failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // nth_element puts the (rounds / 2)-th smallest time at that index without a full sort. For 200
  // rounds that is index 100, the upper of the two middle values; for 5 rounds it is index 2, the
  // true middle. With 0 rounds the vector would be empty, which is why main clamps rounds to at
  // least 1.
  std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
  return times[static_cast<size_t>(rounds / 2)];
}

bool ComponentReads(const std::filesystem::path& file) {
  auto read = qm::ReadActiveSheet(file);
  // A read that succeeds but finds any other row count is a failed round.
  return read.ok() && read.value().RowCount() == kEntries;
}

// The parts the component reads for this file, parsed and nothing more.
bool ZipAndXmlAlone(const std::filesystem::path& file) {
  // The part names are fixed. A workbook that names or places its parts otherwise fails the round
  // at zip_fopen.
  static const char* const kParts[] = {"_rels/.rels", "xl/workbook.xml",
                                       "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                                       "xl/worksheets/sheet1.xml"};
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return false;
  bool ok = true;
  for (const char* name : kParts) {
    zip_stat_t stat;
    zip_file_t* part = zip_fopen(archive, name, 0);
    // zip_stat gives the uncompressed size that sizes the buffer. When either call fails, the part
    // is closed first if it was opened.
    if (part == nullptr || zip_stat(archive, name, 0, &stat) != 0) {
      ok = false;
      if (part != nullptr) zip_fclose(part);
      break;
    }
    std::string bytes(stat.size, '\0');
    // A short read fails the round. The part is closed before its bytes are parsed.
    ok = zip_fread(part, bytes.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
    zip_fclose(part);
    pugi::xml_document doc;
    ok = ok &&
         doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!ok) break;
  }
  // The archive was opened read-only; zip_discard closes it without writing anything back.
  zip_discard(archive);
  return ok;
}

bool FreexlAlone(const std::filesystem::path& file) {
  const void* handle = nullptr;
  int code = freexl_open(file.c_str(), &handle);
  // Worksheet index 0 is selected. A failed open leaves ok false, and every step after it is
  // skipped.
  bool ok = code == FREEXL_OK && freexl_select_active_worksheet(handle, 0) == FREEXL_OK;
  unsigned rows = 0;
  unsigned short columns = 0;
  ok = ok && freexl_worksheet_dimensions(handle, &rows, &columns) == FREEXL_OK;
  size_t texts = 0;
  // Every cell inside the dimensions is fetched, empty ones included. Both loops stop at the first
  // call that fails.
  for (unsigned row = 0; ok && row < rows; ++row) {
    for (unsigned short column = 0; ok && column < columns; ++column) {
      FreeXL_CellValue cell;
      ok = freexl_get_cell_value(handle, row, column, &cell) == FREEXL_OK;
      texts += ok && cell.type == FREEXL_CELL_SST_TEXT;
    }
  }
  // The handle is closed whenever freexl_open set one, whatever failed after.
  if (handle != nullptr) freexl_close(handle);
  return ok && texts == 2 * kEntries;
}

std::string Name(int entry) {
  // "ENTRY " plus the longest int, "-2147483648", plus the terminator needs 18 bytes, so no entry
  // number can be cut off.
  char name[19];
  std::snprintf(name, sizeof name, "ENTRY %d", entry);
  return name;
}

std::string Number(int entry) {
  char number[21];
  // Entry 7 gives "0711000007". It is written as text, so the leading zero stays.
  std::snprintf(number, sizeof number, "0711%06d", entry);
  return number;
}

bool ComponentWrites(const std::filesystem::path& file) {
  qm::NewWorkbook book;
  for (int entry = 1; entry <= kEntries; ++entry) {
    // Rows and columns here start at 1. XlsxwriterAlone passes row entry - 1 and columns 0 and 1
    // for the same entries.
    book.WriteCell(static_cast<std::uint32_t>(entry), 1, Name(entry));
    book.WriteCell(static_cast<std::uint32_t>(entry), 2, Number(entry));
  }
  // The round passes only when SaveAs returns no value.
  return !book.SaveAs(file).has_value();
}

bool XlsxwriterAlone(const std::filesystem::path& file) {
  lxw_workbook* workbook = workbook_new(file.c_str());
  if (workbook == nullptr) return false;
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  lxw_format* text = workbook_add_format(workbook);
  // The name and number cells both use this one format.
  format_set_num_format_index(text, 49);
  for (int entry = 1; entry <= kEntries; ++entry) {
    auto row = static_cast<lxw_row_t>(entry - 1);
    worksheet_write_string(sheet, row, 0, Name(entry).c_str(), text);
    worksheet_write_string(sheet, row, 1, Number(entry).c_str(), text);
  }
  // workbook_close writes the file and frees the workbook. Its status is the only sign of whether
  // the file was written.
  return workbook_close(workbook) == LXW_NO_ERROR;
}

// What a safe replace adds on top: the file is flushed to disk and renamed over the target.
bool XlsxwriterDurable(const std::filesystem::path& file) {
  // The temporary file sits next to the target, so the rename stays inside one directory and
  // replaces the target in a single step.
  std::filesystem::path temp = file.string() + ".tmp";
  if (!XlsxwriterAlone(temp)) return false;
  // A read-only descriptor is enough for fsync to flush the file's data.
  int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  // The rename happens only after a successful flush. On any failure the .tmp file stays behind
  // and the round fails.
  return ok && rename(temp.c_str(), file.c_str()) == 0;
}

void Print(const char* what, double component, const char* alone, double library) {
  // A ratio above 1 means the component took longer than the library alone. For example, 300.0 us
  // against 200.0 us prints ratio 1.50.
  std::printf("%-28s %9.1f us   %-30s %9.1f us   ratio %.2f\n", what, component, alone, library,
              component / library);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 from atoi, which becomes 1.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (rounds < 1) rounds = 1;
  std::filesystem::path xlsx = kFixtures / "rows_200.xlsx";
  std::filesystem::path xls = kFixtures / "rows_200.xls";
  std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("spreadsheet_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(out);

  std::printf("median of %d rounds, %d entries\n", rounds, kEntries);
  // Each library baseline is measured once and printed against two component figures: a read and
  // an import, or a write and an export.
  const double zipAlone = MedianMicros(rounds, [&] { return ZipAndXmlAlone(xlsx); });
  const double freexlAlone = MedianMicros(rounds, [&] { return FreexlAlone(xls); });
  const double writerAlone =
      MedianMicros(rounds, [&] { return XlsxwriterAlone(out / "library.xlsx"); });
  Print("read .xlsx (component)", MedianMicros(rounds, [&] { return ComponentReads(xlsx); }),
        "libzip + pugixml parse alone", zipAlone);
  Print("read .xls (component)", MedianMicros(rounds, [&] { return ComponentReads(xls); }),
        "FreeXL all cells alone", freexlAlone);
  Print("write .xlsx (component)",
        MedianMicros(rounds, [&] { return ComponentWrites(out / "component.xlsx"); }),
        "libxlsxwriter alone", writerAlone);

  // The configuration is created once. Its phonebook receives every import round and is the source
  // of every export round.
  qm::Configuration::Create(out, "BENCH", {});
  qm::Configuration configuration(out, "BENCH");
  const auto imports = [&](const std::filesystem::path& file) {
    const auto result = qm::ImportPhonebook(file, configuration.Phonebook());
    // The import counts as passed only when its result holds an int equal to kEntries.
    return std::holds_alternative<int>(result) && std::get<int>(result) == kEntries;
  };
  Print("import .xlsx into phonebook", MedianMicros(rounds, [&] { return imports(xlsx); }),
        "libzip + pugixml parse alone", zipAlone);
  Print("import .xls into phonebook", MedianMicros(rounds, [&] { return imports(xls); }),
        "FreeXL all cells alone", freexlAlone);
  Print("export phonebook as .xlsx",
        MedianMicros(rounds,
                     [&] {
                       const auto result =
                           qm::ExportPhonebook(configuration.Phonebook(), out / "export.xlsx");
                       return std::holds_alternative<int>(result) &&
                              std::get<int>(result) == kEntries;
                     }),
        "libxlsxwriter alone", writerAlone);
  // This row has no component figure. Its first columns are left blank so the durable time lines
  // up under the library column.
  std::printf("%-28s %9s      %-30s %9.1f us\n", "", "", "libxlsxwriter + fsync + rename",
              MedianMicros(rounds, [&] { return XlsxwriterDurable(out / "durable.xlsx"); }));
  std::filesystem::remove_all(out);
  return 0;
}
