// .xls (BIFF, Excel 97 to 2003) through FreeXL. FreeXL does not tell which sheet was active when
// the file was saved, so the first sheet is read.
//
// FreeXL trusts the record lengths of the file and can crash on a damaged one, so it reads in a
// child process that sends the cells back through a pipe: a damaged file then ends the child,
// never the program. The child is confined before FreeXL sees the file, so that a crafted file
// that gets further than a crash still cannot touch the program's data.

#include <fcntl.h>
#include <freexl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/spreadsheet/formats.h"
#include "core/spreadsheet/reader_confinement.h"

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

SheetCells ReadWithFreexl(const std::filesystem::path& file) {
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
  CellCollector cells;
  for (unsigned row = 0; row < rows; ++row) {
    for (unsigned short column = 0; column < columns; ++column) {
      FreeXL_CellValue cell;
      Check(freexl_get_cell_value(workbook.get(), row, column, &cell));
      cells.Set(row + 1, column + 1u, CellText(cell));
    }
  }
  return cells.Take();
}

constexpr const char* kEndedAbnormally = "the .xls reader ended abnormally on this file";

// What the child sends: a status byte, then the cells (row, column, text) or the error message;
// numbers in host order, as both ends are this program.
constexpr char kCells = 'C';
constexpr char kFailure = 'F';

void PutNumber(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutText(std::string& out, std::string_view text) {
  PutNumber(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

std::string Serialized(const std::filesystem::path& file) {
  std::string out;
  try {
    const SheetCells cells = ReadWithFreexl(file);
    out += kCells;
    for (const auto& [position, text] : cells.Cells()) {
      PutNumber(out, position.first);
      PutNumber(out, position.second);
      PutText(out, text);
    }
  } catch (const std::exception& failure) {
    out.assign(1, kFailure);
    PutText(out, failure.what());
  }
  return out;
}

class Reply {
 public:
  explicit Reply(std::string_view bytes) : m_rest(bytes) {}
  bool Done() const { return m_rest.empty(); }
  std::uint32_t Number() {
    std::uint32_t value = 0;
    std::memcpy(&value, Take(sizeof value).data(), sizeof value);
    return value;
  }
  std::string Text() { return std::string(Take(Number())); }

 private:
  std::string_view Take(size_t count) {
    if (count > m_rest.size()) throw UnreadableSheet(kEndedAbnormally);
    const std::string_view taken = m_rest.substr(0, count);
    m_rest.remove_prefix(count);
    return taken;
  }

  std::string_view m_rest;
};

[[noreturn]] void RunChild(int out, const std::filesystem::path& file) {
  // A crash is expected here now and then; it must not leave a core file behind, and the crash
  // handlers the program inherited (a sanitizer's, a crash reporter's) must not take it for a
  // crash of the program: the child just ends by the signal.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(crash, SIG_DFL);
  std::string message;
  if (const std::optional<std::string> failure = ConfineToReading(out)) {
    message.assign(1, kFailure);
    PutText(message, *failure);
  } else {
    message = Serialized(file);
  }
  std::string_view rest = message;
  while (!rest.empty()) {
    const ssize_t written = write(out, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) _exit(1);
    rest.remove_prefix(static_cast<size_t>(written));
  }
  _exit(0);
}

// Everything the child wrote, until it closes the pipe or ends.
std::string ReadAll(int in) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(in, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace

SheetCells ReadXls(const std::filesystem::path& file) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw UnreadableSheet(std::string("cannot start the .xls reader: ") + std::strerror(errno));
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(ends[0]);
    close(ends[1]);
    throw UnreadableSheet(std::string("cannot start the .xls reader: ") + std::strerror(error));
  }
  if (child == 0) {
    close(ends[0]);
    RunChild(ends[1], file);
  }
  close(ends[1]);
  const std::string bytes = ReadAll(ends[0]);
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.empty())
    throw UnreadableSheet(kEndedAbnormally);
  Reply body(std::string_view(bytes).substr(1));
  if (bytes[0] == kFailure) throw UnreadableSheet(body.Text());
  if (bytes[0] != kCells) throw UnreadableSheet(kEndedAbnormally);
  CellCollector cells;
  while (!body.Done()) {
    const std::uint32_t row = body.Number();
    const std::uint32_t column = body.Number();
    cells.Set(row, column, body.Text());
  }
  return cells.Take();
}

}  // namespace qm::sheets
