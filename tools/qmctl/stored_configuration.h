#pragma once

// A configuration of the program folder, open as qmctl needs it: read and let go at once for a
// send, held exclusively through a receive or an exchange.

#include <chrono>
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

  // Opens configuration name of folder, waiting up to waitWhileBusy for a configuration another
  // program holds. A configuration without its options file is missing; Create then makes it as
  // the program's New does (empty phonebook, 20 empty text rows, options off). Throws
  // qm::UserError "NAME: " + MsgTableBusy when it stays held, "NAME: " + MsgInvalidConfiguration
  // when it cannot be opened otherwise, with the cause, or with the store's message when it
  // cannot be made.
  StoredConfiguration(const std::filesystem::path& folder, const std::string& name,
                      WhenMissing whenMissing, qm::Configuration::Access access,
                      std::chrono::milliseconds waitWhileBusy);

  // Whether folder holds configuration name.
  static bool Exists(const std::filesystem::path& folder, const std::string& name);

  // The phonebook table, in name order.
  qm::Table& Phonebook() { return m_configuration->Phonebook(); }

  // What a send of this part takes into the image; writeLanguage as the Spracheinstellung box.
  void BuildImage(Part part, bool writeLanguage, qm::TransferImage& image);
  // Stores what a read of mode brought back, all or nothing. Throws qm::UserError.
  void StoreImage(qm::TransferMode mode, const qm::TransferImage& image);
  // As StoreImage, for a configuration that does not exist yet: made whole or not at all.
  static void CreateFromImage(const std::filesystem::path& folder, const std::string& name,
                              qm::TransferMode mode, const qm::TransferImage& image);

 private:
  const std::string m_name;
  std::unique_ptr<qm::Configuration> m_configuration;
  qm::OptionsRecord m_options;
  // The program's flag for its table validators; qmctl attaches none, so the refill only has to
  // keep the protocol of setting and clearing it.
  bool m_skipValidation = false;
};

}  // namespace qmctl
