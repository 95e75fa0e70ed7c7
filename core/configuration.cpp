#include "core/configuration.h"

#include "core/i18n/languages.h"
#include "core/i18n/user_error.h"
#include "core/phonebook_rules.h"

namespace qm {

void Configuration::Create(const std::filesystem::path& folder, const std::string& name,
                           const OptionsRecord& options) {
  const ConfigurationPaths paths = PathsFor(folder, name);
  Table phonebook(paths.phonebook, kPhonebookTable);
  Table texts(paths.texts, kTextsTable);
  CreatePhonebookTable(phonebook);
  CreateTextsTable(texts);
  qm::WriteOptions(paths.options, options);
}

Configuration::Configuration(const std::filesystem::path& folder, const std::string& name)
    : m_name(name),
      m_paths(PathsFor(folder, name)),
      m_phonebook(m_paths.phonebook, kPhonebookTable),
      m_texts(m_paths.texts, kTextsTable) {
  qm::ReadOptions(m_paths.options);
  m_phonebook.Open();
  m_texts.Open();
  m_phonebook.SetActiveIndex(kNameIndex);
  m_phonebook.SetBeforeInsert([this] {
    if (!MayInsertEntry(m_phonebook.RecordCount())) throw UserError(Messages().MsgMaxEntries);
  });
}

OptionsRecord Configuration::ReadOptions() const {
  return qm::ReadOptions(m_paths.options);
}

void Configuration::WriteOptions(const OptionsRecord& options) const {
  qm::WriteOptions(m_paths.options, options);
}

void AppendPhonebookEntry(Table& phonebook, const std::string& name, const std::string& number) {
  phonebook.Append();
  phonebook.SetFieldText(Configuration::kNameField, name);
  phonebook.SetFieldText(Configuration::kNumberField, number);
  phonebook.Post();
}

TextLines ReadTextRows(Table& texts) {
  TextLines lines;
  texts.First();
  for (std::string& line : lines) {
    if (texts.Eof()) break;
    line = texts.FieldText(Configuration::kTextField);
    texts.Next();
  }
  return lines;
}

void EnsureTextRows(Table& texts) {
  while (texts.RecordCount() < kTextRows) {
    texts.Append();
    texts.Post();
  }
}

void StoreTextRow(Table& texts, int row, const std::string& text) {
  while (texts.RecordCount() < row) {
    texts.Append();
    texts.Post();
  }
  texts.First();
  texts.MoveBy(row - 1);
  texts.Edit();
  texts.SetFieldText(Configuration::kTextField, text);
  texts.Post();
}

}  // namespace qm
