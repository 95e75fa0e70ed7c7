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

Entries ImageEntries(const TransferImage& image) {
  Entries entries;
  for (int k = 1; k <= image.EntryCount; ++k)
    entries.emplace_back(image.Entries[k].name, image.Entries[k].number);
  return entries;
}

// The message of the UserError that action throws; empty when it throws none.
template <typename Action>
std::string Refusal(Action&& action) {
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
  image.EntryCount = 9;
  BuildPhonebookImage(configuration.phonebook(), {true, false, true}, true, image);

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
    lines[6] = c.line;
    TransferImage image;
    BuildTextImage(lines, image);
    EXPECT_EQ(image.Lines[7], c.bytes) << c.line;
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
  EXPECT_EQ(Refusal([&] { BuildTextImage(lines, image); }), Messages().MsgInvalidCharacter);
}

TEST_F(ConfigurationImage, EntriesFromTheQmAreStoredAsTheyCame) {
  NewConfiguration configuration(m_folder.path());
  // The main window's validators refuse these unless it skips validation.
  bool skipValidation = false;
  int validated = 0;
  const auto refuse = [&](const std::string&) {
    ++validated;
    if (!skipValidation) throw UserError("refused");
  };
  configuration.phonebook().SetValidator("Name", refuse);
  configuration.phonebook().SetValidator("Telefonnummer", refuse);

  TransferImage image;
  image.EntryCount = 3;
  image.Entries[1] = {std::string(18, ' '), "12-34 AB            "};
  image.Entries[2] = {"B\xC4R               ", "#1 2                "};
  image.Entries[3] = {std::string(18, '\xFF'), std::string(20, '\xFF')};
  image.SearchHelp = false;
  image.DialConfirm = true;
  image.Scroll = true;
  const OptionsRecord options =
      StorePhonebookImage(image, configuration.phonebook(), skipValidation);

  EXPECT_EQ(validated, 6);
  EXPECT_FALSE(skipValidation);
  const std::string erased18 = [] {
    std::string text;
    for (int i = 0; i < 18; ++i) text += "\xC3\xBF";
    return text;
  }();
  EXPECT_EQ(configuration.Rows(), (Entries{{std::string(18, ' '), "12-34 AB            "},
                                           {"BÄR               ", "#1 2                "},
                                           {erased18, erased18 + "\xC3\xBF\xC3\xBF"}}));
  EXPECT_FALSE(options.searchHelp);
  EXPECT_TRUE(options.callConfirmation);
  EXPECT_TRUE(options.scrolling);
}

TEST_F(ConfigurationImage, SkipValidationEndsWhenTheTableFails) {
  NewConfiguration configuration(m_folder.path());
  configuration.phonebook().SetBeforeInsert([] { throw UserError("full"); });
  TransferImage image;
  image.EntryCount = 1;
  image.Entries[1] = {"A", "1"};
  bool skipValidation = false;
  EXPECT_THROW(StorePhonebookImage(image, configuration.phonebook(), skipValidation), UserError);
  EXPECT_FALSE(skipValidation);
}

TEST_F(ConfigurationImage, ReceivedLinesLoseTheirOuterBlanks) {
  TransferImage image;
  image.Lines[1] = "  WORD              ";
  image.Lines[2] = std::string(20, ' ');
  image.Lines[3] = " TWO  WORDS \x80       ";
  const TextLines lines = TextLinesOf(image);
  EXPECT_EQ(lines[0], "WORD");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "TWO  WORDS \xE2\x82\xAC");
  EXPECT_EQ(lines[19], "");
}

TEST_F(ConfigurationImage, TextRowsFollowTheirIds) {
  NewConfiguration configuration(m_folder.path());
  StoreTextRow(configuration.texts(), 20, "LAST");
  StoreTextRow(configuration.texts(), 1, "FIRST");
  TextLines expected;
  expected[0] = "FIRST";
  expected[19] = "LAST";
  EXPECT_EQ(ReadTextRows(configuration.texts()), expected);

  configuration.texts().EmptyTable();
  EXPECT_EQ(ReadTextRows(configuration.texts()), TextLines{});
  StoreTextRow(configuration.texts(), 3, "THIRD");
  EXPECT_EQ(configuration.texts().RecordCount(), 3);
  EXPECT_EQ(ReadTextRows(configuration.texts())[2], "THIRD");
}

TEST_F(ConfigurationImage, RoundTripKeepsTheImage) {
  TransferImage sent;
  sent.EntryCount = 2;
  sent.Entries[1] = {"ANNA              ", "0123                "};
  sent.Entries[2] = {"\xC9MILE             ", "*1*2                "};
  for (int k = 1; k <= kImageLines; ++k) {
    sent.Lines[k] = "LINE " + std::to_string(k);
    sent.Lines[k].resize(20, ' ');
  }
  sent.SearchHelp = true;
  sent.Scroll = true;

  NewConfiguration configuration(m_folder.path());
  bool skipValidation = false;
  const OptionsRecord options =
      StorePhonebookImage(sent, configuration.phonebook(), skipValidation);
  const TextLines lines = TextLinesOf(sent);
  for (int k = 1; k <= kTextRows; ++k) StoreTextRow(configuration.texts(), k, lines[k - 1]);

  TransferImage built;
  BuildPhonebookImage(configuration.phonebook(), options, false, built);
  BuildTextImage(ReadTextRows(configuration.texts()), built);
  EXPECT_EQ(ImageEntries(built), ImageEntries(sent));
  EXPECT_EQ(built.Lines, sent.Lines);
  EXPECT_EQ(built.SearchHelp, sent.SearchHelp);
  EXPECT_EQ(built.DialConfirm, sent.DialConfirm);
  EXPECT_EQ(built.Scroll, sent.Scroll);
}

}  // namespace
}  // namespace qm
