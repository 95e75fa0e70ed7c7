/*
 * Opens one configuration as a phonebook table, a texts table and an options file, and changes
 * them together as far as a file and two tables allow. The constructor reads the options first,
 * then opens both tables. In Exclusive mode the texts table shares the phonebook's connection, and
 * the constructor finishes any change left pending. ReplaceContent writes the new options beside
 * the file and replaces the rows in one transaction that also stores those options as a note. It
 * then swaps the file in and drops the note, and ReadOptions prefers that note while it exists.
 * Free helpers append phonebook entries and read or fill the fixed texts rows.
 */
#include "core/configuration.h"

#include "core/i18n/languages.h"
#include "core/i18n/user_error.h"
#include "core/phonebook_rules.h"

namespace qm {

namespace {

constexpr const char* kPendingOptionsNote = "options";

// Holds one character per flag, in the order PendingOptions reads them back; searchHelp on,
// callConfirmation off and scrolling on gives "101".
std::string OptionsNote(const OptionsRecord& options) {
  return {options.searchHelp ? '1' : '0', options.callConfirmation ? '1' : '0',
          options.scrolling ? '1' : '0'};
}

}  // namespace

void Configuration::Create(const std::filesystem::path& folder, const std::string& name,
                           const OptionsRecord& options) {
  const ConfigurationPaths paths = PathsFor(folder, name);
  Table phonebook(paths.phonebook, kPhonebookTable);
  Table texts(paths.texts, kTextsTable);
  CreatePhonebookTable(phonebook);
  CreateTextsTable(texts);
  // This runs after both tables exist, so a throw while making a table leaves no options file.
  qm::WriteOptions(paths.options, options);
}

Configuration::Configuration(const std::filesystem::path& folder, const std::string& name,
                             Access access, std::chrono::milliseconds waitWhileBusy)
    : m_name(name),
      m_paths(PathsFor(folder, name)),
      m_phonebook(m_paths.phonebook, kPhonebookTable),
      m_texts(m_paths.texts, kTextsTable) {
  // The result is dropped: this read only makes an unreadable options file throw before either
  // table is opened.
  qm::ReadOptions(m_paths.options);
  m_phonebook.SetActiveIndex(kNameIndex);
  if (access == Access::Reading) {
    m_phonebook.OpenForReading(waitWhileBusy);
    m_texts.OpenForReading(waitWhileBusy);
  } else {
    m_phonebook.Open(waitWhileBusy);
    // Sharing the phonebook's connection is what lets ReplaceRowsTogether change both tables in
    // one transaction.
    m_texts.OpenAttached(m_phonebook, kTextsSchema, waitWhileBusy);
    // A change that was stopped between its transaction and the options file ends here, and
    // what its killed writer left beside the options file goes.
    SettlePendingOptions(std::nullopt);
    RemoveAbandonedReplacements(m_paths.options);
  }
  // The hook counts rows at each insert and is set in both access modes; MayInsertEntry decides
  // the limit.
  m_phonebook.SetBeforeInsert([this] {
    if (!MayInsertEntry(m_phonebook.RecordCount())) throw UserError(Messages().MsgMaxEntries);
  });
}

OptionsRecord Configuration::ReadOptions() const {
  // A note is newer than the file, because it is only dropped after the file has been replaced.
  if (const std::optional<OptionsRecord> pending = PendingOptions()) return *pending;
  return qm::ReadOptions(m_paths.options);
}

void Configuration::WriteOptions(const OptionsRecord& options) const {
  qm::WriteOptions(m_paths.options, options);
}

void Configuration::ReplaceContent(const std::optional<std::vector<PhonebookEntry>>& entries,
                                   const std::optional<TextLines>& texts,
                                   const std::optional<OptionsRecord>& options) {
  // Written first, so that a full disk stops the change before the tables are touched.
  std::optional<PendingFile> pendingOptions;
  // The written file is kept and handed to SettlePendingOptions, so the options are not written a
  // second time.
  if (options) pendingOptions.emplace(WriteOptionsBeside(m_paths.options, *options));

  std::vector<Table::Replacement> replacements;
  if (entries) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(entries->size());
    for (const PhonebookEntry& entry : *entries) rows.push_back({entry.name, entry.number});
    replacements.push_back({m_phonebook, {kNameField, kNumberField}, std::move(rows)});
  }
  if (texts) {
    std::vector<std::vector<std::string>> rows;
    // Every line becomes a row, empty ones too, so the table keeps all twenty rows.
    for (const std::string& line : *texts) rows.push_back({line});
    replacements.push_back({m_texts, {kTextField}, std::move(rows)});
  }
  // The options file cannot join the transaction: the new options go into it as a note, which
  // stands for the file until the file has been replaced too.
  std::vector<Table::NoteChange> notes;
  // The note changes in the same transaction as the rows, so either both change or neither does.
  if (options) notes.push_back({m_phonebook, kPendingOptionsNote, OptionsNote(*options)});
  Table::ReplaceRowsTogether(replacements, notes);
  // A failed commit is swallowed inside, so the call still returns and ReadOptions keeps returning
  // the note's options.
  if (pendingOptions) SettlePendingOptions(std::move(*pendingOptions));
}

void Configuration::SettlePendingOptions(std::optional<PendingFile> written) {
  const std::optional<OptionsRecord> pending = PendingOptions();
  if (!pending) return;
  // A failure leaves the note, which goes on standing for the file until the next open.
  try {
    // During construction nothing has been written yet, so the file is built from the note's
    // values.
    if (!written) written.emplace(WriteOptionsBeside(m_paths.options, *pending));
    CommitOptions(*written, m_paths.options);
    m_phonebook.SetNote(kPendingOptionsNote, std::nullopt);
  } catch (const UserError&) {
  }
}

std::optional<OptionsRecord> Configuration::PendingOptions() const {
  const std::optional<std::string> note = m_phonebook.Note(kPendingOptionsNote);
  // A note of any other length counts as no pending change, and any character but '1' reads as
  // off.
  if (!note || note->size() != 3) return std::nullopt;
  return OptionsRecord{.searchHelp = (*note)[0] == '1',
                       .callConfirmation = (*note)[1] == '1',
                       .scrolling = (*note)[2] == '1'};
}

void AppendPhonebookEntry(Table& phonebook, const std::string& name, const std::string& number) {
  phonebook.Append();
  phonebook.SetFieldText(Configuration::kNameField, name);
  phonebook.SetFieldText(Configuration::kNumberField, number);
  phonebook.Post();
}

TextLines ReadTextRows(Table& texts) {
  TextLines lines;
  texts.First();
  // This walks the twenty fixed slots, so rows past the twentieth are ignored and slots past Eof
  // stay empty.
  for (std::string& line : lines) {
    if (texts.Eof()) break;
    line = texts.FieldText(Configuration::kTextField);
    texts.Next();
  }
  return lines;
}

void EnsureTextRows(Table& texts) {
  // Rows are only added here, never removed.
  while (texts.RecordCount() < kTextRows) {
    texts.Append();
    texts.Post();
  }
}

void StoreTextRow(Table& texts, int row, const std::string& text) {
  // For row 5 on a three-row table, rows 4 and 5 are appended empty, and MoveBy(4) from the first
  // row lands on row 5.
  while (texts.RecordCount() < row) {
    texts.Append();
    texts.Post();
  }
  texts.First();
  texts.MoveBy(row - 1);
  texts.Edit();
  texts.SetFieldText(Configuration::kTextField, text);
  texts.Post();
}

}  // namespace qm
