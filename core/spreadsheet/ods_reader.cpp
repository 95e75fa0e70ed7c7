// .ods (OpenDocument spreadsheet): the tables are in content.xml, and settings.xml names the one
// that was active when the file was saved. Runs of equal rows and cells are stored once with a
// repeat count.

#include <charconv>
#include <cstdint>
#include <string>

#include "core/spreadsheet/formats.h"
#include "core/spreadsheet/zip_xml.h"

namespace qm::sheets {
namespace {

// The text of a paragraph. Literal white space collapses to one blank and is dropped at the
// paragraph's ends; blanks, tabs and line breaks meant as such are elements of their own.
class ParagraphText {
 public:
  void Literal(std::string_view text) {
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        m_pendingBlank = !m_text.empty();
      } else {
        Put(std::string_view(&c, 1));
      }
    }
  }
  void Put(std::string_view text) { Put(text.size(), text); }
  // A count of blanks in one element: the count is the file's, the text must not take it on
  // trust.
  void PutBlanks(std::uint64_t count) { Put(count, {}); }
  void Element(pugi::xml_node node) {
    for (pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        Literal(child.value());
      } else if (IsNamed(child, "s")) {
        PutBlanks(Attribute(child, "c").as_ullong(1));
      } else if (IsNamed(child, "tab")) {
        Put("\t");
      } else if (IsNamed(child, "line-break")) {
        Put("\n");
      } else if (!IsNamed(child, "annotation") && !IsNamed(child, "note")) {
        Element(child);  // span, a, and other inline markup around text
      }
    }
  }
  std::string Take() { return std::move(m_text); }

 private:
  // Appends text, or count blanks when text is empty.
  void Put(std::uint64_t count, std::string_view text) {
    const std::uint64_t pending = m_pendingBlank ? 1 : 0;
    if (count > CellCollector::kMaxTextBytes ||
        m_text.size() + pending + count > CellCollector::kMaxTextBytes) {
      throw UnreadableSheet("a cell's text is too large for a phonebook");
    }
    if (m_pendingBlank) m_text += ' ';
    m_pendingBlank = false;
    if (text.empty()) {
      m_text.append(static_cast<std::size_t>(count), ' ');
    } else {
      m_text += text;
    }
  }

  std::string m_text;
  bool m_pendingBlank = false;
};

std::string CellText(pugi::xml_node cell) {
  std::string_view type = Attribute(cell, "value-type").value();
  if (type == "float" || type == "percentage" || type == "currency") {
    std::string_view value = Attribute(cell, "value").value();
    double number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error == std::errc() && end == value.data() + value.size()) return NumberText(number);
    return std::string(value);
  }
  if (type == "boolean") {
    return std::string_view(Attribute(cell, "boolean-value").value()) == "true" ? "TRUE" : "FALSE";
  }
  if (type == "date") return Attribute(cell, "date-value").value();
  if (type == "time") return Attribute(cell, "time-value").value();
  if (pugi::xml_attribute value = Attribute(cell, "string-value")) return value.value();

  std::string text;
  bool first = true;
  for (pugi::xml_node paragraph : cell.children()) {
    if (!IsNamed(paragraph, "p")) continue;
    ParagraphText line;
    line.Element(paragraph);
    const std::string lineText = line.Take();
    if (text.size() + lineText.size() >= CellCollector::kMaxTextBytes)
      throw UnreadableSheet("a cell's text is too large for a phonebook");
    if (!first) text += '\n';
    text += lineText;
    first = false;
  }
  return text;
}

class TableReader {
 public:
  explicit TableReader(CellCollector& cells) : m_cells(cells) {}

  // Rows may sit inside header-row, row-group and rows elements.
  void Rows(pugi::xml_node container) {
    for (pugi::xml_node child : container.children()) {
      if (IsNamed(child, "table-row")) {
        Row(child);
      } else if (IsNamed(child, "table-header-rows") || IsNamed(child, "table-row-group") ||
                 IsNamed(child, "table-rows")) {
        Rows(child);
      }
    }
  }

 private:
  void Row(pugi::xml_node row) {
    std::uint64_t rowRepeat = Attribute(row, "number-rows-repeated").as_ullong(1);
    std::uint64_t column = 1;
    for (pugi::xml_node cell : row.children()) {
      if (!IsNamed(cell, "table-cell") && !IsNamed(cell, "covered-table-cell")) continue;
      std::uint64_t columnRepeat = Attribute(cell, "number-columns-repeated").as_ullong(1);
      std::string text = CellText(cell);
      if (!text.empty()) {
        // Checked before the cells are spread, so that a huge count costs no time.
        constexpr std::uint64_t kMaxCells = CellCollector::kMaxCells;
        m_stored += rowRepeat * columnRepeat;
        if (rowRepeat > kMaxCells || columnRepeat > kMaxCells || m_stored > kMaxCells ||
            m_row + rowRepeat > UINT32_MAX || column + columnRepeat > UINT32_MAX) {
          throw UnreadableSheet("too many cells");
        }
        for (std::uint64_t r = 0; r < rowRepeat; ++r) {
          for (std::uint64_t c = 0; c < columnRepeat; ++c) {
            m_cells.Set(static_cast<std::uint32_t>(m_row + r),
                        static_cast<std::uint32_t>(column + c), text);
          }
        }
      }
      column += columnRepeat;
    }
    m_row += rowRepeat;
  }

  CellCollector& m_cells;
  std::uint64_t m_row = 1;
  std::uint64_t m_stored = 0;
};

std::string ActiveTableName(const ZipPackage& package) {
  if (!package.Has("settings.xml")) return {};
  pugi::xml_document settings;
  package.Load("settings.xml", settings);
  pugi::xml_node item = settings.find_node([](pugi::xml_node node) {
    return IsNamed(node, "config-item") &&
           std::string_view(Attribute(node, "name").value()) == "ActiveTable";
  });
  return item.text().get();
}

}  // namespace

SheetCells ReadOds(const std::filesystem::path& file) {
  ZipPackage package(file);
  pugi::xml_document content;
  package.Load("content.xml", content);
  pugi::xml_node spreadsheet = Child(Child(content.document_element(), "body"), "spreadsheet");

  std::string activeName = ActiveTableName(package);
  pugi::xml_node table;
  for (pugi::xml_node candidate : spreadsheet.children()) {
    if (!IsNamed(candidate, "table")) continue;
    if (!table) table = candidate;
    if (!activeName.empty() && activeName == Attribute(candidate, "name").value()) {
      table = candidate;
      break;
    }
  }
  if (!table) throw UnreadableSheet("the document has no tables");

  CellCollector cells;
  TableReader(cells).Rows(table);
  return cells.Take();
}

}  // namespace qm::sheets
