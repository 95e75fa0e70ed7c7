#pragma once

// The XML parts of a zip package (.xlsx, .ods), and matching XML names by their local part:
// writers differ in the namespace prefixes they use ("x:row" and "row" are the same element).

#include <zip.h>

#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace qm::sheets {

// Throws UnreadableSheet when the file is missing or not a zip archive.
class ZipPackage {
 public:
  explicit ZipPackage(const std::filesystem::path& file);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // Part names are compared without regard to case.
  bool Has(const std::string& name) const;
  // Parses the part into doc; throws UnreadableSheet when it is missing, damaged or not XML.
  void Load(const std::string& name, pugi::xml_document& doc) const;

 private:
  zip_t* m_archive = nullptr;
};

std::string_view LocalName(const char* qualifiedName);
bool IsNamed(pugi::xml_node node, std::string_view localName);
pugi::xml_node Child(pugi::xml_node node, std::string_view localName);
pugi::xml_attribute Attribute(pugi::xml_node node, std::string_view localName);

}  // namespace qm::sheets
