/*
 * Tests the settings file and where the program folder lies. ReadSettings and WriteSettings move
 * one fixed-size record: a language byte, a length byte and the interface name in CP1252.
 * ProgramFolder, SettingsFilePath and ChooseProgramFolder decide the folder that holds it. The
 * fixture gives each test its own folder under the system temporary directory and removes it
 * afterwards; PadRight is tested separately at the end.
 */
#include "core/settings_file.h"

#include "core/i18n/user_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qm {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep folders apart between tests and between runs of the binary
    // at the same time.
    m_folder = fs::temp_directory_path() /
               ("qm_settings_" + std::to_string(getpid()) + "_" + info->name());
    fs::create_directories(m_folder);
    // The program folder test expects SettingsFilePath to be this same name inside m_folder.
    m_file = m_folder / "QM_DISPLAY_128.DAT";
  }
  void TearDown() override { fs::remove_all(m_folder); }

  std::string FileBytes() const {
    std::ifstream in(m_file, std::ios::binary);
    // Reads raw bytes, with no newline translation, so zero bytes and 0xFC come back as written.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void PutFileBytes(const std::string& bytes) const {
    // Truncates the file and writes the bytes; the temporary stream closes at the end of the
    // statement.
    std::ofstream(m_file, std::ios::binary) << bytes;
  }

  fs::path m_folder;
  fs::path m_file;
};

TEST_F(SettingsFileTest, MissingFileReadsAsNothing) {
  EXPECT_EQ(ReadSettings(m_file), std::nullopt);
}

TEST_F(SettingsFileTest, RecordIsLanguageLengthAndCp1252Name) {
  ASSERT_TRUE(WriteSettings(m_file, {2, "IP_Büro"}));
  const std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), kSettingsRecordSize);
  // The length byte counts CP1252 bytes: IP_Büro is 7 characters stored in 7 bytes, with ü as the
  // single byte 0xFC.
  EXPECT_EQ(bytes.substr(0, 9), std::string("\x02\x07IP_B\xFCro"));

  const auto record = ReadSettings(m_file);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->language, 2);
  EXPECT_EQ(record->interfaceName, "IP_Büro");
}

TEST_F(SettingsFileTest, RewritingReplacesTheWholeRecord) {
  ASSERT_TRUE(WriteSettings(m_file, {1, "IP_DEVICE-SERVER-7"}));
  ASSERT_TRUE(WriteSettings(m_file, {0, ""}));
  // An empty name written over a longer one leaves only zero bytes, so nothing of the old name
  // stays past the new length.
  EXPECT_EQ(FileBytes(), std::string(kSettingsRecordSize, '\0'));
}

// The cut counts characters, not UTF-8 bytes. 300 Ü are 600 UTF-8 bytes but become 255 one-byte
// 0xDC characters, and the length byte reads 255.
TEST_F(SettingsFileTest, LongNamesAreCutTo255Characters) {
  const struct {
    std::string name;
    std::string stored;
  } cases[] = {
      {std::string(300, 'A'), std::string(255, 'A')},
      {[] {
         std::string name;
         for (int i = 0; i < 300; ++i) name += "Ü";
         return name;
       }(),
       std::string(255, '\xDC')},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteSettings(m_file, {0, c.name}));
    const std::string bytes = FileBytes();
    ASSERT_EQ(bytes.size(), kSettingsRecordSize);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 255);
    EXPECT_EQ(bytes.substr(2), c.stored);
  }
}

TEST_F(SettingsFileTest, CharacterOutsideTheCodePageIsStoredAsQuestionMark) {
  // Ω has no CP1252 byte, so it is written as '?' and reads back that way.
  ASSERT_TRUE(WriteSettings(m_file, {0, "IP_Ω-1"}));
  EXPECT_EQ(ReadSettings(m_file)->interfaceName, "IP_?-1");
}

TEST_F(SettingsFileTest, ReadKeepsTheLanguageByteAndIgnoresBytesAfterTheName) {
  // The language byte 7 is returned as stored, not mapped to a language. Only the 4 bytes the
  // length names are read, and the filler and the bytes past the record are ignored.
  std::string bytes(kSettingsRecordSize, 'x');
  bytes[0] = 7;
  bytes[1] = 4;
  bytes.replace(2, 4, "COM3");
  PutFileBytes(bytes + "extra");
  const auto record = ReadSettings(m_file);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->language, 7);
  EXPECT_EQ(record->interfaceName, "COM3");
}

TEST_F(SettingsFileTest, FileShorterThanOneRecordIsAnInputOutputErrorNamingTheFile) {
  // Sizes 0, 1 and one short of a record each throw UserError keyed to MsgFileTooShort, with the
  // file's path in its details.
  for (const size_t size : {size_t{0}, size_t{1}, kSettingsRecordSize - 1}) {
    SCOPED_TRACE(size);
    PutFileBytes(std::string(size, '\0'));
    try {
      ReadSettings(m_file);
      ADD_FAILURE() << "read";
    } catch (const UserError& error) {
      EXPECT_EQ(error.MessageKey(), &MessageStrings::MsgFileTooShort);
      EXPECT_NE(error.Details().find(m_file.string()), std::string::npos) << error.Details();
    }
  }
}

