/*
 * Tests Configuration against a temporary folder. Each test first calls Configuration::Create with
 * a name and options, then opens that folder and name with the constructor and checks what it
 * reads back. The tests cover the initial content, refusing tables that lack their options file,
 * and clearing temporary files that writers no longer running left behind. They also cover the
 * phonebook's name order and its 200-entry cap.
 */
#include "core/configuration.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/i18n/languages.h"
#include "core/i18n/user_error.h"
#include "tests/support/phonebook_fill.h"
#include "tests/support/temp_folder.h"

namespace qm {
namespace {

TEST(Configuration, CreatedConfigurationOpensWithItsOptionsTwentyEmptyRowsAndNoEntries) {
  TempFolder folder;
  // The three flags fill searchHelp, callConfirmation and scrolling in that order, as the checks
  // below read them back.
  Configuration::Create(folder.path(), "LAGER", {true, false, true});
  Configuration configuration(folder.path(), "LAGER");
  const OptionsRecord options = configuration.ReadOptions();
  EXPECT_TRUE(options.searchHelp);
  EXPECT_FALSE(options.callConfirmation);
  EXPECT_TRUE(options.scrolling);
  EXPECT_EQ(configuration.Phonebook().RecordCount(), 0);
  EXPECT_EQ(configuration.Texts().RecordCount(), kTextRows);
  // The texts table starts with kTextRows rows, yet they read back equal to a value-initialized
  // TextLines, so every created row is empty.
  EXPECT_EQ(ReadTextRows(configuration.Texts()), TextLines{});
}

TEST(Configuration, TablesWithoutTheOptionsFileAreNoConfiguration) {
  TempFolder folder;
  Configuration::Create(folder.path(), "LAGER", {});
  // Only the options file is deleted and both tables stay, yet opening must still throw UserError.
  std::filesystem::remove(PathsFor(folder.path(), "LAGER").options);
  EXPECT_THROW(Configuration(folder.path(), "LAGER"), UserError);
}

// A process killed while it replaced the options file leaves its fresh file behind. The next
// exclusive open removes those of writers that are gone, and only those.
TEST(Configuration, AnExclusiveOpenRemovesWhatAKilledWriterLeftBesideTheOptionsFile) {
  TempFolder folder;
  Configuration::Create(folder.path(), "LAGER", {});
  // A child that exits at once and is reaped leaves a process id of a writer that is gone, used in
  // the leftover names below.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(getpid());
  // Each name is paired with whether it must survive the exclusive open. Only .LAGER.QM.tmp- names
  // carrying the dead pid are removed. A living pid, a non-numeric pid, another configuration's
  // name, a name without the leading dot and another file's leftover all stay.
  const std::vector<std::pair<std::string, bool>> files = {
      {".LAGER.QM.tmp-" + dead + "-0-0", false},    {".LAGER.QM.tmp-" + dead + "-7-2", false},
      {".LAGER.QM.tmp-" + alive + "-0-0", true},    {".LAGER.QM.tmp-x-0-0", true},
      {".LAGER2.QM.tmp-" + dead + "-0-0", true},    {"LAGER.QM.tmp-" + dead + "-0-0", true},
      {".phonebook.csv.tmp-" + dead + "-0-0", true}};
  for (const auto& [name, kept] : files) std::ofstream(folder.path() / name) << "1 0";

  { Configuration reading(folder.path(), "LAGER", Configuration::Access::Reading); }
  for (const auto& [name, kept] : files)
    EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
  { Configuration exclusive(folder.path(), "LAGER"); }
  for (const auto& [name, kept] : files)
    EXPECT_EQ(std::filesystem::exists(folder.path() / name), kept) << name;
}

TEST(Configuration, PhonebookIsOrderedByNameAndRefusesTheEntryPastTwoHundred) {
  TempFolder folder;
  Configuration::Create(folder.path(), "LAGER", {});
  Configuration configuration(folder.path(), "LAGER");
  fixture::Entries entries;
  // Entries go in from N1200 down to N1001, so N1001 coming first shows the rows are sorted by
  // name, not kept in insertion order.
  for (int k = 200; k >= 1; --k) entries.emplace_back("N" + std::to_string(1000 + k), "1");
  fixture::FillPhonebook(configuration.Phonebook(), entries);
  EXPECT_EQ(fixture::PhonebookRows(configuration.Phonebook()).front().first, "N1001");
  try {
    // The 201st entry must throw UserError carrying MsgMaxEntries, and the count afterwards shows
    // that the refused entry left no row.
    AppendPhonebookEntry(configuration.Phonebook(), "ZU VIEL", "2");
    FAIL() << "the 201st entry was taken";
  } catch (const UserError& error) {
    EXPECT_EQ(error.what(), Messages().MsgMaxEntries);
  }
  EXPECT_EQ(configuration.Phonebook().RecordCount(), 200);
}

}  // namespace
}  // namespace qm
