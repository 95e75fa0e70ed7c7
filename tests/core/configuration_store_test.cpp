/*
 * Tests the on-disk layer of configurations. A typed name is trimmed and loses a .QM extension in
 * either case, and a name ABC owns ABC.QM, ABC1.DB and ABC2.DB in the program folder. Listing
 * returns only regular upper-case .QM files, sorted. The options file is three bytes, one per
 * flag, and failures surface as UserError. The tests also cover the private folder and the layout
 * of the two tables.
 */
#include "core/configuration_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::ssize(bytes));
}

// The extension match ignores case, ".QMX" is not the extension, and ".QM" alone leaves an empty
// name.
TEST(ConfigurationName, TrimsBlanksAndDropsTheExtension) {
  // Upper-casing is done by the chooser's input rule, not here.
  const struct {
    std::string typed, name;
  } cases[] = {
      {"  abc  ", "abc"}, {"ABC.qm", "ABC"}, {"ABC.QM ", "ABC"}, {"", ""},
      {"   ", ""},        {".QM", ""},       {"QM", "QM"},       {"ABC.QMX", "ABC.QMX"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigurationName(c.typed), c.name) << c.typed;
}

TEST(ConfigurationStore, PathsAreNamedAfterTheConfiguration) {
  const ConfigurationPaths paths = PathsFor("/qm", "ABC");
  EXPECT_EQ(paths.options, fs::path("/qm/ABC.QM"));
  EXPECT_EQ(paths.phonebook, fs::path("/qm/ABC1.DB"));
  EXPECT_EQ(paths.texts, fs::path("/qm/ABC2.DB"));
}

TEST(ConfigurationStore, ListsTheOptionsFilesSorted) {
  TempFolder folder;
  // lower.qm, X.QMX and the .DB files are not listed, and neither is the folder named FOLDER.QM.
  for (const char* file : {"ZETA.QM", "ALPHA.QM", "ALPHA1.DB", "ALPHA2.DB", "lower.qm", "X.QMX"})
    WriteBytes(folder.path() / file, std::string(3, '\0'));
  fs::create_directory(folder.path() / "FOLDER.QM");
  EXPECT_EQ(ListConfigurations(folder.path()), (std::vector<std::string>{"ALPHA", "ZETA"}));
  // A missing folder gives an empty list rather than an error.
  EXPECT_TRUE(ListConfigurations(folder.path() / "missing").empty());
}

TEST(ConfigurationStore, OptionsAreThreeBytes) {
  TempFolder folder;
  const fs::path file = folder.path() / "ABC.QM";
  const struct {
    OptionsRecord options;
    std::string bytes;
  } cases[] = {
      {{false, false, false}, std::string("\x00\x00\x00", 3)},
      {{true, false, true}, std::string("\x01\x00\x01", 3)},
      {{false, true, false}, std::string("\x00\x01\x00", 3)},
  };
  for (const auto& c : cases) {
    WriteOptions(file, c.options);
    EXPECT_EQ(ReadBytes(file), c.bytes);
    const OptionsRecord read = ReadOptions(file);
    EXPECT_EQ(read.searchHelp, c.options.searchHelp);
    EXPECT_EQ(read.callConfirmation, c.options.callConfirmation);
    EXPECT_EQ(read.scrolling, c.options.scrolling);
  }

  // A fourth byte is ignored, and 0x07 in the middle byte counts as on.
  WriteBytes(file, std::string("\x00\x07\x00\x01", 4));
  const OptionsRecord lenient = ReadOptions(file);
  EXPECT_TRUE(lenient.callConfirmation) << "any byte but 0 is on";
  EXPECT_FALSE(lenient.searchHelp || lenient.scrolling);
}

TEST(ConfigurationStore, MissingOrShortOptionsFileThrows) {
  TempFolder folder;
  const fs::path file = folder.path() / "ABC.QM";
  // A missing file throws, and so does one of only two bytes.
  EXPECT_THROW(ReadOptions(file), UserError);
  WriteBytes(file, std::string("\x01\x01", 2));
  EXPECT_THROW(ReadOptions(file), UserError);
  EXPECT_THROW(WriteOptions(folder.path() / "missing" / "ABC.QM", {}), UserError);
}

TEST(ConfigurationStore, PrivateFolderIsCreatedOnce) {
  TempFolder folder;
  EnsurePrivateFolder(folder.path());
  // A second call on an existing folder does not throw.
  EnsurePrivateFolder(folder.path());
  EXPECT_TRUE(fs::is_directory(folder.path() / "Private"));

  TempFolder blocked;
  // A file named Private stands where the folder should go, so creating it fails.
  WriteBytes(blocked.path() / "Private", "");
  EXPECT_THROW(EnsurePrivateFolder(blocked.path()), UserError);
}

TEST(ConfigurationStore, TextsTableHasTwentyEmptyRowsInIdOrder) {
  TempFolder folder;
  Table texts(folder.path() / "ABC2.DB", "Texte");
  CreateTextsTable(texts);
  // Creating the table leaves it closed.
  EXPECT_FALSE(texts.IsOpen());

  // Created again over a changed table, it is empty again.
  texts.Open();
  // Moves to the fifth row and changes it, so that recreating the table can be seen to clear it.
  texts.MoveBy(4);
  texts.SetFieldText("Text", "ZEILE 5");
  texts.Post();
  texts.Close();
  CreateTextsTable(texts);

  texts.Open();
  ASSERT_EQ(texts.RecordCount(), kTextRows);
  int previousId = 0;
  for (texts.First(); !texts.Eof(); texts.Next()) {
    EXPECT_EQ(texts.FieldText("Text"), "");
    // Ids rise strictly through the iteration, so the rows come in id order.
    const int id = std::stoi(texts.FieldText("ID"));
    EXPECT_GT(id, previousId);
    previousId = id;
  }
}

TEST(ConfigurationStore, PhonebookTableHasItsFieldsAndNameIndex) {
  TempFolder folder;
  Table phonebook(folder.path() / "ABC1.DB", "Telefonbuch");
  CreatePhonebookTable(phonebook);
  phonebook.Open();
  phonebook.SetActiveIndex("Name");
  for (const char* name : {"ZORRO", "ADAM"}) {
    phonebook.Append();
    phonebook.SetFieldText("Name", name);
    // A 22-character number; the stored field then has exactly kNumberLength characters.
    phonebook.SetFieldText("Telefonnummer", "0123456789012345678901");
    phonebook.Post();
  }
  phonebook.First();
  EXPECT_EQ(phonebook.FieldText("Name"), "ADAM");
  // ADAM was appended second, so its id is 2, yet the name index puts it first.
  EXPECT_EQ(phonebook.FieldText("ID"), "2");
  EXPECT_EQ(phonebook.FieldText("Telefonnummer").size(), size_t{kNumberLength});
  // The id field cannot be written.
  EXPECT_THROW(phonebook.SetFieldText("ID", "7"), UserError);
}

}  // namespace
}  // namespace qm
