#include "tools/qmctl/stored_configuration.h"

#include "core/configuration_image.h"
#include "core/i18n/languages.h"
#include "core/i18n/user_error.h"

namespace qmctl {

namespace fs = std::filesystem;

namespace {

// The sentence with the store's own words and the file behind it: a shell has no details box.
std::string WithDetails(const qm::UserError& failure) {
  if (failure.Details().empty()) return failure.what();
  return std::string(failure.what()) + " (" + failure.Details() + ")";
}

}  // namespace

StoredConfiguration::StoredConfiguration(const fs::path& folder, const std::string& name,
                                         WhenMissing whenMissing)
    : m_name(name) {
  std::error_code error;
  if (whenMissing == WhenMissing::Create &&
      !fs::exists(qm::PathsFor(folder, name).options, error)) {
    try {
      qm::Configuration::Create(folder, name, {});
    } catch (const qm::UserError& failure) {
      Fail(WithDetails(failure));
    }
  }
  try {
    m_configuration = std::make_unique<qm::Configuration>(folder, name);
    m_options = m_configuration->ReadOptions();
  } catch (const qm::UserError& failure) {
    Fail(qm::Messages().MsgInvalidConfiguration + " (" + WithDetails(failure) + ")");
  }
}

void StoredConfiguration::BuildImage(Part part, bool writeLanguage, qm::TransferImage& image) {
  try {
    if (part != Part::Texts)
      qm::BuildPhonebookImage(m_configuration->Phonebook(), m_options, writeLanguage, image);
    if (part != Part::Phonebook)
      qm::BuildTextImage(qm::ReadTextRows(m_configuration->Texts()), image);
  } catch (const qm::UserError& failure) {
    Fail(WithDetails(failure));
  }
}

void StoredConfiguration::StoreImage(Part part, const qm::TransferImage& image) {
  try {
    if (part != Part::Texts) {
      qm::Table& phonebook = m_configuration->Phonebook();
      phonebook.EmptyTable();
      m_options = qm::StorePhonebookImage(image, phonebook, m_skipValidation);
      m_configuration->WriteOptions(m_options);
    }
    if (part != Part::Phonebook) {
      const qm::TextLines lines = qm::TextLinesOf(image);
      for (int row = 1; row <= qm::kTextRows; ++row)
        qm::StoreTextRow(m_configuration->Texts(), row, lines[row - 1]);
    }
  } catch (const qm::UserError& failure) {
    Fail(WithDetails(failure));
  }
}

void StoredConfiguration::Fail(const std::string& message) const {
  throw qm::UserError(m_name + ": " + message);
}

}  // namespace qmctl
