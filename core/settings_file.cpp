#include "core/settings_file.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "core/i18n/cp1252.h"
#include "core/i18n/user_error.h"

namespace qm {
namespace {

constexpr char kSettingsFileName[] = "QM_DISPLAY_128.DAT";
constexpr char kUserFolderName[] = "QM_DISPLAY_128";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool ProcessMayWrite(const std::filesystem::path& folder) {
  return ::access(folder.c_str(), W_OK) == 0;
}

bool IsInstalledCopy(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::exists(folder / "../share/applications/QM_DISPLAY_128.desktop", error);
}

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// At most maxChars characters in Windows-1252; a character the code page lacks becomes '?', as
// the ANSI conversion of Windows does it.
std::string ToCp1252Cut(std::string_view utf8, size_t maxChars) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size() && out.size() < maxChars) {
    size_t end = pos + 1;
    while (end < utf8.size() && IsContinuationByte(utf8[end])) ++end;
    const auto encoded = Utf8ToCp1252(utf8.substr(pos, end - pos));
    out += encoded ? *encoded : std::string("?");
    pos = end;
  }
  return out;
}

}  // namespace

FolderSources ProcessFolderSources() {
  FolderSources sources;
  sources.home = Environment("QM_DISPLAY_HOME");
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) sources.executableFolder = executable.parent_path();
  sources.xdgDataHome = Environment("XDG_DATA_HOME");
  sources.userHome = Environment("HOME");
  return sources;
}

std::filesystem::path ChooseProgramFolder(const FolderSources& sources) {
  if (!sources.home.empty()) return sources.home;
  const auto writable = sources.writable ? sources.writable : ProcessMayWrite;
  const auto& own = sources.executableFolder;
  // An installed program shares its folder with every other program of the system, and root
  // may write there: its files go to the user's folder even then.
  if (!own.empty() && writable(own) && !IsInstalledCopy(own)) return own;
  // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
  const std::filesystem::path data = std::filesystem::path(sources.xdgDataHome).is_absolute()
                                         ? std::filesystem::path(sources.xdgDataHome)
                                         : std::filesystem::path(sources.userHome) / ".local/share";
  const auto folder = data / kUserFolderName;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::filesystem::path ProgramFolder() {
  return ChooseProgramFolder(ProcessFolderSources());
}

std::filesystem::path SettingsFilePath() {
  return ProgramFolder() / kSettingsFileName;
}

std::optional<SettingsRecord> ReadSettings(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::array<char, kSettingsRecordSize> bytes{};
  in.read(bytes.data(), bytes.size());
  if (static_cast<size_t>(in.gcount()) < bytes.size())
    throw UserError(&MessageStrings::MsgFileTooShort, "Read beyond end of file: " + file.string());
  SettingsRecord record;
  record.language = static_cast<uint8_t>(bytes[0]);
  const auto length = static_cast<unsigned char>(bytes[1]);
  record.interfaceName = Cp1252ToUtf8(std::string_view(bytes.data() + 2, length));
  return record;
}

bool WriteSettings(const std::filesystem::path& file, const SettingsRecord& record) {
  const std::string name = ToCp1252Cut(record.interfaceName, kMaxInterfaceNameBytes);
  std::array<char, kSettingsRecordSize> bytes{};
  bytes[0] = static_cast<char>(record.language);
  bytes[1] = static_cast<char>(name.size());
  name.copy(bytes.data() + 2, name.size());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), bytes.size());
  out.close();
  return !out.fail();
}

std::string PadRight(std::string text, size_t n) {
  // Characters, not bytes: an umlaut counts once, as it does in the QM's code page.
  size_t length = 0;
  for (const char c : text) {
    if (!IsContinuationByte(c)) ++length;
  }
  if (length < n) text.append(n - length, ' ');
  return text;
}

}  // namespace qm
