#include "core/configuration_image.h"

#include <algorithm>
#include <optional>

#include "core/i18n/cp1252.h"
#include "core/i18n/languages.h"
#include "core/settings_file.h"

namespace qm {

namespace {

// The QM's bytes of a configuration text, padded with blanks and cut to the field's size.
std::string QmField(const std::string& utf8, size_t size) {
  const std::optional<std::string> bytes = Utf8ToCp1252(utf8);
  if (!bytes) throw UserError(Messages().MsgInvalidCharacter);
  return PadRight(*bytes, size).substr(0, size);
}

std::string WithoutBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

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

OptionsRecord StorePhonebookImage(const TransferImage& image, Table& phonebook,
                                  bool& skipValidation) {
  {
    const ScopedFlag skipping(skipValidation);
    for (int k = 1; k <= image.EntryCount; ++k) {
      AppendPhonebookEntry(phonebook, Cp1252ToUtf8(image.Entries[k].name),
                           Cp1252ToUtf8(image.Entries[k].number));
    }
  }
  return {.searchHelp = image.SearchHelp,
          .callConfirmation = image.DialConfirm,
          .scrolling = image.Scroll};
}

TextLines TextLinesOf(const TransferImage& image) {
  TextLines lines;
  for (int k = 1; k <= kImageLines; ++k) lines[k - 1] = Cp1252ToUtf8(WithoutBlanks(image.Lines[k]));
  return lines;
}

}  // namespace qm
