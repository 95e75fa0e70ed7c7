/*
 * Tests the conversion between a configuration's tables and the TransferImage exchanged with a QM.
 * Phonebook rows become fixed-width Windows-1252 fields in name order, text lines are padded or
 * cut to twenty bytes, and characters outside Windows-1252 are refused with a UserError. Received
 * lines are trimmed and converted back to UTF-8. Each test runs in a fresh temporary folder with
 * English messages, and NewConfiguration creates and opens the two tables directly.
 */
#include "core/configuration_image.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/i18n/languages.h"
#include "tests/support/phonebook_fill.h"
#include "tests/support/temp_folder.h"

namespace qm {
namespace {

using fixture::Entries;

// The two tables of a new configuration, open as the main window holds them but without the
// 200-entry limit of its grid, so that images can be filled past it.
class NewConfiguration {
 public:
  // Creates both tables, then opens them; the phonebook goes by the name index, so images are
  // built in name order.
  explicit NewConfiguration(const std::filesystem::path& folder, const std::string& name = "CONF")
      : m_paths(PathsFor(folder, name)),
        m_phonebook(m_paths.phonebook, Configuration::kPhonebookTable),
        m_texts(m_paths.texts, Configuration::kTextsTable) {
    CreatePhonebookTable(m_phonebook);
    CreateTextsTable(m_texts);
    m_phonebook.Open();
    m_phonebook.SetActiveIndex(Configuration::kNameIndex);
    m_texts.Open();
  }

  Table& phonebook() { return m_phonebook; }
  Table& texts() { return m_texts; }
  void Add(const Entries& entries) { fixture::FillPhonebook(m_phonebook, entries); }
  Entries Rows() { return fixture::PhonebookRows(m_phonebook); }

 private:
  ConfigurationPaths m_paths;
  Table m_phonebook;
  Table m_texts;
};

// Reads slots 1 through EntryCount of the image.
Entries ImageEntries(const TransferImage& image) {
  Entries entries;
  for (int k = 1; k <= image.EntryCount; ++k)
    entries.emplace_back(image.Entries[k].name, image.Entries[k].number);
  return entries;
}

// The message of the UserError that action throws; empty when it throws none.
template <typename Action>
std::string Refusal(Action&& action) {
  // Any exception other than UserError propagates and fails the test.
  try {
    action();
  } catch (const UserError& error) {
    return error.what();
  }
  return {};
}

class ConfigurationImage : public testing::Test {
 protected:
  void SetUp() override { SetCurrentLanguage(Language::English); }
  TempFolder m_folder;
};

TEST_F(ConfigurationImage, PhonebookGoesByNameAsPaddedWindows1252Fields) {
  NewConfiguration configuration(m_folder.path());
  configuration.Add({{"ZOE", "0301234567"}, {"MÜLLER", "*#12"}, {"ADAM RIESE", ""}});
  TransferImage image;
  // Preset to 9 to show that building the image sets the count itself, here to three.
  image.EntryCount = 9;
  // The three flags are search help, call confirmation and scrolling; the last argument sets
  // WriteLanguage.
  BuildPhonebookImage(configuration.phonebook(), {true, false, true}, true, image);

  // ADAM RIESE is 10 characters plus 8 blanks, making 18; the two-byte Ü becomes the single byte
  // 0xDC; an empty number becomes 20 blanks.
  EXPECT_EQ(ImageEntries(image), (Entries{{"ADAM RIESE        ", std::string(20, ' ')},
                                          {"M\xDCLLER            ", "*#12                "},
                                          {"ZOE               ", "0301234567          "}}));
  EXPECT_TRUE(image.SearchHelp);
  EXPECT_FALSE(image.DialConfirm);
  EXPECT_TRUE(image.Scroll);
  EXPECT_TRUE(image.WriteLanguage);
}

TEST_F(ConfigurationImage, TextLinesArePaddedAndCutToTwentyBytes) {
  const struct {
    std::string line, bytes;
  } cases[] = {
      {"", std::string(20, ' ')},
      {"5 \xE2\x82\xAC", "5 \x80" + std::string(17, ' ')},
      {"  LEADING BLANKS", "  LEADING BLANKS    "},
      {"TWENTY-ONE CHARACTERS", "TWENTY-ONE CHARACTER"},
  };
  for (const auto& c : cases) {
    TextLines lines;
    // lines is 0-based and the image is 1-based, so lines[6] lands in Lines[7].
    lines[6] = c.line;
    TransferImage image;
    BuildTextImage(lines, image);
    EXPECT_EQ(image.Lines[7], c.bytes) << c.line;
    // Lines left empty come out as twenty blanks.
    EXPECT_EQ(image.Lines[1], std::string(20, ' '));
  }
}

TEST_F(ConfigurationImage, TextTheQmCannotCarryIsRefused) {
  NewConfiguration configuration(m_folder.path());
  configuration.Add({{"\xC5\x81OD\xC5\xB9", "1"}});  // Polish letters outside Windows-1252
  TransferImage image;
  EXPECT_EQ(Refusal([&] { BuildPhonebookImage(configuration.phonebook(), {}, false, image); }),
            Messages().MsgInvalidCharacter);
  TextLines lines;
  lines[0] = "\xC5\x81";
  // Text lines are refused the same way as phonebook names.
  EXPECT_EQ(Refusal([&] { BuildTextImage(lines, image); }), Messages().MsgInvalidCharacter);
}

TEST_F(ConfigurationImage, ReceivedLinesLoseTheirOuterBlanks) {
  TransferImage image;
  image.Lines[1] = "  WORD              ";
  image.Lines[2] = std::string(20, ' ');
  // Inner blanks stay; only the outer ones go, and 0x80 turns back into the UTF-8 euro sign.
  image.Lines[3] = " TWO  WORDS \x80       ";
  const TextLines lines = TextLinesOf(image);
  EXPECT_EQ(lines[0], "WORD");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "TWO  WORDS \xE2\x82\xAC");
  // A line never set in the image comes back empty.
  EXPECT_EQ(lines[19], "");
}

TEST_F(ConfigurationImage, TextRowsFollowTheirIds) {
  NewConfiguration configuration(m_folder.path());
  // Stored out of order, the rows still read back in their id places.
  StoreTextRow(configuration.texts(), 20, "LAST");
  StoreTextRow(configuration.texts(), 1, "FIRST");
  TextLines expected;
  expected[0] = "FIRST";
  expected[19] = "LAST";
  EXPECT_EQ(ReadTextRows(configuration.texts()), expected);

  configuration.texts().EmptyTable();
  EXPECT_EQ(ReadTextRows(configuration.texts()), TextLines{});
  // After emptying, storing row 3 leaves three records, so the earlier rows are filled in.
  StoreTextRow(configuration.texts(), 3, "THIRD");
  EXPECT_EQ(configuration.texts().RecordCount(), 3);
  EXPECT_EQ(ReadTextRows(configuration.texts())[2], "THIRD");
}

}  // namespace
}  // namespace qm
