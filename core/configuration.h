#pragma once

// One configuration of the program folder, open as the program holds it: the options file N.QM,
// the phonebook table N1.DB ordered by name and the texts table N2.DB, both open exclusively for
// as long as the object lives. The names of the tables, their fields and indexes live here and
// nowhere else.

#include <array>
#include <filesystem>
#include <string>

#include "core/configuration_store.h"
#include "core/table_store.h"

namespace qm {

using TextLines = std::array<std::string, kTextRows>;  // line k (1..20) at index k - 1, UTF-8

class Configuration {
 public:
  static constexpr const char* kPhonebookTable = "Telefonbuch";
  static constexpr const char* kPhonebookPrimaryIndex = "TelefonbuchIndex1";
  static constexpr const char* kNameIndex = "Name";
  static constexpr const char* kTextsTable = "Texte";
  static constexpr const char* kTextsPrimaryIndex = "TexteIndex1";
  static constexpr const char* kIdField = "ID";
  static constexpr const char* kNameField = "Name";
  static constexpr const char* kNumberField = "Telefonnummer";
  static constexpr const char* kTextField = "Text";

  // Makes the three files anew, replacing files of that name: an empty phonebook, twenty empty
  // text rows and the options given. Throws UserError with the store's message.
  static void Create(const std::filesystem::path& folder, const std::string& name,
                     const OptionsRecord& options);

  // Opens configuration name of folder. Only the options file makes a configuration: it must be
  // readable before the tables are opened. The phonebook refuses a 201st entry until a form
  // installs its own insert hook. Throws UserError with the store's message.
  Configuration(const std::filesystem::path& folder, const std::string& name);
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  const std::string& Name() const { return m_name; }
  const ConfigurationPaths& Paths() const { return m_paths; }
  Table& Phonebook() { return m_phonebook; }
  Table& Texts() { return m_texts; }

  OptionsRecord ReadOptions() const;
  void WriteOptions(const OptionsRecord& options) const;

 private:
  const std::string m_name;
  const ConfigurationPaths m_paths;
  Table m_phonebook;
  Table m_texts;
};

// Appends one entry to an open phonebook table and posts it; the table's validators and insert
// hook decide as they do for the grid.
void AppendPhonebookEntry(Table& phonebook, const std::string& name, const std::string& number);

// The rows of an open texts table in ID order; a row the table lacks reads as empty.
TextLines ReadTextRows(Table& texts);
// Appends empty rows to an open texts table until it has 20: the program never makes a shorter
// one, but one made elsewhere must still have a row for every line.
void EnsureTextRows(Table& texts);
// Row k (1..20) of an open texts table; missing rows up to k are appended first.
void StoreTextRow(Table& texts, int row, const std::string& text);

}  // namespace qm
