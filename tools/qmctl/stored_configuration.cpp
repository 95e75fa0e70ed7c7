#include "stored_configuration.h"

#include "configuration_image.h"
#include "languages.h"
#include "phonebook_rules.h"
#include "user_error.h"

namespace qmctl {

namespace fs = std::filesystem;

StoredConfiguration::StoredConfiguration(const fs::path& folder, const std::string& name,
                                         WhenMissing whenMissing)
    : m_name(name),
      m_paths(qm::PathsFor(folder, name)),
      m_phonebook(m_paths.phonebook, "Telefonbuch"),
      m_texts(m_paths.texts, "Texte") {
  std::error_code error;
  if (whenMissing == WhenMissing::Create && !fs::exists(m_paths.options, error)) {
    try {
      qm::CreatePhonebookTable(m_phonebook);
      qm::CreateTextsTable(m_texts);
      qm::WriteOptions(m_paths.options, {});
    } catch (const qm::UserError& failure) {
      Fail(failure.what());
    }
  }
  try {
    m_options = qm::ReadOptions(m_paths.options);
    m_phonebook.Open();
    m_phonebook.SetActiveIndex("Name");
    m_texts.Open();
  } catch (const qm::UserError& failure) {
    Fail(qm::Messages().MsgInvalidConfiguration + " (" + failure.what() + ")");
  }
  // The program's table refuses the 201st entry, also while a receive refills it.
  m_phonebook.SetBeforeInsert([this] {
    if (!qm::MayInsertEntry(m_phonebook.RecordCount()))
      throw qm::UserError(qm::Messages().MsgMaxEntries);
  });
}

void StoredConfiguration::BuildImage(Part part, bool writeLanguage, qm::TransferImage& image) {
  try {
    if (part != Part::Texts) qm::BuildPhonebookImage(m_phonebook, m_options, writeLanguage, image);
    if (part != Part::Phonebook) qm::BuildTextImage(qm::ReadTextRows(m_texts), image);
  } catch (const qm::UserError& failure) {
    Fail(failure.what());
  }
}

void StoredConfiguration::StoreImage(Part part, const qm::TransferImage& image) {
  try {
    if (part != Part::Texts) {
      m_phonebook.EmptyTable();
      m_options = qm::StorePhonebookImage(image, m_phonebook, m_skipValidation);
      qm::WriteOptions(m_paths.options, m_options);
    }
    if (part != Part::Phonebook) {
      const qm::TextLines lines = qm::TextLinesOf(image);
      for (int row = 1; row <= qm::kTextRows; ++row) qm::StoreTextRow(m_texts, row, lines[row - 1]);
    }
  } catch (const qm::UserError& failure) {
    Fail(failure.what());
  }
}

void StoredConfiguration::Fail(const std::string& message) const {
  throw qm::UserError(m_name + ": " + message);
}

}  // namespace qmctl
