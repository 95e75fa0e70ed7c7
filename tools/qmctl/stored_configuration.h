#pragma once

// A configuration of the program folder, open as the program holds it: both tables exclusively,
// the phonebook by name, for as long as this object lives.

#include <filesystem>
#include <memory>
#include <string>

#include "core/configuration.h"
#include "core/transfer_image.h"
#include "tools/qmctl/command_line.h"

namespace qmctl {

class StoredConfiguration {
 public:
  enum class WhenMissing { Fail, Create };

  // Opens configuration name of folder. A configuration without its options file is missing;
  // Create then makes it as the program's New does (empty phonebook, 20 empty text rows, options
  // off). Throws qm::UserError "NAME: " + MsgInvalidConfiguration, with the cause, when it cannot
  // be opened, or with the store's message when it cannot be made.
  StoredConfiguration(const std::filesystem::path& folder, const std::string& name,
                      WhenMissing whenMissing);

  // The phonebook table, in name order.
  qm::Table& Phonebook() { return m_configuration->Phonebook(); }

  // What a send of this part takes into the image; writeLanguage as the Spracheinstellung box.
  void BuildImage(Part part, bool writeLanguage, qm::TransferImage& image);
  // What the program stores after a receive of this part: the phonebook emptied and refilled as
  // the QM holds it, the options file; the twenty text rows. Throws qm::UserError.
  void StoreImage(Part part, const qm::TransferImage& image);

 private:
  [[noreturn]] void Fail(const std::string& message) const;

  const std::string m_name;
  std::unique_ptr<qm::Configuration> m_configuration;
  qm::OptionsRecord m_options;
  // The program's flag for its table validators; qmctl attaches none, so the refill only has to
  // keep the protocol of setting and clearing it.
  bool m_skipValidation = false;
};

}  // namespace qmctl
