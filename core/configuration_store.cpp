/*
 * Maps configuration names to their three files in a folder and reads and writes the options file,
 * while the two tables get their fields and indexes through the Table interface. Options are
 * written in two steps: WriteOptionsBeside produces a PendingFile holding the new bytes next to
 * the old file, and CommitOptions puts it in place. This lets a caller finish another change
 * between the two steps; WriteOptions does both at once.
 */
#include "core/configuration_store.h"

#include "core/configuration.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <variant>

#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOptionsExtension = ".QM";
constexpr size_t kOptionsRecordSize = 3;

bool IsBlank(char c) {
  // The unsigned cast makes every byte up to and including the space count as blank, control
  // characters too. Bytes from 0x80 up, as in multi-byte UTF-8, never count as blank.
  return static_cast<unsigned char>(c) <= ' ';
}

std::string Trimmed(const std::string& text) {
  const auto first = std::find_if_not(text.begin(), text.end(), IsBlank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsBlank).base();
  // For an all-blank text, first is end and last is begin, so the check gives an empty string.
  return first < last ? std::string(first, last) : std::string();
}

[[noreturn]] void FailFile(UserError::Key kind, const std::string& what, const fs::path& file) {
  throw UserError(kind, what + ": " + file.string());
}

}  // namespace

std::string ConfigurationName(const std::string& typed) {
  std::string name = Trimmed(typed);
  if (name.size() > 2) {
    std::string ending = name.substr(name.size() - 3);
    std::transform(ending.begin(), ending.end(), ending.begin(), [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    // For example, " Home.qm " trims to "Home.qm", its ending upper-cases to ".QM", and the name
    // becomes "Home". Only one ending is removed, and ".QM" alone leaves an empty name.
    if (ending == kOptionsExtension) name.resize(name.size() - 3);
  }
  return name;
}

ConfigurationPaths PathsFor(const fs::path& folder, const std::string& name) {
  return {folder / (name + kOptionsExtension), folder / (name + "1.DB"), folder / (name + "2.DB")};
}

std::vector<std::string> ListConfigurations(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // An error opening or advancing the iterator ends the loop, and the names found so far are
  // returned; a missing folder gives an empty list. The match is case-sensitive, so a file ending
  // in ".qm" is not listed, and a file named just ".QM" is skipped.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string file = entry->path().filename().string();
    std::error_code typeError;
    if (file.size() <= 3 || !file.ends_with(kOptionsExtension) || entry->is_directory(typeError))
      continue;
    names.push_back(file.substr(0, file.size() - 3));
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::path EnsurePrivateFolder(const fs::path& folder) {
  const fs::path privateFolder = folder / "Private";
  std::error_code error;
  fs::create_directories(privateFolder, error);
  // create_directories also succeeds when the folder already exists, and is_directory then refuses
  // a plain file of that name.
  if (error || !fs::is_directory(privateFolder, error))
    FailFile(&MessageStrings::MsgFileError, "Cannot create folder (" + error.message() + ")",
             privateFolder);
  return privateFolder;
}

OptionsRecord ReadOptions(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // errno is saved before any other call can change it. ENOENT picks MsgFileMissing, and any
    // other cause picks MsgFileError.
    const int cause = errno;
    FailFile(cause == ENOENT ? &MessageStrings::MsgFileMissing : &MessageStrings::MsgFileError,
             std::string("Cannot open file (") + std::strerror(cause) + ")", file);
  }
  std::array<char, kOptionsRecordSize> bytes{};
  if (!in.read(bytes.data(), bytes.size()))
    FailFile(&MessageStrings::MsgFileTooShort, "Read beyond end of file", file);
  // Only the first three bytes count and later ones are ignored; any nonzero byte reads as true.
  return {bytes[0] != 0, bytes[1] != 0, bytes[2] != 0};
}

PendingFile WriteOptionsBeside(const fs::path& file, const OptionsRecord& options) {
  const std::array<char, kOptionsRecordSize> bytes{static_cast<char>(options.searchHelp),
                                                   static_cast<char>(options.callConfirmation),
                                                   static_cast<char>(options.scrolling)};
  std::variant<PendingFile, std::string> pending =
      PendingFile::Write(file, [&](int fd, const fs::path&) -> std::optional<std::string> {
        // A short write counts as a failure. The returned text ends up in the variant and becomes
        // part of the thrown message.
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
          return std::strerror(errno);
        return std::nullopt;
      });
  if (const auto* failure = std::get_if<std::string>(&pending))
    FailFile(&MessageStrings::MsgFileError, "Cannot write file (" + *failure + ")", file);
  return std::move(std::get<PendingFile>(pending));
}

void CommitOptions(PendingFile& options, const fs::path& file) {
  if (const std::optional<std::string> failure = options.Commit())
    FailFile(&MessageStrings::MsgFileError, "Cannot write file (" + *failure + ")", file);
}

void WriteOptions(const fs::path& file, const OptionsRecord& options) {
  PendingFile pending = WriteOptionsBeside(file, options);
  CommitOptions(pending, file);
}

void CreatePhonebookTable(Table& table) {
  using C = Configuration;
  table.Create(
      {{C::kIdField, FieldDef::Type::AutoIncrement},
       {C::kNameField, FieldDef::Type::String, kNameLength},
       {C::kNumberField, FieldDef::Type::String, kNumberLength}},
      {{C::kPhonebookPrimaryIndex, C::kIdField, true}, {C::kNameIndex, C::kNameField, false}});
}

void CreateTextsTable(Table& table) {
  using C = Configuration;
  table.Create({{C::kIdField, FieldDef::Type::AutoIncrement},
                {C::kTextField, FieldDef::Type::String, kTextLength}},
               {{C::kTextsPrimaryIndex, C::kIdField, true}});
  try {
    // The table is opened to append the kTextRows empty rows. On a UserError it is closed before
    // the error goes on, so it is not left open.
    table.Open();
    for (int row = 0; row < kTextRows; ++row) {
      table.Append();
      table.Post();
    }
  } catch (const UserError&) {
    table.Close();
    throw;
  }
  table.Close();
}

}  // namespace qm
