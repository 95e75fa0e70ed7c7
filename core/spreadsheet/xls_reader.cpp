// .xls (BIFF8, Excel 97 to 2003, and BIFF5/7, Excel 5 and 95): the workbook stream of the
// compound file is a list of records; the globals come first (shared strings, code page, which
// tab was selected, where each sheet starts), then each sheet's cell records. Every length in
// them comes from the file, so everything is read through bounds-checked views.

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/spreadsheet/compound_file.h"
#include "core/spreadsheet/formats.h"

namespace qm::sheets {
namespace {

enum RecordId : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kWindow1 = 0x003D,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kBof = 0x0809,
};

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint8_t kWorksheetType = 0;
constexpr std::size_t kMaxRecordPadding = 4;

// A record's bytes, read front to back; reading past the end is damage.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : m_rest(data) {}
  std::size_t Left() const { return m_rest.size(); }
  // For records of a fixed size. Some writers add a byte or so (LibreOffice to BOOLERR); one far
  // longer than its kind hides the records it swallowed.
  void ExpectEnd() const {
    if (m_rest.size() > kMaxRecordPadding) DamagedXls("a cell record is longer than its kind");
  }

  std::string_view Take(std::size_t count) {
    if (count > m_rest.size()) DamagedXls("a record is shorter than its contents");
    const std::string_view taken = m_rest.substr(0, count);
    m_rest.remove_prefix(count);
    return taken;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)[0]); }
  std::uint16_t U16() {
    const std::string_view b = Take(2);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) |
                                      static_cast<std::uint8_t>(b[1]) << 8);
  }
  std::uint32_t U32() {
    const std::uint32_t low = U16();
    return low | static_cast<std::uint32_t>(U16()) << 16;
  }
  double F64() {
    const std::uint64_t low = U32();
    const std::uint64_t bits = low | static_cast<std::uint64_t>(U32()) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  std::string_view m_rest;
};

struct Record {
  std::uint16_t id = 0;
  std::string_view data;
};

class Records {
 public:
  Records(std::string_view stream, std::size_t offset) : m_stream(stream), m_at(offset) {
    if (offset > stream.size()) DamagedXls("a sheet starts beyond the end of the workbook");
  }

  std::optional<Record> Next() {
    if (m_at == m_stream.size()) return std::nullopt;
    Bytes header(m_stream.substr(m_at, 4));
    const std::uint16_t id = header.U16();
    const std::uint16_t length = header.U16();
    if (length > m_stream.size() - m_at - 4)
      DamagedXls("a record runs past the end of the workbook");
    m_at += 4;
    const std::string_view data = m_stream.substr(m_at, length);
    m_at += length;
    return Record{id, data};
  }

  // The record's data and that of the CONTINUE records right after it.
  std::vector<std::string_view> WithContinues(const Record& record) {
    std::vector<std::string_view> segments{record.data};
    for (;;) {
      const std::size_t at = m_at;
      const std::optional<Record> next = Next();
      if (!next || next->id != kContinue) {
        m_at = at;
        return segments;
      }
      segments.push_back(next->data);
    }
  }

 private:
  std::string_view m_stream;
  std::size_t m_at;
};

// UTF-16 as the file holds it; a surrogate without its partner becomes U+FFFD.
std::string Utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else if (unit >= 0xD800 && unit < 0xE000) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

// The data of a record and its CONTINUE records as one run of bytes, except that where the
// characters of a string go on in the next record, that record starts with a byte telling whether
// they go on 8 or 16 bits wide.
class ContinuedBytes {
 public:
  explicit ContinuedBytes(std::vector<std::string_view> segments)
      : m_segments(std::move(segments)) {}

  bool AtEnd() {
    SkipEmpty();
    return m_segments[m_segment].empty();
  }

  std::uint32_t UInt(std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      std::string_view& data = NextData();
      value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[0])) << (8 * i);
      data.remove_prefix(1);
    }
    return value;
  }

  void Skip(std::uint64_t count) {
    while (count > 0) {
      std::string_view& data = NextData();
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, data.size()));
      data.remove_prefix(step);
      count -= step;
    }
  }

  // A string of the BIFF8 layout: character count, flags, the counts of formatting runs and of
  // phonetic data when the flags announce them, the characters, then the runs and phonetic data.
  std::string UnicodeString() {
    const std::uint32_t count = UInt(2);
    const std::uint32_t flags = UInt(1);
    const std::uint32_t runs = flags & 0x08 ? UInt(2) : 0;
    const std::uint32_t phoneticBytes = flags & 0x04 ? UInt(4) : 0;
    std::u16string units;
    units.reserve(count);
    bool wide = flags & 0x01;
    while (units.size() < count) {
      if (m_segments[m_segment].empty()) {
        if (++m_segment == m_segments.size()) DamagedXls("a string runs past its record");
        wide = UInt(1) & 0x01;
      }
      std::string_view& data = m_segments[m_segment];
      const std::size_t available = data.size() / (wide ? 2 : 1);
      if (available == 0) DamagedXls("a character is split between records");
      const std::size_t taken = std::min<std::size_t>(available, count - units.size());
      for (std::size_t i = 0; i < taken; ++i) {
        const auto low = static_cast<std::uint8_t>(data[wide ? 2 * i : i]);
        const auto high = wide ? static_cast<std::uint8_t>(data[2 * i + 1]) : 0;
        units.push_back(static_cast<char16_t>(low | high << 8));
      }
      data.remove_prefix(taken * (wide ? 2 : 1));
    }
    Skip(std::uint64_t{runs} * 4 + phoneticBytes);
    return Utf8(units);
  }

 private:
  // Between fields (not inside characters) a record boundary carries no extra byte.
  void SkipEmpty() {
    while (m_segment + 1 < m_segments.size() && m_segments[m_segment].empty()) ++m_segment;
  }

  // The rest of the segment the next byte comes from.
  std::string_view& NextData() {
    SkipEmpty();
    if (m_segments[m_segment].empty()) DamagedXls("a string runs past its record");
    return m_segments[m_segment];
  }

  std::vector<std::string_view> m_segments;
  std::size_t m_segment = 0;
};

