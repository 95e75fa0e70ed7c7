/*
 * Reads XML parts out of a zip archive with libzip and parses them with pugixml, and matches
 * element and attribute names by the part after any namespace prefix. ZipPackage opens the archive
 * read-only when constructed and discards it when destroyed. Load finds a part without regard to
 * case, checks its recorded size against a cap, reads the whole part into a buffer from pugixml's
 * own allocator and parses it in place. Every failure surfaces as UnreadableSheet, carrying the
 * part name and the text from libzip or pugixml.
 */
#include "core/spreadsheet/zip_xml.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/spreadsheet/formats.h"

namespace qm::sheets {
namespace {

// A part larger than this is taken for a damaged or hostile archive rather than a phonebook.
constexpr zip_uint64_t kMaxPartBytes = 256u << 20;

}  // namespace

ZipPackage::ZipPackage(const std::filesystem::path& file) {
  int code = 0;
  // On failure libzip leaves its error code in code, which is turned into text through a
  // zip_error_t.
  m_archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
  if (m_archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw UnreadableSheet(message);
  }
}

ZipPackage::~ZipPackage() {
  // Discarding closes the archive without writing anything back; it was opened read-only.
  zip_discard(m_archive);
}

bool ZipPackage::Has(const std::string& name) const {
  return zip_name_locate(m_archive, name.c_str(), ZIP_FL_NOCASE) >= 0;
}

void ZipPackage::Load(const std::string& name, pugi::xml_document& doc) const {
  zip_int64_t index = zip_name_locate(m_archive, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) throw UnreadableSheet("part " + name + " is missing");
  zip_stat_t stat;
  if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0) {
    throw UnreadableSheet(name + ": " + zip_strerror(m_archive));
  }
  // The cap is 256 MiB, checked against the size the archive records before any memory is taken.
  if (stat.size > kMaxPartBytes) throw UnreadableSheet(name + ": part too large");

  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> part(
      zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), 0), &zip_fclose);
  if (!part) throw UnreadableSheet(name + ": " + zip_strerror(m_archive));
  // pugixml takes over the buffer and frees it with the document.
  auto size = static_cast<size_t>(stat.size);
  // At least one byte is asked for, so an empty part still has a buffer to hand to the document.
  void* buffer = pugi::get_memory_allocation_function()(size == 0 ? 1 : size);
  if (buffer == nullptr) throw std::bad_alloc();
  zip_uint64_t done = 0;
  // zip_fread may return fewer bytes than asked, hence the loop; a return of 0 before stat.size
  // bytes means the entry ended early.
  while (done < stat.size) {
    zip_int64_t read = zip_fread(part.get(), static_cast<char*>(buffer) + done, stat.size - done);
    if (read <= 0) {
      std::string message = name + ": " + (read < 0 ? zip_file_strerror(part.get()) : "truncated");
      // The buffer does not belong to the document yet, so it is freed here with the deallocator
      // that matches the allocator used above.
      pugi::get_memory_deallocation_function()(buffer);
      throw UnreadableSheet(message);
    }
    done += static_cast<zip_uint64_t>(read);
  }
  pugi::xml_parse_result parsed =
      doc.load_buffer_inplace_own(buffer, size, pugi::parse_default | pugi::parse_ws_pcdata);
  if (!parsed) {
    throw UnreadableSheet(name + ": " + parsed.description() + " at byte " +
                          std::to_string(parsed.offset));
  }
}

// Only the first colon splits: "x:row" gives "row", and a name without a colon comes back whole.
std::string_view LocalName(const char* qualifiedName) {
  std::string_view name(qualifiedName);
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsNamed(pugi::xml_node node, std::string_view localName) {
  return node.type() == pugi::node_element && LocalName(node.name()) == localName;
}

// Returns the first matching child element, or pugixml's null node, which tests false, when none
// matches.
pugi::xml_node Child(pugi::xml_node node, std::string_view localName) {
  for (pugi::xml_node child : node.children()) {
    if (IsNamed(child, localName)) return child;
  }
  return {};
}

// Attributes match by local name as well, so "r:id" matches "id"; the first match wins.
pugi::xml_attribute Attribute(pugi::xml_node node, std::string_view localName) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    if (LocalName(attribute.name()) == localName) return attribute;
  }
  return {};
}

}  // namespace qm::sheets
