// The options file of a configuration (N.QM).

#include <cstdint>

#include "core/configuration_store.h"
#include "core/i18n/user_error.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    qm::ReadOptions(qm::fuzz::InputFile("FUZZ.QM", data, size));
  } catch (const qm::UserError&) {
  }
  return 0;
}
