// The settings file as the program reads it at start: the record, its language byte and the
// interface name in CP1252.

#include <cstdint>

#include "core/i18n/languages.h"
#include "core/i18n/user_error.h"
#include "core/settings_file.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    if (const auto record =
            qm::ReadSettings(qm::fuzz::InputFile("QM_DISPLAY_128.DAT", data, size))) {
      qm::LanguageFromByte(record->language);
    }
  } catch (const qm::UserError&) {
  }
  return 0;
}
