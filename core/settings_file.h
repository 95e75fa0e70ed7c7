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

// What decides the program folder, gathered from the process so that the rule can be tried with
// any of them.
struct FolderSources {
  std::string home;                        // QM_DISPLAY_HOME, empty when unset
  std::filesystem::path executableFolder;  // empty when unknown
  std::string xdgDataHome;                 // XDG_DATA_HOME, empty when unset
  std::string userHome;                    // HOME
  // Whether files can be made in a folder; the process's own access by default.
  bool (*writable)(const std::filesystem::path& folder) = nullptr;
};

FolderSources ProcessFolderSources();

// QM_DISPLAY_HOME when set. Else the executable's folder when files can be made in it and it is
// not an installed copy's (a build or portable copy; an install has the desktop entry
// ../share/applications/QM_DISPLAY_128.desktop beside its bin folder). Else the per-user
// folder $XDG_DATA_HOME/QM_DISPLAY_128 (~/.local/share/QM_DISPLAY_128), created here; a folder
// that cannot be created is still returned and the file operations in it report the failure.
std::filesystem::path ChooseProgramFolder(const FolderSources& sources);
// ChooseProgramFolder for this process.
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
