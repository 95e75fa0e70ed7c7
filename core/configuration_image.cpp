/*
 * Converts between a configuration's UTF-8 data and the QM's TransferImage. For a send, the
 * phonebook table and the text lines go through QmField, which fixes each value to the QM's
 * one-byte-per-character field width. For a receive, the image's bytes are turned back into UTF-8
 * and handed to Configuration::ReplaceContent. That configuration is either an open one or a new
 * one built in the Private work folder and then renamed into place. The image's entries and lines
 * are counted from 1, the configuration's text lines from 0.
 */
#include "core/configuration_image.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/i18n/cp1252.h"
#include "core/i18n/languages.h"
#include "core/phonebook_rules.h"
#include "core/settings_file.h"

namespace qm {

namespace {

// The QM's bytes of a configuration text, padded with blanks and cut to the field's size.
std::string QmField(const std::string& utf8, size_t size) {
  // Conversion comes before cutting, so the size counts Windows-1252 bytes, one per character. For
  // example, "Müller" is 7 UTF-8 bytes but 6 here, and a 25-character name cut to 18 keeps its
  // first 18 characters.
  const std::optional<std::string> bytes = Utf8ToCp1252(utf8);
  if (!bytes) throw UserError(Messages().MsgInvalidCharacter);
  return PadRight(*bytes, size).substr(0, size);
}

// Strips only ' ' from both ends, and an empty or all-blank text gives "". For example, "  Hi  "
// has first 2 and last 3, so substr(2, 2) gives "Hi".
std::string WithoutBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Sets the referenced flag for its own lifetime and writes false in the destructor, also when an
// exception leaves the scope. It writes false rather than the earlier value, and copying is
// deleted so that one object does the clearing.
class ScopedFlag {
 public:
  explicit ScopedFlag(bool& flag) : m_flag(flag) { m_flag = true; }
  ~ScopedFlag() { m_flag = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& m_flag;
};

}  // namespace

void BuildPhonebookImage(Table& phonebook, const OptionsRecord& options, bool writeLanguage,
                         TransferImage& image) {
  // Starts at zero so the loop's pre-increment puts the first record at Entries[1]. The loop stops
  // after kMaxImageEntries records, and the rest of the table is not sent.
  image.EntryCount = 0;
  for (phonebook.First(); !phonebook.Eof() && image.EntryCount < kMaxImageEntries;
       phonebook.Next()) {
    PhonebookRecord& record = image.Entries[++image.EntryCount];
    record.name = QmField(phonebook.FieldText(Configuration::kNameField), kNameLength);
    record.number = QmField(phonebook.FieldText(Configuration::kNumberField), kNumberLength);
  }
  image.SearchHelp = options.searchHelp;
  image.DialConfirm = options.callConfirmation;
  image.Scroll = options.scrolling;
  image.WriteLanguage = writeLanguage;
}

void BuildTextImage(const TextLines& lines, TransferImage& image) {
  for (int k = 1; k <= kImageLines; ++k) image.Lines[k] = QmField(lines[k - 1], kTextLength);
}

void StoreReceivedImage(Configuration& configuration, TransferMode mode, const TransferImage& image,
                        bool& skipValidation) {
  const bool phonebook = mode == TransferMode::ReadPhonebook || mode == TransferMode::ReadAll;
  const bool texts = mode == TransferMode::ReadTexts || mode == TransferMode::ReadAll;
  if (phonebook && image.EntryCount > kMaxPhonebookEntries)
    throw UserError(Messages().MsgMaxEntries);

  std::optional<std::vector<PhonebookEntry>> entries;
  std::optional<OptionsRecord> options;
  if (phonebook) {
    // emplace gives an empty vector even when the QM sent no entries, so an empty received
    // phonebook is passed on as empty. A mode that did not read the phonebook leaves entries unset
    // instead.
    entries.emplace();
    for (int k = 1; k <= image.EntryCount; ++k)
      entries->push_back(
          {Cp1252ToUtf8(image.Entries[k].name), Cp1252ToUtf8(image.Entries[k].number)});
    options = OptionsRecord{.searchHelp = image.SearchHelp,
                            .callConfirmation = image.DialConfirm,
                            .scrolling = image.Scroll};
  }
  std::optional<TextLines> lines;
  if (texts) lines = TextLinesOf(image);
  // The flag is raised only after all conversions are done, so only ReplaceContent runs with it
  // set.
  const ScopedFlag skipping(skipValidation);
  configuration.ReplaceContent(entries, lines, options);
}

void CreateFromReceivedImage(const std::filesystem::path& folder, const std::string& name,
                             TransferMode mode, const TransferImage& image) {
  namespace fs = std::filesystem;
  const ConfigurationPaths staged = PathsFor(EnsurePrivateFolder(folder), name);
  const ConfigurationPaths target = PathsFor(folder, name);
  const auto removeStaged = [&] {
    std::error_code ignored;
    for (const fs::path& file : {staged.options, staged.phonebook, staged.texts})
      fs::remove(file, ignored);
  };
  // Clears files left in the work folder by an earlier attempt before anything is created there.
  removeStaged();
  try {
    Configuration::Create(staged.options.parent_path(), name, {});
    {
      Configuration configuration(staged.options.parent_path(), name);
      bool skipValidation = false;
      StoreReceivedImage(configuration, mode, image, skipValidation);
    }
    // Without its options file the tables are no configuration yet.
    for (const auto& [from, to] :
         {std::pair{&staged.phonebook, &target.phonebook}, std::pair{&staged.texts, &target.texts},
          std::pair{&staged.options, &target.options}}) {
      std::error_code error;
      fs::rename(*from, *to, error);
      if (error)
        throw UserError(&MessageStrings::MsgFileError,
                        "Cannot move file (" + error.message() + "): " + to->string());
    }
  } catch (const UserError&) {
    removeStaged();
    std::error_code ignored;
    // If the options file never reached the target, the tables already moved there belong to no
    // configuration and are removed. If a target options file exists, the tables are kept.
    if (!fs::exists(target.options, ignored)) {
      fs::remove(target.phonebook, ignored);
      fs::remove(target.texts, ignored);
    }
    throw;
  }
}

TextLines TextLinesOf(const TransferImage& image) {
  TextLines lines;
  // Blanks are stripped from the Windows-1252 bytes before conversion; the blank is the same
  // single byte in both encodings.
  for (int k = 1; k <= kImageLines; ++k) lines[k - 1] = Cp1252ToUtf8(WithoutBlanks(image.Lines[k]));
  return lines;
}

}  // namespace qm
