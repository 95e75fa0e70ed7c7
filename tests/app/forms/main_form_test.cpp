/*
 * Drives the main window from start to close inside a temporary home folder that QM_DISPLAY_HOME
 * points at. The fixture builds ProgramWindows only when a test calls Start. This lets a test
 * first write a settings file or a configuration with MakeConfiguration, and afterwards read the
 * files back with ReadFile, TextRows and PhonebookEntries. Widgets are found by object name
 * through Find. Dialogs opened modally by a click are answered by ModalScript actions registered
 * before that click, such as TypeName for the configuration chooser and ChooseFile for file
 * dialogs. Several tests reset m_windows before reading tables back. Parameterised suites cover
 * settings files, language buttons, failed opens, text edits, screen heights and transfer check
 * boxes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/error_box.h"
#include "app/main_form.h"
#include "core/configuration.h"
#include "core/configuration_store.h"
#include "core/i18n/languages.h"
#include "core/settings_file.h"
#include "core/spreadsheet/spreadsheet.h"
#include "core/table_store.h"
#include "tests/app/forms/modal_script.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ModalScript;

// One phonebook row for MakeConfiguration, appended in the order given.
struct Entry {
  std::string name;
  std::string number;
};

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Builds a settings record as the tests expect it on disk. Byte 0 holds the language and byte 1
// the name length, the name starts at byte 2, and zeros pad the record to kSettingsRecordSize. For
// example, (1, "COM1") gives 01 04 C O M 1 followed by zeros.
std::string SettingsRecordBytes(uint8_t language, const std::string& interfaceName) {
  std::string record(kSettingsRecordSize, '\0');
  record[0] = static_cast<char>(language);
  record[1] = static_cast<char>(interfaceName.size());
  record.replace(2, interfaceName.size(), interfaceName);
  return record;
}

// Counts the entries of a folder; used to show that a cancelled dialog wrote no file.
size_t FilesIn(const fs::path& folder) {
  const auto entries = fs::directory_iterator(folder);
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

// The text the Hinweis label should show for a language, taken from its caption set.
QString Hint(Language language) {
  return QString::fromStdString(CaptionsFor(language).Hinweis);
}

// Types into the chooser's name field as an operator would, then presses OK.
ModalScript::Action TypeName(const QString& typed) {
  // Typed key by key into Dateiname, so lower-case input such as "abc" goes through the field just
  // as a keyboard would send it.
  return [typed](QDialog* chooser) {
    QTest::keyClicks(chooser->findChild<QLineEdit*>("Dateiname"), typed);
    chooser->findChild<QPushButton*>("OKBtn")->click();
  };
}

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    qputenv("QM_DISPLAY_HOME", QFile::encodeName(m_home.path()));
  }

  // Tests run side by side: each listens on a port of its own. A held configuration is not
  // waited for long.
  static StartOptions AnyPort() {
    StartOptions options;
    options.udpPort = 0;
    // The test with a briefly held configuration raises this to 10 s, because its holder lets go
    // after 200 ms.
    options.busyWait = std::chrono::milliseconds(50);
    return options;
  }
  void Start(StartOptions options = AnyPort()) {
    m_windows = std::make_unique<ProgramWindows>(std::move(options));
  }

  fs::path Home() const { return fs::path(m_home.path().toStdString()); }
  template <class T>
  T* Find(const char* name) const {
    // Searches qm's children by object name. When the name is absent, a failure naming the widget
    // is recorded and null is returned.
    T* widget = m_windows->qm.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Click(const char* name) { Find<QAbstractButton>(name)->click(); }
  // The Schnittstelle button is unhidden only while a configuration is open, so its visibility
  // stands for that state.
  bool ConfigurationShown() const { return !Find<QWidget>("Schnittstelle")->isHidden(); }
  QString Text(const char* name) const { return Find<QLineEdit>(name)->text(); }
  QString Hinweis() const { return Find<QLabel>("Hinweis")->text(); }

  // The script goes first because the click opens the chooser modally.
  void Choose(const char* button, const QString& typed) {
    ModalScript script;
    script.Then("OSDialog", TypeName(typed));
    Click(button);
  }

  // Writes a configuration's phonebook table, texts table and options record directly, without the
  // window. The keys of texts are 1-based text numbers, so {20, "ENDE"} edits record index 19, and
  // that row must already exist after CreateTextsTable.
  void MakeConfiguration(const std::string& name, const std::vector<Entry>& entries,
                         const std::map<int, std::string>& texts, OptionsRecord options) {
    const ConfigurationPaths paths = PathsFor(Home(), name);
    Table phonebook(paths.phonebook, Configuration::kPhonebookTable);
    CreatePhonebookTable(phonebook);
    phonebook.Open();
    for (const Entry& entry : entries) AppendPhonebookEntry(phonebook, entry.name, entry.number);
    Table texte(paths.texts, Configuration::kTextsTable);
    CreateTextsTable(texte);
    texte.Open();
    for (const auto& [row, text] : texts) {
      texte.MoveTo(row - 1);
      texte.Edit();
      texte.SetFieldText(Configuration::kTextField, text);
      texte.Post();
    }
    WriteOptions(paths.options, options);
  }
  // Reads every record's Text field in table order, so index i holds text number i+1.
  std::vector<std::string> TextRows(const std::string& name) const {
    Table texte(PathsFor(Home(), name).texts, "Texte");
    texte.Open();
    std::vector<std::string> rows;
    for (texte.First(); !texte.Eof(); texte.Next()) rows.push_back(texte.FieldText("Text"));
    return rows;
  }
  int PhonebookEntries(const std::string& name) const {
    Table phonebook(PathsFor(Home(), name).phonebook, "Telefonbuch");
    phonebook.Open();
    return phonebook.RecordCount();
  }

  // The whole temporary home, with every file a test wrote, goes away with the fixture.
  QTemporaryDir m_home;
  std::unique_ptr<ProgramWindows> m_windows;
};

// With no settings file, the start writes one record with language 0 (German) and an empty
// interface name. It also creates the Private folder, and the window keeps its closed size of
// 561x245.
TEST_F(MainFormTest, FirstStartAppliesGermanAndWritesTheSettingsFile) {
  Start();
  const std::string settings = ReadFile(SettingsFilePath());
  ASSERT_EQ(settings.size(), kSettingsRecordSize);
  EXPECT_EQ(settings[0], 0);
  EXPECT_EQ(settings[1], 0);
  EXPECT_EQ(Hinweis(), Hint(Language::German));
  EXPECT_EQ(Find<QLabel>("InterfaceLabel")->text(), "");
  EXPECT_TRUE(fs::is_directory(Home() / "Private"));
  EXPECT_FALSE(ConfigurationShown());
  EXPECT_EQ(m_windows->qm.size(), QSize(561, 245));
}

struct SettingsCase {
  const char* label;
  std::string file;
  Language applied;
  const char* interfaceName;
};

class StartFromSettingsTest : public MainFormTest,
                              public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(StartFromSettingsTest, AppliesTheStoredLanguageAndRewritesTheFile) {
  // Written before Start, because the settings are read while the windows are built.
  WriteFile(SettingsFilePath(), GetParam().file);
  // A file shorter than one record is an input/output error, shown before going on.
  const bool tooShort = GetParam().file.size() < kSettingsRecordSize;
  ModalScript script;
  // The box appears during the start itself, so it must be scripted beforehand.
  if (tooShort) script.ThenBox("StandardErrorBox");
  Start();
  if (tooShort) {
    ASSERT_EQ(script.boxTexts().size(), 1);
    EXPECT_EQ(
        script.boxTexts()[0],
        WithClosingPeriod(QString::fromStdString(MessagesFor(Language::German).MsgFileTooShort)));
  }
  EXPECT_EQ(Hinweis(), Hint(GetParam().applied));
  EXPECT_EQ(Find<QLabel>("InterfaceLabel")->text(), GetParam().interfaceName);
  // The record is rewritten with the language actually applied, so a stored 7 comes back as 0.
  EXPECT_EQ(
      ReadFile(SettingsFilePath()),
      SettingsRecordBytes(static_cast<uint8_t>(GetParam().applied), GetParam().interfaceName));
}

// The cases cover the following. Language byte 7 is out of range and falls back to German but
// keeps COM2. Byte 2 applies French with a device-server name. A 6-byte file is shorter than a
// record, so it brings an error box and then behaves like no file: German with an empty name.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartFromSettingsTest,
    ::testing::Values(SettingsCase{"LanguageSevenReadsAsGerman", SettingsRecordBytes(7, "COM2"),
                                   Language::German, "COM2"},
                      SettingsCase{"FrenchWithADeviceServer", SettingsRecordBytes(2, "IP_LAGER"),
                                   Language::French, "IP_LAGER"},
                      SettingsCase{"ShorterThanARecordIsShownThenLikeNoFile",
                                   std::string("\x01\x04"
                                               "COM2",
                                               6),
                                   Language::German, ""}),
    [](const auto& test) { return std::string(test.param.label); });

// The interface name can be longer than the settings record holds. Only its first 255 characters
// are written and come back after a restart, while the label shows the full name until then.
TEST_F(MainFormTest, LongInterfaceNameIsStoredAsItsFirst255Characters) {
  Start();
  QString name = "IP_";
  while (name.size() < 300) name += QLatin1Char(static_cast<char>('A' + name.size() % 26));
  m_windows->qm.SetInterfaceCaption(name);
  EXPECT_EQ(Find<QLabel>("InterfaceLabel")->text(), name);

  // A language click rewrites the settings record, which stores the current interface name.
  Click("Englisch");
  EXPECT_EQ(ReadFile(SettingsFilePath()), SettingsRecordBytes(1, name.left(255).toStdString()));

  // Restarting reads the stored, shortened name back.
  m_windows.reset();
  Start();
  EXPECT_EQ(Find<QLabel>("InterfaceLabel")->text(), name.left(255));
}

struct LanguageCase {
  const char* button;
  uint8_t index;
  const char* hint;
};

class LanguageButtonTest : public MainFormTest,
                           public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageButtonTest, SwitchesTheCaptionsAndStoresTheLanguage) {
  // The test starts from a language other than the button's (Dutch for the English button, English
  // for the others), so every click is a real change.
  WriteFile(SettingsFilePath(), SettingsRecordBytes(GetParam().index == 1 ? 3 : 1, "COM1"));
  Start();
  Click(GetParam().button);
  EXPECT_EQ(Hinweis(), QString::fromUtf8(GetParam().hint));
  // LanguageIndex reports the language now applied, which must match the byte written to the file.
  EXPECT_EQ(LanguageIndex(), GetParam().index);
  EXPECT_EQ(ReadFile(SettingsFilePath()), SettingsRecordBytes(GetParam().index, "COM1"));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LanguageButtonTest,
    ::testing::Values(
        LanguageCase{"Deutsch", 0,
                     "Legen Sie eine neue Konfiguration an oder öffnen Sie eine bestehende "
                     "Konfiguration !"},
        LanguageCase{"Englisch", 1, "Create a new configuration or open an existing one !"},
        LanguageCase{"Franzoesisch", 2,
                     "Créer une nouvelle configuration ou ouvrir une configuration existante!"},
        LanguageCase{"Holland", 3,
                     "Begin een nieuwe configuratie of open een bestaande configuratie !"}),
    [](const auto& test) { return std::string(test.param.button); });

TEST_F(MainFormTest, LanguageSwitchKeepsTheOpenConfiguration) {
  // The options record is {true, false, true}, for Suchhilfe, Anwahlbestaetigung and scrollen.
  MakeConfiguration("LAGER", {{"MEIER", "0123"}, {"ADAM", "*1"}}, {{1, "HALLO"}, {20, "ENDE"}},
                    {true, false, true});
  Start();
  Choose("Oeffnen", "lager");
  ASSERT_TRUE(ConfigurationShown());
  // These two boxes are changed before the switch, so the test can check that the new language
  // keeps them as they were set.
  Click("Spracheinstellung");
  Click("TexteUebertragen");

  Click("Holland");

  EXPECT_EQ(Text("Konfigurationsname"), "LAGER");
  const QAbstractItemModel* grid = Find<QTableView>("TBGrid")->model();
  ASSERT_EQ(grid->rowCount(), 2);
  // The entry appended second is listed first, so the grid does not keep the order in which
  // entries were appended.
  EXPECT_EQ(grid->index(0, 0).data().toString(), "ADAM");
  EXPECT_EQ(grid->headerData(0, Qt::Horizontal).toString(), "Naam");
  EXPECT_EQ(Text("Edit1"), "HALLO");
  EXPECT_EQ(Text("Edit20"), "ENDE");
  const std::map<const char*, bool> checked = {
      {"Suchhilfe", true},         {"Anwahlbestaetigung", false},    {"scrollen", true},
      {"Spracheinstellung", true}, {"TelefonbuchUebertragen", true}, {"TexteUebertragen", false}};
  for (const auto& [box, state] : checked)
    EXPECT_EQ(Find<QCheckBox>(box)->isChecked(), state) << box;
  // The options file still holds 01 00 01. Neither the language switch nor the transfer-choice
  // boxes changed it.
  EXPECT_EQ(ReadFile(PathsFor(Home(), "LAGER").options), std::string("\x01\x00\x01", 3));
}

TEST_F(MainFormTest, ChooserListsTheConfigurationsAndTakesADoubleClickedOne) {
  MakeConfiguration("ZETA", {}, {}, {});
  MakeConfiguration("ALPHA", {}, {}, {});
  Start();
  Click("Englisch");
  ModalScript script;
  script.Then("OSDialog", [](QDialog* chooser) {
    EXPECT_EQ(chooser->windowTitle(), "Open an existing configuration");
    EXPECT_EQ(chooser->findChild<QLabel*>("BestehendeKonfigurationen")->text(),
              "Existing configurations");
    EXPECT_EQ(chooser->findChild<QLabel*>("Konfiguration")->text(), "Configuration");
    EXPECT_EQ(chooser->findChild<QPushButton*>("CancelBtn")->text(), "Cancel");
    auto* list = chooser->findChild<QListWidget*>("Konfigurationen");
    // The list holds both configurations, sorted by name rather than by the order in which they
    // were created.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "ALPHA");
    EXPECT_EQ(list->item(1)->text(), "ZETA");
    // A double click is a press and release followed by a second press as a double click.
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
    // A working double click has already closed the chooser. Otherwise, rejecting it lets Click
    // return so the test can fail instead of hanging.
    if (chooser->isVisible()) {
      ADD_FAILURE() << "double click did not close the chooser";
      chooser->reject();
    }
  });
  Click("Oeffnen");
  EXPECT_EQ(Text("Konfigurationsname"), "ZETA");
  EXPECT_TRUE(ConfigurationShown());
}

TEST_F(MainFormTest, NewCreatesAnEmptyConfigurationFromTheTypedName) {
  Start();
  Choose("Neu", "abc");
  // The typed name "abc" comes back upper case and is used for the file names.
  EXPECT_EQ(Text("Konfigurationsname"), "ABC");
  EXPECT_TRUE(ConfigurationShown());
  EXPECT_EQ(Hinweis(), Hint(Language::German));
  for (const char* file : {"ABC.QM", "ABC1.DB", "ABC2.DB"})
    EXPECT_TRUE(fs::exists(Home() / file)) << file;
  // ABC.QM is the options record; a new configuration has all three options off.
  EXPECT_EQ(ReadFile(Home() / "ABC.QM"), std::string(3, '\0'));

  m_windows.reset();
  // A new texts table has 20 empty rows, and the phonebook is empty.
  EXPECT_EQ(TextRows("ABC"), std::vector<std::string>(20));
  EXPECT_EQ(PhonebookEntries("ABC"), 0);
}

TEST_F(MainFormTest, NewWithTheNameOfAnExistingConfigurationEmptiesIt) {
  // Neu with an existing name must overwrite this filled configuration rather than open it.
  MakeConfiguration("ABC", {{"MEIER", "0123"}}, {{3, "ALT"}}, {true, true, true});
  Start();
  Choose("Neu", "ABC");
  EXPECT_EQ(Find<QTableView>("TBGrid")->model()->rowCount(), 0);
  EXPECT_EQ(Text("Edit3"), "");
  EXPECT_FALSE(Find<QCheckBox>("Suchhilfe")->isChecked());
  EXPECT_EQ(ReadFile(Home() / "ABC.QM"), std::string(3, '\0'));

  m_windows.reset();
  EXPECT_EQ(TextRows("ABC"), std::vector<std::string>(20));
  EXPECT_EQ(PhonebookEntries("ABC"), 0);
}

// Cancelling the Neu chooser also closes the configuration that was open, and the window returns
// to its closed size.
TEST_F(MainFormTest, CancelledNewLeavesNoConfigurationOpen) {
  MakeConfiguration("ABC", {}, {}, {});
  Start();
  Choose("Oeffnen", "ABC");
  ASSERT_TRUE(ConfigurationShown());
  ModalScript script;
  script.Then("OSDialog", [](QDialog* chooser) { chooser->reject(); });
  Click("Neu");
  EXPECT_FALSE(ConfigurationShown());
  EXPECT_EQ(Text("Konfigurationsname"), "");
  EXPECT_EQ(m_windows->qm.size(), QSize(561, 245));
}

struct OpenFailureCase {
  const char* label;
  // Spoils the configuration LAGER; a table it opens stays open during the attempt.
  std::function<void(const ConfigurationPaths&, std::optional<Table>&)> spoil;
  // The message shown: an invalid configuration unless another program holds it.
  std::string MessageStrings::*message = &MessageStrings::MsgInvalidConfiguration;
};

class OpenFailureTest : public MainFormTest,
                        public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailureTest, ReportsWhyAndStaysClosed) {
  MakeConfiguration("LAGER", {{"MEIER", "0123"}}, {}, {});
  const ConfigurationPaths paths = PathsFor(Home(), "LAGER");
  // Filled only by the case that holds the phonebook open, and released before the table is read
  // back.
  std::optional<Table> heldElsewhere;
  GetParam().spoil(paths, heldElsewhere);
  Start();
  ModalScript script;
  // The chooser is answered first, and then the error box raised by the failed open.
  script.Then("OSDialog", TypeName("LAGER")).ThenBox("StandardErrorBox");
  Click("Oeffnen");

  EXPECT_EQ(script.boxTexts(), QStringList{WithClosingPeriod(QString::fromStdString(
                                   MessagesFor(Language::German).*GetParam().message))});
  EXPECT_FALSE(ConfigurationShown());
  EXPECT_EQ(Text("Konfigurationsname"), "");
  EXPECT_EQ(Hinweis(), Hint(Language::German));
  // Whatever the attempt opened is closed again.
  heldElsewhere.reset();
  EXPECT_EQ(PhonebookEntries("LAGER"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Open, OpenFailureTest,
    ::testing::Values(OpenFailureCase{"OptionsFileMissing",
                                      [](const ConfigurationPaths& paths, std::optional<Table>&) {
                                        fs::remove(paths.options);
                                      }},
                      OpenFailureCase{
                          "PhonebookOpenInAnotherTable",
                          [](const ConfigurationPaths& paths, std::optional<Table>& held) {
                            // A second Table on the phonebook is held open before Start. The
                            // window's open then fails with MsgTableBusy after the 50 ms busyWait.
                            held.emplace(paths.phonebook, "Telefonbuch");
                            held->Open();
                          },
                          &MessageStrings::MsgTableBusy},
                      OpenFailureCase{"TextsTableMissing",
                                      [](const ConfigurationPaths& paths, std::optional<Table>&) {
                                        fs::remove(paths.texts);
                                      }},
                      OpenFailureCase{"TextsTableDamaged",
                                      [](const ConfigurationPaths& paths, std::optional<Table>&) {
                                        // Leaves a texts file that exists but cannot be read as a
                                        // table.
                                        WriteFile(paths.texts, "not a table");
                                      }}),
    [](const auto& test) { return std::string(test.param.label); });

// Another program holding the configuration for a moment (a send from the shell) is waited for.
TEST_F(MainFormTest, OpenWaitsForAConfigurationHeldForAMoment) {
  MakeConfiguration("LAGER", {{"MEIER", "0123"}}, {}, {});
  std::optional<Configuration> heldElsewhere;
  // The configuration is held with exclusive access before the window tries to open it.
  heldElsewhere.emplace(Home(), "LAGER", Configuration::Access::Exclusive);
  StartOptions options = AnyPort();
  options.busyWait = std::chrono::seconds(10);
  Start(options);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    heldElsewhere.reset();
  });
  ModalScript script;
  script.Then("OSDialog", TypeName("LAGER"));
  Click("Oeffnen");
  // Joined only after the click, because the open has to wait while this thread lets go of the
  // configuration.
  release.join();
  EXPECT_TRUE(ConfigurationShown());
  EXPECT_EQ(Text("Konfigurationsname"), "LAGER");
}

struct TextEditCase {
  const char* label;
  const char* edit;
  std::function<void(QLineEdit*)> change;
  const char* shownAfter;
  const char* rowAfter;
  bool refused;
};

class LeaveTextEditTest : public MainFormTest,
                          public ::testing::WithParamInterface<TextEditCase> {};

// Text rows are stored only when the field was modified by input and then loses focus. setText
// alone leaves the stored row unchanged, while typed text is written. A character outside
// Windows-1252 brings an error box and restores the field.
TEST_P(LeaveTextEditTest, StoresOnlyAModifiedText) {
  MakeConfiguration("LAGER", {}, {{1, "HALLO"}}, {});
  Start();
  Choose("Oeffnen", "LAGER");
  auto* edit = Find<QLineEdit>(GetParam().edit);
  GetParam().change(edit);
  {
    ModalScript script;
    if (GetParam().refused) script.ThenBox("StandardErrorBox");
    // A FocusOut sent straight to the field triggers the store without any real change of focus.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &leave);
    if (GetParam().refused) {
      EXPECT_EQ(
          script.boxTexts(),
          QStringList{QString::fromStdString(MessagesFor(Language::German).MsgInvalidCharacter)});
    }
  }
  EXPECT_EQ(edit->text(), QString::fromUtf8(GetParam().shownAfter));

  // The text number is taken from the edit's name: "Edit7".mid(4) is "7", which is row 7, index 6
  // of TextRows.
  const int row = QString(GetParam().edit).mid(4).toInt();
  m_windows.reset();
  EXPECT_EQ(TextRows("LAGER")[row - 1], GetParam().rowAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LeaveTextEditTest,
    ::testing::Values(TextEditCase{"UnchangedWritesNothing", "Edit1",
                                   [](QLineEdit* edit) { edit->setText("ANDERS"); }, "ANDERS",
                                   "HALLO", false},
                      TextEditCase{"ChangedWritesItsRow", "Edit7",
                                   [](QLineEdit* edit) { QTest::keyClicks(edit, "Neu 7"); },
                                   "Neu 7", "Neu 7", false},
                      TextEditCase{"CharacterOutsideCp1252IsRefused", "Edit1",
                                   [](QLineEdit* edit) {
                                     // Key_unknown together with the text Ω inserts that character
                                     // as typed input, which no Latin-1 key click could produce.
                                     QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown,
                                                         QString("Ω"), Qt::NoModifier);
                                   },
                                   "HALLO", "HALLO", true}),
    [](const auto& test) { return std::string(test.param.label); });

struct HeightCase {
  int screen;
  QSize window;
};

class WindowHeightTest : public MainFormTest, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(WindowHeightTest, OpenConfigurationFitsTheScreen) {
  StartOptions options = AnyPort();
  // Replaces the real screen height with the case's value when the window is sized for an open
  // configuration.
  options.screenHeight = [screen = GetParam().screen] { return screen; };
  Start(std::move(options));
  Choose("Neu", "ABC");
  EXPECT_EQ(m_windows->qm.size(), GetParam().window);
}

// Screen heights 876 and 875 both give 561x825, while 800 gives 580x750.
INSTANTIATE_TEST_SUITE_P(Screens, WindowHeightTest,
                         ::testing::Values(HeightCase{876, {561, 825}}, HeightCase{875, {561, 825}},
                                           HeightCase{800, {580, 750}}),
                         [](const auto& test) { return std::to_string(test.param.screen); });

TEST_F(MainFormTest, ResizingAnOpenConfigurationFollowsTheSizeRule) {
  Start();
  // Shown so that resize requests go through the window and its size rule.
  m_windows->qm.show();
  Choose("Neu", "ABC");
  const std::pair<QSize, QSize> cases[] = {
      {{600, 700}, {580, 700}}, {{500, 900}, {561, 825}}, {{561, 824}, {580, 824}}};
  for (const auto& [requested, expected] : cases) {
    m_windows->qm.resize(requested);
    // Lets the resize handling run before the size is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_windows->qm.size(), expected) << requested.width() << "x" << requested.height();
  }
}

struct TransferCase {
  const char* label;
  bool phonebook;
  bool texts;
  bool enabled;
};

class TransferButtonsTest : public MainFormTest,
                            public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferButtonsTest, AreEnabledWhileSomethingIsToBeTransferred) {
  Start();
  for (const auto& [box, wanted] : {std::pair{"TelefonbuchUebertragen", GetParam().phonebook},
                                    std::pair{"TexteUebertragen", GetParam().texts}}) {
    // A box is clicked only when its state differs from the one wanted, so both boxes end as the
    // case asks whatever they started with.
    if (Find<QCheckBox>(box)->isChecked() != wanted) Click(box);
  }
  EXPECT_EQ(Find<QPushButton>("Empfangen")->isEnabled(), GetParam().enabled);
  EXPECT_EQ(Find<QPushButton>("Senden")->isEnabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Boxes, TransferButtonsTest,
                         ::testing::Values(TransferCase{"NeitherChecked", false, false, false},
                                           TransferCase{"PhonebookChecked", true, false, true},
                                           TransferCase{"TextsChecked", false, true, true},
                                           TransferCase{"BothChecked", true, true, true}),
                         [](const auto& test) { return std::string(test.param.label); });

// Each click rewrites ABC.QM straight away: byte 1 follows Anwahlbestaetigung and byte 2 follows
// scrollen.
TEST_F(MainFormTest, OptionCheckBoxesAreStoredWhileAConfigurationIsOpen) {
  Start();
  Choose("Neu", "ABC");
  Click("Anwahlbestaetigung");
  EXPECT_EQ(ReadFile(Home() / "ABC.QM"), std::string("\x00\x01\x00", 3));
  Click("scrollen");
  EXPECT_EQ(ReadFile(Home() / "ABC.QM"), std::string("\x00\x01\x01", 3));
}

// Chooses the file in OpenDialog1 or SaveDialog1 as an operator would, and keeps the folder and
// the format filters the dialog came up with.
struct FileChoice {
  QString folder;
  QStringList filters;
};

ModalScript::Action ChooseFile(const fs::path& file, FileChoice* seen = nullptr) {
  // When seen is given, it records the folder and filters the dialog opened with, before the
  // folder is changed.
  return [file, seen](QDialog* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr);
    if (seen) *seen = {files->directory().absolutePath(), files->nameFilters()};
    // Typed into the dialog's name field, as selectFile leaves a focused field alone.
    files->setDirectory(QString::fromStdString(file.parent_path().string()));
    auto* name = files->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(file.filename().string()));
    dialog->accept();  // QFileDialog::accept, as its Open or Save button does
  };
}

// One "name|number" string per grid row, from the first two columns.
QStringList GridRows(const QTableView* grid) {
  QStringList rows;
  const QAbstractItemModel* model = grid->model();
  for (int row = 0; row < model->rowCount(); ++row)
    rows << model->index(row, 0).data().toString() + "|" + model->index(row, 1).data().toString();
  return rows;
}

class SpreadsheetButtonsTest : public MainFormTest {
 protected:
  // Copies the two sheet fixtures into the home folder, so imports and exports stay inside it. It
  // then opens LAGER, which holds one phonebook entry, one text and Suchhilfe on.
  void SetUp() override {
    MainFormTest::SetUp();
    fs::create_directory(Sheets());
    for (const char* name : {"lower_names.xlsx", "invalid_number_row2.xls"})
      fs::copy_file(fs::path(QM_SPREADSHEET_FIXTURES) / name, Sheets() / name);
    MakeConfiguration("LAGER", {{"ALT", "1"}}, {{1, "HALLO"}}, {true, false, false});
    Start();
    Choose("Oeffnen", "LAGER");
    ASSERT_TRUE(ConfigurationShown());
  }
  fs::path Sheets() const { return Home() / "tabellen"; }
  QTableView* Grid() const { return Find<QTableView>("TBGrid"); }
  // Message text in German, since these tests choose no language.
  QString Shown(std::string MessageStrings::*key) const {
    return QString::fromStdString(MessagesFor(Language::German).*key);
  }
};

TEST_F(SpreadsheetButtonsTest, ImportFillsTheGridAndExportWritesItFromTheSameFolder) {
  EXPECT_TRUE(Find<QPushButton>("BitBtn1")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("BitBtn2")->isEnabled());
  FileChoice opened;
  {
    ModalScript script;
    script.Then("OpenDialog1", ChooseFile(Sheets() / "lower_names.xlsx", &opened));
    Click("BitBtn1");
  }
  // The open dialog lists .xlsx first and also offers .xls.
  EXPECT_TRUE(opened.filters.value(0).contains("*.xlsx"));
  EXPECT_TRUE(opened.filters.join(" ").contains("*.xls)"));
  EXPECT_EQ(GridRows(Grid()),
            (QStringList{"MüLLER HANS|0711123456", "SCHMIDT ANNA|0891234", "öZDEMIR ALI|*#31"}));

  FileChoice saved;
  {
    ModalScript script;
    script.Then("SaveDialog1", ChooseFile(Sheets() / "export.xlsx", &saved));
    Click("BitBtn2");
  }
  // The save dialog opens in the folder last used for import.
  EXPECT_EQ(saved.folder.toStdString(), Sheets().string()) << "LastExcelFolder";
  EXPECT_EQ(saved.filters.value(0), "xlsx (*.xlsx)");
  const SheetResult<SheetCells> written = ReadActiveSheet(Sheets() / "export.xlsx");
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(written.value().RowCount(), 3u);
  EXPECT_EQ(written.value().Cell(3, 1), "öZDEMIR ALI");
  EXPECT_EQ(written.value().Cell(3, 2), "*#31");

  m_windows.reset();
  // The import was stored as well: three phonebook rows, with the text and options unchanged.
  EXPECT_EQ(PhonebookEntries("LAGER"), 3);
  EXPECT_EQ(TextRows("LAGER")[0], "HALLO");
  EXPECT_EQ(ReadFile(PathsFor(Home(), "LAGER").options), std::string("\x01\x00\x00", 3));
}

TEST_F(SpreadsheetButtonsTest, RefusedImportShowsTheMessageAndKeepsTheGrid) {
  ModalScript script;
  // The sheet is refused, so an error box follows the file dialog.
  script.Then("OpenDialog1", ChooseFile(Sheets() / "invalid_number_row2.xls"))
      .ThenBox("StandardErrorBox");
  Click("BitBtn1");

  EXPECT_EQ(script.boxTexts(),
            QStringList{WithClosingPeriod(Shown(&MessageStrings::MsgExcelColumns))});
  // Nothing from the refused sheet reaches the grid.
  EXPECT_EQ(GridRows(Grid()), QStringList{"ALT|1"});
}

TEST_F(SpreadsheetButtonsTest, ExportToAFormatWithoutWriterIsANoticeAndWritesNothing) {
  ModalScript script;
  // .xls has no writer here, so saving brings a notice box instead of an error.
  script.Then("SaveDialog1", ChooseFile(Sheets() / "alt.xls")).ThenBox("NoticeBox");
  Click("BitBtn2");

  EXPECT_EQ(script.boxTexts(), QStringList{Shown(&MessageStrings::MsgExcelNotStarted)});
  EXPECT_FALSE(fs::exists(Sheets() / "alt.xls"));
}

TEST_F(SpreadsheetButtonsTest, CancelledDialogsChangeNothing) {
  for (const char* button : {"BitBtn1", "BitBtn2"}) {
    ModalScript script;
    script.Then(button == std::string("BitBtn1") ? "OpenDialog1" : "SaveDialog1",
                [](QDialog* dialog) { dialog->reject(); });
    Click(button);
  }
  EXPECT_EQ(GridRows(Grid()), QStringList{"ALT|1"});
  // Only the two copied fixtures remain, so neither cancelled dialog wrote a file.
  EXPECT_EQ(FilesIn(Sheets()), 2u);
}

TEST_F(MainFormTest, PortTakenShowsTheGermanNoticeAndTheProgramGoesOn) {
  // Taken by this test; if another program has it, it is taken all the same.
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(4001);
  ::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address);

  ModalScript script;
  script.ThenBox("NoticeBox");
  // StartOptions{} is used instead of AnyPort, so the window tries the port this socket holds.
  Start(StartOptions{});
  ::close(holder);

  EXPECT_EQ(script.boxTexts(),
            QStringList{"Ein Programm verwendet den Port 4001 (bsp. Saldek ZE-Ravuz).\r\n"
                        "Bitte beenden Sie das Programm und starten Sie QM-Ravedav neu!"});
  // UdpPort reports 0 when no port could be bound, yet the start still finishes and writes its
  // settings.
  EXPECT_EQ(m_windows->qm.UdpPort(), 0);
  EXPECT_EQ(Hinweis(), Hint(Language::German));
  EXPECT_EQ(ReadFile(SettingsFilePath()).size(), kSettingsRecordSize);
}

TEST_F(MainFormTest, DatagramsReachTheWindowOnTheGuiThread) {
  Start();
  std::optional<std::pair<QString, QByteArray>> received;
  // The slot records the sender and bytes of the first datagram, and checks that it runs on the
  // application's thread.
  QObject::connect(&m_windows->qm, &MainForm::DatagramReceived,
                   [&](const QString& source, const QByteArray& bytes) {
                     EXPECT_EQ(QThread::currentThread(), qApp->thread());
                     received.emplace(source, bytes);
                   });
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Sent over loopback to the port the window was given, since AnyPort leaves the choice to the
  // system.
  address.sin_port = htons(m_windows->qm.UdpPort());
  const char datagram[] = {0x1E, 0x06};
  ::sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
  ::close(sender);

  // qWaitFor keeps processing events until the datagram arrives or its timeout runs out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.has_value(); }));
  EXPECT_EQ(received->first, "127.0.0.1");
  EXPECT_EQ(received->second, QByteArray("\x1E\x06", 2));
}

// Keys go where the focus is, as they do under a user's hands.
void KeysToFocus(const QString& text) {
  // The focus widget is looked up again for each key, and toLatin1 suits the plain letters typed
  // here.
  for (const QChar character : text)
    QTest::keyClick(QApplication::focusWidget(), character.toLatin1());
}

TEST_F(MainFormTest, ChooserTakesATypedNameAndEnterAlsoAfterACancelClick) {
  Start();
  m_windows->qm.show();
  // On the first pass the chooser is cancelled with a mouse click, and on the second a name is
  // typed and Return pressed. Both passes check that the focus starts in Dateiname.
  for (const bool cancelFirst : {true, false}) {
    SCOPED_TRACE(cancelFirst);
    ModalScript script;
    script.Then("OSDialog", [&](QDialog* chooser) {
      // The chooser must be the active window before keys can go to its focused field.
      ASSERT_TRUE(QTest::qWaitForWindowActive(chooser));
      EXPECT_EQ(QApplication::focusWidget(), chooser->findChild<QLineEdit*>("Dateiname"));
      if (cancelFirst) {
        QTest::mouseClick(chooser->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
        return;
      }
      KeysToFocus("abc");
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    Click("Neu");
    EXPECT_EQ(ConfigurationShown(), !cancelFirst);
  }
  EXPECT_EQ(Text("Konfigurationsname"), "ABC");
  EXPECT_TRUE(fs::exists(Home() / "ABC.QM"));

  // Escape after typing cancels the open chooser. The configuration opened before is closed, and
  // no XYZ configuration is created.
  ModalScript escape;
  escape.Then("OSDialog", [](QDialog* chooser) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(chooser));
    KeysToFocus("xyz");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  });
  Click("Oeffnen");
  EXPECT_FALSE(ConfigurationShown());
  EXPECT_FALSE(fs::exists(Home() / "XYZ.QM"));
}

TEST_F(MainFormTest, TableErrorIsAPlainSentenceInTheCurrentLanguageWithThePathInTheDetails) {
  MakeConfiguration("ABC", {}, {}, {});
  Start();
  // French is chosen, so the error sentence must appear in French.
  Click("Franzoesisch");
  // Another program holds the phonebook table.
  Table held(PathsFor(Home(), "ABC").phonebook, Configuration::kPhonebookTable);
  held.Open();
  ModalScript script;
  QString details;
  // The box action keeps the detailed text before accepting, while the visible text is collected
  // by the script.
  script.Then("OSDialog", TypeName("abc")).Then("StandardErrorBox", [&](QDialog* box) {
    details = qobject_cast<QMessageBox*>(box)->detailedText();
    box->accept();
  });
  Click("Neu");
  ASSERT_EQ(script.boxTexts().size(), 1);
  EXPECT_EQ(script.boxTexts()[0], "La table est utilisée par un autre programme.");
  EXPECT_TRUE(details.contains(QString::fromStdString(PathsFor(Home(), "ABC").phonebook.string())))
      << details.toStdString();
  EXPECT_FALSE(ConfigurationShown());
}

}  // namespace
}  // namespace qm
