/*
 * Wraps a stored qm::Configuration for the command-line tool so that each qm::UserError from the
 * store is rethrown as one sentence that starts with the configuration's name and carries the
 * store's details in parentheses. The constructor may create the configuration first, then opens
 * it and reads its options once. BuildImage uses that copy of the options for the phonebook part,
 * and StoreImage and CreateFromImage pass images on to the store's receive functions.
 */
#include "tools/qmctl/stored_configuration.h"

#include "core/configuration_image.h"
#include "core/i18n/languages.h"
#include "core/i18n/user_error.h"

namespace qmctl {

namespace fs = std::filesystem;

namespace {

// The sentence with the store's own words and the file behind it: a shell has no details box.
std::string WithDetails(const qm::UserError& failure) {
  // With no details the sentence is passed on as it is, with no empty pair of parentheses.
  if (failure.Details().empty()) return failure.what();
  return std::string(failure.what()) + " (" + failure.Details() + ")";
}

[[noreturn]] void Fail(const std::string& name, const std::string& message) {
  throw qm::UserError(name + ": " + message);
}

bool IsBusy(const qm::UserError& failure) {
  // Compares the address of the message member, not its text, so the test does not depend on the
  // message's wording.
  return failure.MessageKey() == &qm::MessageStrings::MsgTableBusy;
}

}  // namespace

StoredConfiguration::StoredConfiguration(const fs::path& folder, const std::string& name,
                                         WhenMissing whenMissing, qm::Configuration::Access access,
                                         std::chrono::milliseconds waitWhileBusy)
    : m_name(name) {
  // Exists looks only for the options file, so a configuration without one is created here even if
  // its other files are present.
  if (whenMissing == WhenMissing::Create && !Exists(folder, name)) {
    try {
      qm::Configuration::Create(folder, name, {});
    } catch (const qm::UserError& failure) {
      Fail(m_name, WithDetails(failure));
    }
  }
  try {
    m_configuration = std::make_unique<qm::Configuration>(folder, name, access, waitWhileBusy);
    // The options are read only here; BuildImage works from this copy.
    m_options = m_configuration->ReadOptions();
  } catch (const qm::UserError& failure) {
    // A busy configuration keeps its own message, so a held one can be told from a broken one;
    // Fail throws, so the next line runs only for other causes.
    if (IsBusy(failure)) Fail(m_name, WithDetails(failure));
    Fail(m_name, qm::Messages().MsgInvalidConfiguration + " (" + WithDetails(failure) + ")");
  }
}

bool StoredConfiguration::Exists(const fs::path& folder, const std::string& name) {
  std::error_code error;
  return fs::exists(qm::PathsFor(folder, name).options, error);
}

void StoredConfiguration::BuildImage(Part part, bool writeLanguage, qm::TransferImage& image) {
  try {
    if (part != Part::Texts)
      qm::BuildPhonebookImage(m_configuration->Phonebook(), m_options, writeLanguage, image);
    // Part::Texts leaves out the phonebook and Part::Phonebook leaves out the texts; any other
    // Part builds both.
    if (part != Part::Phonebook)
      qm::BuildTextImage(qm::ReadTextRows(m_configuration->Texts()), image);
  } catch (const qm::UserError& failure) {
    Fail(m_name, WithDetails(failure));
  }
}

void StoredConfiguration::StoreImage(qm::TransferMode mode, const qm::TransferImage& image) {
  try {
    // m_skipValidation is never changed in this file, so it is always false here.
    qm::StoreReceivedImage(*m_configuration, mode, image, m_skipValidation);
  } catch (const qm::UserError& failure) {
    Fail(m_name, WithDetails(failure));
  }
}

void StoredConfiguration::CreateFromImage(const fs::path& folder, const std::string& name,
                                          qm::TransferMode mode, const qm::TransferImage& image) {
  try {
    qm::CreateFromReceivedImage(folder, name, mode, image);
  } catch (const qm::UserError& failure) {
    Fail(name, WithDetails(failure));
  }
}

}  // namespace qmctl