TEST_F(SettingsFileTest, UnwritablePlaceFailsQuietly) {
  // A missing parent folder and a path that is a folder both make WriteSettings return false,
  // without throwing.
  EXPECT_FALSE(WriteSettings(m_folder / "missing" / "QM_DISPLAY_128.DAT", {1, "COM1"}));
  EXPECT_FALSE(WriteSettings(m_folder, {1, "COM1"}));  // a folder, not a file
}

TEST_F(SettingsFileTest, ProgramFolderIsTheHomeVariableOrTheExecutablesFolder) {
  // The variable is saved and restored so later tests see it as before; if it was unset, it stays
  // unset.
  const char* saved = std::getenv("QM_DISPLAY_HOME");
  const std::string savedValue = saved ? saved : "";

  setenv("QM_DISPLAY_HOME", m_folder.c_str(), 1);
  EXPECT_EQ(ProgramFolder(), m_folder);
  EXPECT_EQ(SettingsFilePath(), m_file);

  unsetenv("QM_DISPLAY_HOME");
  // With the variable unset, the running executable's folder is chosen, where the test binary
  // qm_core_test lies.
  EXPECT_TRUE(fs::exists(ProgramFolder() / "qm_core_test"));
  EXPECT_EQ(SettingsFilePath().filename(), "QM_DISPLAY_128.DAT");

  if (saved) setenv("QM_DISPLAY_HOME", savedValue.c_str(), 1);
}

TEST_F(SettingsFileTest, ProgramFolderRuleHomeThenOwnWritableFolderThenPerUserFolder) {
  const fs::path portable = m_folder / "portable";
  const fs::path readOnly = m_folder / "readonly";
  const fs::path installed = m_folder / "usr" / "bin";
  const fs::path data = m_folder / "data";
  const fs::path user = m_folder / "user";
  fs::create_directories(portable);
  fs::create_directories(readOnly);
  fs::create_directories(installed);
  fs::create_directories(m_folder / "usr/share/applications");
  // The desktop file beside usr/bin sets up the installed case below, where that executable's
  // folder is passed over even though it is writable.
  std::ofstream(m_folder / "usr/share/applications/QM_DISPLAY_128.desktop") << "[Desktop Entry]\n";
  // From the cases: a set home wins. Otherwise a writable, non-installed executable folder is
  // chosen. Otherwise QM_DISPLAY_128 under an absolute XDG data home. Otherwise
  // .local/share/QM_DISPLAY_128 under the user home.
  const struct {
    const char* what;
    std::string home;
    fs::path executable;
    std::string xdgDataHome;
    fs::path chosen;
  } cases[] = {
      {"the variable over a writable folder", "/srv/qm", portable, data.string(), "/srv/qm"},
      {"the variable over a read-only folder", "/srv/qm", readOnly, "", "/srv/qm"},
      {"a build or portable copy", "", portable, data.string(), portable},
      {"read-only: the data home", "", readOnly, data.string(), data / "QM_DISPLAY_128"},
      {"read-only, no data home", "", readOnly, "", user / ".local/share/QM_DISPLAY_128"},
      {"a relative data home is ignored", "", readOnly, "rel",
       user / ".local/share/QM_DISPLAY_128"},
      {"an installed copy even when writable", "", installed, data.string(),
       data / "QM_DISPLAY_128"},
      {"the executable unknown", "", fs::path(), data.string(), data / "QM_DISPLAY_128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // data and user are removed each time, so the is_directory check shows that the choice created
    // the folder itself.
    fs::remove_all(data);
    fs::remove_all(user);
    const FolderSources sources{
        .home = c.home,
        .executableFolder = c.executable,
        .xdgDataHome = c.xdgDataHome,
        .userHome = user.string(),
        .writable = [](const fs::path& folder) { return folder.filename() != "readonly"; }};
    EXPECT_EQ(ChooseProgramFolder(sources), c.chosen);
    // Only folders chosen without the home variable must exist afterwards; /srv/qm is neither
    // created nor checked.
    if (c.home.empty()) {
      EXPECT_TRUE(fs::is_directory(c.chosen));
    }
  }
}

// Counts characters, not bytes: MÜLLER is 6 characters, so padding to 8 adds two blanks. A text as
// long or longer comes back unchanged, and n of 0 changes nothing.
TEST(PadRight, AppendsBlanksUpToNCharactersAndNeverCuts) {
  const struct {
    const char* text;
    size_t n;
    const char* padded;
  } cases[] = {
      {"", 3, "   "},          {"AB", 5, "AB   "}, {"ABC", 3, "ABC"},
      {"ABCDEF", 3, "ABCDEF"}, {"X", 0, "X"},      {"MÜLLER", 8, "MÜLLER  "},
  };
  for (const auto& c : cases) EXPECT_EQ(PadRight(c.text, c.n), c.padded) << c.text;
}

}  // namespace
}  // namespace qm
