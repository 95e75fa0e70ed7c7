#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qm {

constexpr size_t kSettingsRecordSize = 257;
constexpr size_t kMaxInterfaceNameBytes = 255;

// Byte 0 the language, byte 1 the length of the interface name, bytes 2.. its CP1252 characters.
struct SettingsRecord {
  uint8_t language = 0;
  std::string interfaceName;  // UTF-8
};

// The folder of the executable, or QM_DISPLAY_HOME when set.
std::filesystem::path ProgramFolder();
// QM_DISPLAY_128.DAT in the program folder.
std::filesystem::path SettingsFilePath();

// nullopt when the file is missing or cannot be opened; a file shorter than one record throws
// UserError (MsgFileTooShort), an input/output error the operator is told about.
std::optional<SettingsRecord> ReadSettings(const std::filesystem::path& file);
// Cuts the name to 255 bytes; false (and nothing reported) when the file cannot be written.
bool WriteSettings(const std::filesystem::path& file, const SettingsRecord& record);

// The text with blanks appended until it is at least n characters long; never cut.
std::string PadRight(std::string text, size_t n);

}  // namespace qm
