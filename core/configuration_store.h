#pragma once

// A configuration on disk: N.QM (3 option bytes), N1.DB (phonebook table), N2.DB (texts table)
// in the program folder.

#include <filesystem>
#include <string>
#include <vector>

#include "core/replace_file.h"
#include "core/table_store.h"

namespace qm {

constexpr int kTextRows = 20;
constexpr int kTextLength = 20;
constexpr int kNameLength = 18;
constexpr int kNumberLength = 20;
constexpr size_t kMaxConfigurationNameLength = 30;

struct OptionsRecord {
  bool searchHelp = false;        // Suchhilfe
  bool callConfirmation = false;  // Anwahlbestaetigung
  bool scrolling = false;         // scrollen
};

struct ConfigurationPaths {
  std::filesystem::path options;    // N.QM
  std::filesystem::path phonebook;  // N1.DB
  std::filesystem::path texts;      // N2.DB
};

// Blanks trimmed, a trailing ".QM" (any case) removed; empty when nothing is left.
std::string ConfigurationName(const std::string& typed);
ConfigurationPaths PathsFor(const std::filesystem::path& folder, const std::string& name);
// Names of the ".QM" files in the folder, without the extension, sorted.
std::vector<std::string> ListConfigurations(const std::filesystem::path& folder);
// The "Private" work folder next to the program, made when missing; throws UserError when it
// cannot be made.
std::filesystem::path EnsurePrivateFolder(const std::filesystem::path& folder);

// Throws UserError when the file is missing or shorter than 3 bytes.
OptionsRecord ReadOptions(const std::filesystem::path& file);
// Replaces the file whole (by rename). Throws UserError when the file cannot be written.
void WriteOptions(const std::filesystem::path& file, const OptionsRecord& options);
// WriteOptions in two steps, for a change that must also succeed elsewhere first: the new file
// is written and synced beside the old one, then put in place. Both throw UserError.
PendingFile WriteOptionsBeside(const std::filesystem::path& file, const OptionsRecord& options);
void CommitOptions(PendingFile& options, const std::filesystem::path& file);

// Table "Telefonbuch": ID, Name (18), Telefonnummer (20); indexes "TelefonbuchIndex1" (ID) and
// "Name".
void CreatePhonebookTable(Table& table);
// Table "Texte": ID, Text (20), index "TexteIndex1"; created with 20 empty rows.
void CreateTextsTable(Table& table);

}  // namespace qm
