#pragma once

// One configuration of the program folder, open as the program holds it: the options file N.QM,
// the phonebook table N1.DB ordered by name and the texts table N2.DB, both open exclusively for
// as long as the object lives. The names of the tables, their fields and indexes live here and
// nowhere else.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/configuration_store.h"
#include "core/table_store.h"

namespace qm {

using TextLines = std::array<std::string, kTextRows>;  // line k (1..20) at index k - 1, UTF-8

struct PhonebookEntry {
  std::string name;    // UTF-8, at most 18 characters
  std::string number;  // at most 20 characters
  bool operator==(const PhonebookEntry&) const = default;
};

// How long an open waits for a configuration another program holds before it reports it busy: a
// send from the shell holds one only while it reads it.
constexpr std::chrono::milliseconds kWaitWhileBusy{5000};

class Configuration {
 public:
  static constexpr const char* kPhonebookTable = "Telefonbuch";
  static constexpr const char* kPhonebookPrimaryIndex = "TelefonbuchIndex1";
  static constexpr const char* kNameIndex = "Name";
  static constexpr const char* kTextsTable = "Texte";
  // The texts file's name on the phonebook's connection.
  static constexpr const char* kTextsSchema = "texte";
  static constexpr const char* kTextsPrimaryIndex = "TexteIndex1";
  static constexpr const char* kIdField = "ID";
  static constexpr const char* kNameField = "Name";
  static constexpr const char* kNumberField = "Telefonnummer";
  static constexpr const char* kTextField = "Text";

  // Makes the three files anew, replacing files of that name: an empty phonebook, twenty empty
  // text rows and the options given. Throws UserError with the store's message.
  static void Create(const std::filesystem::path& folder, const std::string& name,
                     const OptionsRecord& options);

  enum class Access {
    // Both tables held until the object goes, on one connection, so that ReplaceContent changes
    // them together.
    Exclusive,
    // The content read and the files let go at once; every change is refused.
    Reading,
  };

  // Opens configuration name of folder. Only the options file makes a configuration: it must be
  // readable before the tables are opened. A table another program holds is waited for as long
  // as waitWhileBusy, then refused with MsgTableBusy. The phonebook refuses a 201st entry until a
  // form installs its own insert hook. Throws UserError with the store's message.
  Configuration(const std::filesystem::path& folder, const std::string& name,
                Access access = Access::Exclusive,
                std::chrono::milliseconds waitWhileBusy = std::chrono::milliseconds::zero());
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  const std::string& Name() const { return m_name; }
  const ConfigurationPaths& Paths() const { return m_paths; }
  Table& Phonebook() { return m_phonebook; }
  Table& Texts() { return m_texts; }

  OptionsRecord ReadOptions() const;
  void WriteOptions(const OptionsRecord& options) const;

  // Replaces what is given, all or nothing: the phonebook's entries and the twenty texts change
  // in one transaction, and the options file is put in place after it (written beside it before,
  // so that a full disk is found before anything changes). Neither the insert hook nor the
  // validators run: the caller has checked the entries. Throws UserError; then nothing changed.
  void ReplaceContent(const std::optional<std::vector<PhonebookEntry>>& entries,
                      const std::optional<TextLines>& texts,
                      const std::optional<OptionsRecord>& options);

 private:
  // The options of a change whose options file was not yet replaced, kept in the phonebook's file.
  std::optional<OptionsRecord> PendingOptions() const;
  // Puts pending options into the options file (the one written already, when given) and drops
  // the note.
  void SettlePendingOptions(std::optional<PendingFile> written);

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