// BIFF5 keeps text 8 bits wide in the workbook's code page.
class CodePage {
 public:
  explicit CodePage(std::uint16_t number) : m_number(number) {}
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage() {
    if (m_converter != kNone) iconv_close(m_converter);
  }

  std::string Utf8(std::string_view bytes) {
    Open();
    std::string out(bytes.size() * 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    iconv(m_converter, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
      if (iconv(m_converter, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1)) break;
      if (errno != EILSEQ && errno != EINVAL) DamagedXls("a text cannot be converted");
      // A byte the code page has no character for.
      ++in;
      --inLeft;
      if (toLeft < 3) DamagedXls("a text cannot be converted");
      std::memcpy(to, "\xEF\xBF\xBD", 3);
      to += 3;
      toLeft -= 3;
    }
    out.resize(out.size() - toLeft);
    return out;
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

  std::string Name() const {
    switch (m_number) {
      case 367:
        return "ASCII";
      case 1200:
      case 32769:  // Excel 2.x's own name for Windows Latin 1
        return "CP1252";
      case 10000:
      case 32768:
        return "MACINTOSH";
      default:
        return "CP" + std::to_string(m_number);
    }
  }

  void Open() {
    if (m_converter != kNone) return;
    m_converter = iconv_open("UTF-8", Name().c_str());
    if (m_converter == kNone) {
      throw UnreadableSheet("the file's character set (code page " + std::to_string(m_number) +
                            ") cannot be converted");
    }
  }

  std::uint16_t m_number;
  iconv_t m_converter = kNone;
};

double RkNumber(std::uint32_t rk) {
  double value;
  if (rk & 0x02) {
    value = static_cast<std::int32_t>(rk) >> 2;
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return rk & 0x01 ? value / 100 : value;
}

std::string ErrorText(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    default:
      return {};
  }
}

struct Sheet {
  std::uint32_t offset = 0;
  std::uint8_t type = 0;
};

class Workbook {
 public:
  explicit Workbook(std::string_view stream) : m_stream(stream) { ReadGlobals(); }

  SheetCells ActiveSheet() {
    const Sheet* chosen = nullptr;
    if (m_activeTab < m_sheets.size() && m_sheets[m_activeTab].type == kWorksheetType) {
      chosen = &m_sheets[m_activeTab];
    }
    for (const Sheet& sheet : m_sheets) {
      if (!chosen && sheet.type == kWorksheetType) chosen = &sheet;
    }
    if (!chosen) throw UnreadableSheet("the workbook has no sheets");
    return ReadSheet(chosen->offset);
  }

 private:
  void ReadGlobals() {
    Records records(m_stream, 0);
    const std::optional<Record> bof = records.Next();
    if (!bof || bof->id != kBof) DamagedXls("the workbook does not begin with its globals");
    const std::uint16_t version = Bytes(bof->data).U16();
    if (version != kBiff8 && version != kBiff5)
      throw UnreadableSheet("an .xls version older than Excel 5, which cannot be read");
    m_biff8 = version == kBiff8;
    while (const std::optional<Record> record = records.Next()) {
      Bytes data(record->data);
      switch (record->id) {
        case kEof:
          return;
        case kFilePass:
          throw UnreadableSheet("the workbook is password-protected");
        case kCodePage:
          m_codePage.emplace(data.U16());
          break;
        case kWindow1:
          data.Take(10);
          m_activeTab = data.U16();
          break;
        case kBoundSheet: {
          Sheet sheet;
          sheet.offset = data.U32();
          data.U8();  // visibility
          sheet.type = data.U8();
          m_sheets.push_back(sheet);
          break;
        }
        case kSst:
          if (m_biff8) ReadSharedStrings(records.WithContinues(*record));
          break;
        default:
          break;
      }
    }
  }

  void ReadSharedStrings(std::vector<std::string_view> segments) {
    ContinuedBytes data(std::move(segments));
    data.UInt(4);  // total references
    const std::uint32_t count = data.UInt(4);
    // A count beyond the strings written is taken for what the record holds.
    while (m_sharedStringEnds.size() < count && !data.AtEnd()) {
      m_sharedStrings += data.UnicodeString();
      m_sharedStringEnds.push_back(m_sharedStrings.size());
    }
  }

  std::string SharedString(std::uint32_t index) const {
    const std::size_t begin = index == 0 ? 0 : m_sharedStringEnds[index - 1];
    return m_sharedStrings.substr(begin, m_sharedStringEnds[index] - begin);
  }

  // A cell's text as the record holds it: BIFF8's string layout, or BIFF5's count and bytes.
  std::string Text(std::vector<std::string_view> segments) {
    if (m_biff8) return ContinuedBytes(std::move(segments)).UnicodeString();
    Bytes data(segments.front());
    const std::uint16_t count = data.U16();
    if (!m_codePage) m_codePage.emplace(1252);
    return m_codePage->Utf8(data.Take(count));
  }

  SheetCells ReadSheet(std::uint32_t offset) {
    Records records(m_stream, offset);
    const std::optional<Record> bof = records.Next();
    if (!bof || bof->id != kBof) DamagedXls("a sheet does not begin where the workbook says");
    CellCollector cells;
    auto set = [&cells](std::uint16_t row, std::uint16_t column, std::string text) {
      cells.Set(row + 1u, column + 1u, std::move(text));
    };
    // A FORMULA whose result is text is followed by a STRING record that holds it.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> awaitingString;
    // Charts embedded in the sheet come as whole substreams of their own, BOF to EOF.
    int depth = 1;
    while (const std::optional<Record> record = records.Next()) {
      if (record->id == kBof) ++depth;
      if (record->id == kEof && --depth == 0) break;
      if (depth > 1) continue;
      Bytes data(record->data);
      switch (record->id) {
        case kLabelSst: {
          const std::uint16_t row = data.U16(), column = data.U16();
          data.U16();
          const std::uint32_t index = data.U32();
          data.ExpectEnd();
          if (index >= m_sharedStringEnds.size())
            DamagedXls("a cell refers to shared string " + std::to_string(index) +
                       ", which does not exist");
          set(row, column, SharedString(index));
          break;
        }
        case kLabel:
        case kRString: {
          const std::uint16_t row = data.U16(), column = data.U16();
          data.U16();
          set(row, column, Text({record->data.substr(6)}));
          break;
        }
        case kNumber: {
          const std::uint16_t row = data.U16(), column = data.U16();
          data.U16();
          const double value = data.F64();
          data.ExpectEnd();
          set(row, column, NumberText(value));
          break;
        }
        case kRk: {
          const std::uint16_t row = data.U16(), column = data.U16();
          data.U16();
          const std::uint32_t rk = data.U32();
          data.ExpectEnd();
          set(row, column, NumberText(RkNumber(rk)));
          break;
        }
        case kMulRk: {
          const std::uint16_t row = data.U16();
          std::uint16_t column = data.U16();
          // Each value is 6 bytes; the last column's number follows them.
          while (data.Left() >= 8) {
            data.U16();
            set(row, column++, NumberText(RkNumber(data.U32())));
          }
          data.U16();
          data.ExpectEnd();
          break;
        }
        case kBoolErr: {
          const std::uint16_t row = data.U16(), column = data.U16();
          data.U16();
          const std::uint8_t value = data.U8();
          const bool error = data.U8();
          data.ExpectEnd();
          set(row, column, error ? ErrorText(value) : value ? "TRUE" : "FALSE");
          break;
        }
        case kFormula: {
          const std::uint16_t row = data.U16(), column = data.U16();
          data.U16();
          const std::string_view result = data.Take(8);
          awaitingString.reset();
          if (static_cast<std::uint8_t>(result[6]) != 0xFF ||
              static_cast<std::uint8_t>(result[7]) != 0xFF) {
            set(row, column, NumberText(Bytes(result).F64()));
          } else if (result[0] == 0) {
            awaitingString.emplace(row, column);
          } else if (result[0] == 1) {
            set(row, column, result[2] ? "TRUE" : "FALSE");
          } else if (result[0] == 2) {
            set(row, column, ErrorText(static_cast<std::uint8_t>(result[2])));
          }
          break;
        }
        case kString:
          if (awaitingString) {
            set(awaitingString->first, awaitingString->second,
                Text(records.WithContinues(*record)));
            awaitingString.reset();
          }
          break;
        default:
          break;
      }
    }
    return cells.Take();
  }

  std::string_view m_stream;
  bool m_biff8 = true;
  std::optional<CodePage> m_codePage;
  std::uint16_t m_activeTab = 0;
  std::vector<Sheet> m_sheets;
  // All shared strings in one: a table of many short strings is cheap to keep.
  std::string m_sharedStrings;
  std::vector<std::size_t> m_sharedStringEnds;
};

}  // namespace

SheetCells ReadXls(const std::filesystem::path& file) {
  // Excel 97 and later name the stream "Workbook", Excel 5 and 95 "Book".
  const std::string stream = ReadCompoundStream(FileBytes(file), {u"Workbook", u"Book"});
  return Workbook(stream).ActiveSheet();
}

}  // namespace qm::sheets
