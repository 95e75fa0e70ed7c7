// demo-configuration FOLDER: writes the configuration DEMO (a few phonebook entries, texts and
// options) and a settings file that reads from IP_DEMO1 into FOLDER, through the program's own
// store, so the demo starts on files exactly as the program makes them.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "core/configuration.h"
#include "core/settings_file.h"

namespace {

constexpr const char* kName = "DEMO";
// The interface the demo's device servers are found under: "IP_" + the name ds-sim gives.
constexpr const char* kReadInterface = "IP_DEMO1";
constexpr std::uint8_t kEnglish = 1;

constexpr std::pair<const char*, const char*> kEntries[] = {
    {"BAKERY MUELLER", "0301234567"},
    {"DOCTOR WEBER", "03098765430"},
    {"EMERGENCY", "112"},
    {"HOTEL AM SEE", "004981511234"},
    {"OFFICE FRONT DESK", "200"},
    {"SERVICE HOTLINE", "08001234567"},
    {"TAXI CENTRE", "030202020"},
};

// Line k (1..20) of the five four-line texts; the others stay empty.
constexpr std::pair<int, const char*> kTexts[] = {
    {1, "WELCOME"},       {2, "PLEASE CHOOSE"}, {3, "AN ENTRY"},     {5, "OUT OF OFFICE"},
    {6, "BACK AT 14:00"}, {9, "DEMO CONFIG"},   {10, "NO HARDWARE"}, {11, "NEEDED"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: demo-configuration FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  try {
    qm::Configuration::Create(folder, kName,
                              {.searchHelp = true, .callConfirmation = false, .scrolling = true});
    qm::Configuration configuration(folder, kName);
    for (const auto& [name, number] : kEntries)
      qm::AppendPhonebookEntry(configuration.Phonebook(), name, number);
    for (const auto& [row, text] : kTexts) qm::StoreTextRow(configuration.Texts(), row, text);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo-configuration: %s\n", error.what());
    return 1;
  }
  const std::filesystem::path settings = folder / qm::SettingsFilePath().filename();
  if (!qm::WriteSettings(settings, {.language = kEnglish, .interfaceName = kReadInterface})) {
    std::fprintf(stderr, "demo-configuration: cannot write %s\n", settings.c_str());
    return 1;
  }
  return 0;
}
