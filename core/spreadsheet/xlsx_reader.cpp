// .xlsx (Office Open XML): a zip package whose parts are found through relationships. The
// active sheet is the workbook view's activeTab among the workbook's sheets, whatever its part is
// called.

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "core/spreadsheet/formats.h"
#include "core/spreadsheet/zip_xml.h"

namespace qm::sheets {
namespace {

constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;

struct Relationship {
  std::string type;
  std::string part;
};

// A relationship target is relative to the folder of the part that refers to it, or to the
// package root when it starts with '/'.
std::string ResolveTarget(const std::string& sourcePart, std::string_view target) {
  std::filesystem::path base = std::filesystem::path(sourcePart).parent_path();
  if (target.starts_with('/')) {
    base.clear();
    target.remove_prefix(1);
  }
  return (base / target).lexically_normal().generic_string();
}

// The relationships of a part (of the package itself for ""), by id.
std::map<std::string, Relationship> LoadRelationships(const ZipPackage& package,
                                                      const std::string& part) {
  std::filesystem::path source(part);
  std::string relsPart =
      (source.parent_path() / "_rels" / (source.filename().string() + ".rels")).generic_string();
  std::map<std::string, Relationship> relationships;
  if (!package.Has(relsPart)) return relationships;
  pugi::xml_document doc;
  package.Load(relsPart, doc);
  for (pugi::xml_node node : doc.document_element().children()) {
    if (!IsNamed(node, "Relationship") ||
        std::string_view(node.attribute("TargetMode").value()) == "External") {
      continue;
    }
    relationships[node.attribute("Id").value()] = {
        node.attribute("Type").value(), ResolveTarget(part, node.attribute("Target").value())};
  }
  return relationships;
}

// Relationship types differ between transitional and strict files only in their prefix.
bool HasType(const Relationship& relationship, std::string_view type) {
  std::string_view full = relationship.type;
  return full.size() > type.size() && full.ends_with(type) &&
         full[full.size() - type.size() - 1] == '/';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters that XML cannot carry (a carriage return kept as such, control characters) are
// written as _xHHHH_.
void AppendUnescaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      std::uint32_t code = 0;
      bool hex = true;
      for (size_t k = 2; k < 6 && hex; ++k) {
        int digit = HexDigit(text[i + k]);
        hex = digit >= 0;
        code = code * 16 + static_cast<std::uint32_t>(digit);
      }
      if (hex && (code < 0xD800 || code > 0xDFFF)) {  // a lone surrogate is no character
        AppendUtf8(out, code);
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
}

// The text of a string item (<si> or <is>): its <t>, or the <t> of each rich-text run <r>.
// Phonetic runs (<rPh>) are readings, not part of the text.
std::string ItemText(pugi::xml_node item) {
  std::string text;
  for (pugi::xml_node child : item.children()) {
    if (IsNamed(child, "t")) {
      AppendUnescaped(text, child.text().get());
    } else if (IsNamed(child, "r")) {
      AppendUnescaped(text, Child(child, "t").text().get());
    }
  }
  return text;
}

std::uint32_t ColumnOf(std::string_view& reference) {
  std::uint32_t column = 0;
  while (!reference.empty() && reference.front() >= 'A' && reference.front() <= 'Z') {
    column = column * 26 + static_cast<std::uint32_t>(reference.front() - 'A' + 1);
    if (column > kMaxColumns) return 0;
    reference.remove_prefix(1);
  }
  return column;
}

// "B12" -> row 12, column 2; false for anything else.
bool ParseReference(std::string_view reference, std::uint32_t& row, std::uint32_t& column) {
  column = ColumnOf(reference);
  auto [end, error] = std::from_chars(reference.data(), reference.data() + reference.size(), row);
  return column != 0 && error == std::errc() && end == reference.data() + reference.size() &&
         row >= 1 && row <= kMaxRows;
}

std::string NumberCellText(std::string_view value) {
  double number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::string(value);
  return NumberText(number);
}

std::string CellText(pugi::xml_node cell, const std::vector<std::string>& sharedStrings) {
  std::string_view type = cell.attribute("t").value();
  std::string_view value = Child(cell, "v").text().get();
  if (type == "inlineStr") return ItemText(Child(cell, "is"));
  if (value.empty()) return {};
  if (type == "s") {
    std::size_t index = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
    if (error != std::errc() || end != value.data() + value.size() ||
        index >= sharedStrings.size()) {
      throw UnreadableSheet("shared string " + std::string(value) + " does not exist");
    }
    return sharedStrings[index];
  }
  if (type == "b") return value == "0" ? "FALSE" : "TRUE";
  if (type.empty() || type == "n") return NumberCellText(value);
  std::string text;  // "str" (a formula's text), "e" (an error such as #N/A), "d" (ISO date)
  AppendUnescaped(text, value);
  return text;
}

std::vector<std::string> LoadSharedStrings(const ZipPackage& package, const std::string& part) {
  pugi::xml_document doc;
  package.Load(part, doc);
  std::vector<std::string> strings;
  for (pugi::xml_node item : doc.document_element().children()) {
    if (IsNamed(item, "si")) strings.push_back(ItemText(item));
  }
  return strings;
}

}  // namespace

SheetCells ReadXlsx(const std::filesystem::path& file) {
  ZipPackage package(file);

  std::string workbookPart = "xl/workbook.xml";
  for (const auto& [id, relationship] : LoadRelationships(package, "")) {
    if (HasType(relationship, "officeDocument")) workbookPart = relationship.part;
  }
  pugi::xml_document workbook;
  package.Load(workbookPart, workbook);
  pugi::xml_node root = workbook.document_element();

  std::vector<pugi::xml_node> sheets;
  for (pugi::xml_node sheet : Child(root, "sheets").children()) {
    if (IsNamed(sheet, "sheet")) sheets.push_back(sheet);
  }
  if (sheets.empty()) throw UnreadableSheet("the workbook has no sheets");
  unsigned activeTab =
      Attribute(Child(Child(root, "bookViews"), "workbookView"), "activeTab").as_uint(0);
  pugi::xml_node active = sheets[activeTab < sheets.size() ? activeTab : 0];

  auto relationships = LoadRelationships(package, workbookPart);
  auto sheetRelationship = relationships.find(Attribute(active, "id").value());
  if (sheetRelationship == relationships.end()) {
    throw UnreadableSheet(std::string("sheet \"") + active.attribute("name").value() +
                          "\" has no part");
  }
  std::vector<std::string> sharedStrings;
  for (const auto& [id, relationship] : relationships) {
    if (HasType(relationship, "sharedStrings")) {
      sharedStrings = LoadSharedStrings(package, relationship.part);
    }
  }

  pugi::xml_document sheet;
  package.Load(sheetRelationship->second.part, sheet);
  CellCollector cells;
  std::uint32_t rowNumber = 0;
  for (pugi::xml_node row : Child(sheet.document_element(), "sheetData").children()) {
    if (!IsNamed(row, "row")) continue;
    // Row and cell references may be left out; they then follow the previous ones.
    rowNumber = row.attribute("r").as_uint(rowNumber + 1);
    if (rowNumber == 0 || rowNumber > kMaxRows) throw UnreadableSheet("bad row number");
    std::uint32_t columnNumber = 0;
    for (pugi::xml_node cell : row.children()) {
      if (!IsNamed(cell, "c")) continue;
      pugi::xml_attribute reference = cell.attribute("r");
      std::uint32_t cellRow = rowNumber;
      if (!reference) {
        ++columnNumber;
      } else if (!ParseReference(reference.value(), cellRow, columnNumber)) {
        throw UnreadableSheet(std::string("bad cell reference \"") + reference.value() + "\"");
      }
      cells.Set(cellRow, columnNumber, CellText(cell, sharedStrings));
    }
  }
  return cells.Take();
}

}  // namespace qm::sheets
