#include "core/configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "core/i18n/languages.h"
#include "core/i18n/user_error.h"
#include "tests/support/phonebook_fill.h"
#include "tests/support/temp_folder.h"

namespace qm {
namespace {

TEST(Configuration, CreatedConfigurationOpensWithItsOptionsTwentyEmptyRowsAndNoEntries) {
  TempFolder folder;
  Configuration::Create(folder.path(), "LAGER", {true, false, true});
  Configuration configuration(folder.path(), "LAGER");
  const OptionsRecord options = configuration.ReadOptions();
  EXPECT_TRUE(options.searchHelp);
  EXPECT_FALSE(options.callConfirmation);
  EXPECT_TRUE(options.scrolling);
  EXPECT_EQ(configuration.Phonebook().RecordCount(), 0);
  EXPECT_EQ(configuration.Texts().RecordCount(), kTextRows);
  EXPECT_EQ(ReadTextRows(configuration.Texts()), TextLines{});
}

TEST(Configuration, TablesWithoutTheOptionsFileAreNoConfiguration) {
  TempFolder folder;
  Configuration::Create(folder.path(), "LAGER", {});
  std::filesystem::remove(PathsFor(folder.path(), "LAGER").options);
  EXPECT_THROW(Configuration(folder.path(), "LAGER"), UserError);
}

TEST(Configuration, PhonebookIsOrderedByNameAndRefusesTheEntryPastTwoHundred) {
  TempFolder folder;
  Configuration::Create(folder.path(), "LAGER", {});
  Configuration configuration(folder.path(), "LAGER");
  fixture::Entries entries;
  for (int k = 200; k >= 1; --k) entries.emplace_back("N" + std::to_string(1000 + k), "1");
  fixture::FillPhonebook(configuration.Phonebook(), entries);
  EXPECT_EQ(fixture::PhonebookRows(configuration.Phonebook()).front().first, "N1001");
  try {
    AppendPhonebookEntry(configuration.Phonebook(), "ZU VIEL", "2");
    FAIL() << "the 201st entry was taken";
  } catch (const UserError& error) {
    EXPECT_EQ(error.what(), Messages().MsgMaxEntries);
  }
  EXPECT_EQ(configuration.Phonebook().RecordCount(), 200);
}

}  // namespace
}  // namespace qm
