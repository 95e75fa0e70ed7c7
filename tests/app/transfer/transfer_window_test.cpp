/*
 * Drives the program's main window end to end against simulated QMs. Two of them sit on
 * pseudo-terminals that a ports file in a temporary home maps to COM1 and COM2, and a third is
 * reached over UDP behind a device-server simulator shared by the whole suite. SetUp writes the
 * ports file and the environment before any test calls Start, which builds the windows with short
 * link timing and opens a configuration through a scripted file chooser. Tests then press send or
 * read, answer modal dialogs through ModalScript handlers registered before the click, and act
 * mid-transfer through OnStatus hooks. Results are checked in the interface dialog, in the
 * simulators' memory, and in what the configuration holds after the windows are destroyed.
 */
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "core/configuration.h"
#include "core/i18n/languages.h"
#include "core/settings_file.h"
#include "tests/app/forms/modal_script.h"
#include "tests/support/simulated_device.h"
#include "tests/support/temp_folder.h"
#include "tools/ds-sim/simulator.h"
#include "tools/qm-sim/qm_sim.h"

namespace qm {
namespace {

using test::ModalScript;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Address of the simulated device server, used by the suite's device-server simulator, by the
// environment variable SetUp sets, and by the UDP QM simulator that Start binds.
constexpr char kDeviceServer[] = "127.0.0.81";

// Pads text with blanks to at least size characters and keeps longer text whole; Padded("ABEL",
// 18) gives ABEL followed by 14 blanks, the fixed width the tests compare the QM's name fields
// against.
std::string Padded(std::string text, std::size_t size) {
  text.resize(std::max(text.size(), size), ' ');
  return text;
}

// Waits short enough that a QM that does not answer fails within three seconds. The link start
// still sends enough requests to bring a QM left in the middle of a frame back: it takes them as
// frame bytes until its buffer overflows. A read waits as long as on a real port: the link start
// does not clear the line, so a QM slower than the wait (a loaded machine) would answer a second
// link request where the PC expects the echo of its first command byte.
LinkTiming ShortTiming() {
  LinkTiming timing;
  timing.exchangeDeadlineMs = 2000;
  timing.serial.linkPauseMs = 2;
  timing.serial.linkLatePauseMs = 2;
  timing.serial.maxLinkRequests = 100;
  timing.serial.errorPauseMs = 20;
  timing.udp.linkWaitMs = 5;
  timing.udp.linkLimitMs = 1000;
  timing.udp.sendPauseMs = 0;
  timing.udp.errorPauseMs = 20;
  return timing;
}

// Lets the event loop run until the condition holds, for at most five seconds.
bool Eventually(const std::function<bool()>& condition) {
  // qWait keeps processing events, so signals queued from the transfer threads reach their slots
  // while this polls every 5 ms.
  QElapsedTimer waited;
  waited.start();
  while (!condition() && waited.elapsed() < 5000) QTest::qWait(5);
  // Checked once more after the loop, so the result reflects the final state even when the five
  // seconds ran out.
  return condition();
}

// What one configuration holds on disk: phonebook rows in the table's iteration order, the text
// rows, and the three option flags.
struct Stored {
  Entries phonebook;
  TextLines texts;
  OptionsRecord options;
};

// Compares only the three flags; the tests use it inside EXPECT_TRUE.
bool operator==(const OptionsRecord& a, const OptionsRecord& b) {
  return a.searchHelp == b.searchHelp && a.callConfirmation == b.callConfirmation &&
         a.scrolling == b.scrolling;
}

// The program with its windows: COM1 and COM2 are simulated QMs on pseudo-terminals, IP_DS1 a
// simulated QM behind the simulated device server DS1.
class TransferWindowTest : public ::testing::Test {
 protected:
  // A single device-server simulator, named DS1, serves every test; the IP_DS1 entry in the
  // interface dialog refers to it.
  static void SetUpTestSuite() {
    s_deviceServers = new dssim::Simulator(
        {fixture::SimulatedDevice(kDeviceServer, {0x00, 0x01, 0x00, 0x00}, 0x81, "DS1")});
    std::string error;
    ASSERT_TRUE(s_deviceServers->start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete s_deviceServers;
    s_deviceServers = nullptr;
  }

  // Each test gets fresh pseudo-terminals, and the ports file in the temporary home points COM1
  // and COM2 at their paths.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_com1.startPty({}, &error)) << error;
    ASSERT_TRUE(m_com2.startPty({}, &error)) << error;
    std::ofstream(m_home.path() / "QM_DISPLAY_128.ports")
        << "COM1=" << m_com1.ptyPath() << "\nCOM2=" << m_com2.ptyPath() << "\n";
    ::setenv("QM_DISPLAY_HOME", m_home.path().c_str(), 1);
    ::setenv("QM_TEST_DEVICE_SERVERS", kDeviceServer, 1);
  }
  // Destroys the windows while the environment still points at the temporary home and the
  // simulators are still running.
  void TearDown() override {
    m_windows.reset();
    ::unsetenv("QM_DISPLAY_HOME");
    ::unsetenv("QM_TEST_DEVICE_SERVERS");
  }

  // Builds the configuration before Start opens it; all kTextRows rows are stored, empty ones too,
  // so texts must hold kTextRows lines, and {"HALLO"} fills only the first.
  static void MakeConfiguration(const std::string& name, const Entries& entries,
                                const TextLines& texts, const OptionsRecord& options) {
    Configuration::Create(ProgramFolder(), name, options);
    Configuration configuration(ProgramFolder(), name);
    for (const auto& [entryName, number] : entries)
      AppendPhonebookEntry(configuration.Phonebook(), entryName, number);
    for (int k = 1; k <= kTextRows; ++k)
      StoreTextRow(configuration.Texts(), k, texts[static_cast<std::size_t>(k - 1)]);
  }

  // Starts the program and opens the configuration.
  void Start(const QString& configuration) {
    StartOptions options;
    // Port 0 leaves the choice to the system; Window().UdpPort() then reports the bound port so
    // the UDP simulator knows where to answer.
    options.udpPort = 0;
    options.interfaces.sdkLibrary = VEXO_SDK_LOOPBACK_SEARCH_PATH;
    options.interfaces.sdk = &m_sdk;
    options.interfaces.highestComPort = 2;
    options.timing = ShortTiming();
    m_windows = std::make_unique<ProgramWindows>(std::move(options));
    std::string error;
    // Started only after the windows exist, because it needs the PC's port.
    ASSERT_TRUE(m_ip.startUdp(
        {.address = kDeviceServer, .port = qmsim::kDeviceServerPort, .pcPort = Window().UdpPort()},
        &error))
        << error;
    // Connected before any transfer, so m_statusLines holds every status line for ShowedLinesOf.
    QObject::connect(&m_windows->datenuebertragung, &TransferStatusDlg::StatusShown,
                     [this](const QString& line) { m_statusLines << line; });
    // Registered before the click because the chooser runs modally inside it; the handler types
    // the name and presses OK.
    ModalScript script;
    script.Then("OSDialog", [configuration](QDialog* chooser) {
      QTest::keyClicks(chooser->findChild<QLineEdit*>("Dateiname"), configuration);
      chooser->findChild<QPushButton*>("OKBtn")->click();
    });
    Click("Oeffnen");
    // The send button being shown confirms the configuration opened.
    ASSERT_FALSE(Find<QPushButton>("Senden")->isHidden());
  }

  // What the configuration holds once the program has let it go.
  Stored StoredAfterExit(const std::string& name) {
    // Destroying the windows first lets the program write back and release the files before they
    // are read; the program is gone for the rest of the test.
    m_windows.reset();
    Configuration configuration(ProgramFolder(), name);
    Stored stored;
    Table& phonebook = configuration.Phonebook();
    for (phonebook.First(); !phonebook.Eof(); phonebook.Next())
      stored.phonebook.emplace_back(phonebook.FieldText(Configuration::kNameField),
                                    phonebook.FieldText(Configuration::kNumberField));
    stored.texts = ReadTextRows(configuration.Texts());
    stored.options = configuration.ReadOptions();
    return stored;
  }

  MainForm& Window() { return m_windows->qm; }
  template <class T>
  T* Find(const char* name) {
    // A missing widget records a non-fatal failure naming it and returns null.
    T* widget = Window().findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Click(const char* name) { Find<QPushButton>(name)->click(); }
  // Finds the interface dialog's checkbox by object name, such as COM1 or IP_DS1.
  QCheckBox* Entry(const QString& name) {
    for (QCheckBox* box : m_windows->schnittstelleDlg.EntryBoxes())
      if (box->objectName() == name) return box;
    ADD_FAILURE() << "no entry " << name.toStdString();
    return nullptr;
  }
  // An interface's status lines start with its name, a colon and two blanks, so "COM1:  ..."
  // counts for COM1.
  bool ShowedLinesOf(const QString& interfaceName) const {
    for (const QString& line : m_statusLines)
      if (line.startsWith(interfaceName + ":  ")) return true;
    return false;
  }
  // Runs once, on the GUI thread, when a status line containing text is shown.
  void OnStatus(const QString& text, std::function<void()> action) {
    // The flag is shared by every copy of the lambda; the connection stays, but after the first
    // match each later line returns early, so action runs once.
    auto done = std::make_shared<bool>(false);
    QObject::connect(&m_windows->datenuebertragung, &TransferStatusDlg::StatusShown,
                     [text, action, done](const QString& line) {
                       if (*done || !line.contains(text)) return;
                       *done = true;
                       action();
                     });
  }

  static dssim::Simulator* s_deviceServers;
  TempFolder m_home;
  qmsim::Simulator m_com1;
  qmsim::Simulator m_com2;
  qmsim::Simulator m_ip;
  // Handed to the program by address in Start, so it must outlive m_windows.
  VexoSdkExpl m_sdk;
  // Declared after the simulators, so it is destroyed before them even without TearDown.
  std::unique_ptr<ProgramWindows> m_windows;
  QStringList m_statusLines;
};

dssim::Simulator* TransferWindowTest::s_deviceServers = nullptr;

// Given out of name order; the tests expect ABEL before MEIER both in the QM and in the stored
// table.
const Entries kTwoEntries = {{"MEIER", "0123"}, {"ABEL", "45"}};

TEST_F(TransferWindowTest, SendWritesEveryCheckedQmAndReopensTheDialogForTheFailedOne) {
  MakeConfiguration("LAGER", kTwoEntries, {"HALLO"}, {.searchHelp = true});
  // COM2 ignores link requests, so its job fails while COM1 and IP_DS1 succeed.
  m_com2.setFaults({.ignoreLinkRequest = true});
  Start("LAGER");
  for (const char* name : {"COM1", "COM2", "IP_DS1"}) Entry(name)->setChecked(true);

  // The checks below run right after the click returns, so the send has ended by then; only the
  // Neu button is waited for.
  Click("Senden");

  for (const char* name : {"COM1", "COM2", "IP_DS1"}) EXPECT_TRUE(ShowedLinesOf(name)) << name;
  SchnittstelleDlg& dialog = m_windows->schnittstelleDlg;
  // A failed entry is red, with its version label hidden and empty; a successful one shows the
  // version text.
  for (const auto& [name, failed] : {std::pair{"COM1", false}, {"COM2", true}, {"IP_DS1", false}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SchnittstelleDlg::IsRed(Entry(name)), failed);
    QLabel* label = dialog.StatusLabel(name);
    EXPECT_EQ(label->isHidden(), failed);
    EXPECT_EQ(label->text(), failed ? "" : "[V: 1.34]");
  }
  // Each reachable QM got the phonebook sorted by name, with names padded to 18 and numbers to 20
  // characters, plus the text line and the search-help flag.
  for (qmsim::Simulator* qm : {&m_com1, &m_ip}) {
    const std::vector<qmsim::PhonebookEntry> written = qm->memory().phonebook();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].name, Padded("ABEL", 18));
    EXPECT_EQ(written[1].number, Padded("0123", 20));
    EXPECT_EQ(qm->memory().text(1), Padded("HALLO", 20));
    EXPECT_EQ(qm->memory().searchHelp(), 1);
  }
  // The failed QM received no commands, since no link was ever made.
  EXPECT_TRUE(m_com2.commands().empty());
  // The dialog comes back non-modal with its timer running, for the failed entry.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.isModal());
  EXPECT_TRUE(dialog.findChild<QTimer*>("Timer1")->isActive());
  EXPECT_FALSE(m_windows->datenuebertragung.isVisible());
  // Three jobs of 32 commands each; the failed one counted its remainder.
  auto* bar = m_windows->datenuebertragung.findChild<QProgressBar*>("Fortschritt");
  EXPECT_EQ(bar->maximum(), 3 * 32);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The Neu button is enabled a little after the send, hence the wait.
  EXPECT_TRUE(Eventually([this] { return Find<QPushButton>("Neu")->isEnabled(); }));
  EXPECT_TRUE(Find<QPushButton>("Senden")->isEnabled());
}

TEST_F(TransferWindowTest, SendWithNothingCheckedOpensTheInterfaceDialogModally) {
  // No entry is checked in this test, so sending has nowhere to go.
  MakeConfiguration("LAGER", kTwoEntries, {}, {});
  Start("LAGER");
  bool modal = false;
  {
    ModalScript script;
    script.Then("SchnittstelleDlg", [&modal](QDialog* dialog) {
      modal = dialog->isModal();
      dialog->reject();
    });
    Click("Senden");
  }
  EXPECT_TRUE(modal);
  // Rejecting the dialog sends nothing: there are no status lines and no commands at either
  // simulator.
  EXPECT_TRUE(m_statusLines.isEmpty());
  EXPECT_TRUE(m_com1.commands().empty());
  EXPECT_TRUE(m_ip.commands().empty());
}

TEST_F(TransferWindowTest, CancelStopsEveryWorkerAndLeavesTheProgramUsable) {
  // Twenty entries make the send long enough to cancel at the third entry.
  Entries entries;
  for (int k = 1; k <= 20; ++k)
    entries.emplace_back("NAME " + std::to_string(k), "0" + std::to_string(k));
  MakeConfiguration("LAGER", entries, {}, {});
  Start("LAGER");
  for (const char* name : {"COM1", "COM2", "IP_DS1"}) Entry(name)->setChecked(true);
  bool lockedWhileSending = false;
  // Fires on the status line for entry 3 while all three workers run; it checks that the other
  // buttons are disabled, then cancels.
  OnStatus("Eintrag # 3 ", [this, &lockedWhileSending] {
    lockedWhileSending = !Find<QPushButton>("Neu")->isEnabled() &&
                         !Find<QPushButton>("Deutsch")->isEnabled() &&
                         !Find<QPushButton>("Empfangen")->isEnabled() &&
                         !Find<QPushButton>("BitBtn1")->isEnabled() &&
                         !Find<QPushButton>("Schnittstelle")->isEnabled();
    m_windows->datenuebertragung.findChild<QPushButton*>("CancelBtn")->click();
  });

  Click("Senden");
  EXPECT_TRUE(lockedWhileSending);
  EXPECT_FALSE(m_windows->datenuebertragung.isVisible());
  ASSERT_TRUE(Eventually([this] { return Find<QPushButton>("Senden")->isEnabled(); }));
  {
    // WorkersFinished is read under TransferLock because the worker threads update it; one worker
    // runs per checked QM.
    const std::lock_guard lock(Window().Transfer().TransferLock);
    EXPECT_EQ(Window().Transfer().WorkersFinished, 3);
  }
  for (const char* name : {"COM1", "COM2", "IP_DS1"})
    EXPECT_TRUE(SchnittstelleDlg::IsRed(Entry(name))) << name;
  // Every QM holds fewer than the 20 entries, so the cancel stopped each worker partway.
  for (qmsim::Simulator* qm : {&m_com1, &m_com2, &m_ip})
    EXPECT_LT(qm->memory().phonebook().size(), entries.size());

  // The OnStatus hook has already fired, so this second send runs to the end and clears every red
  // mark.
  Click("Senden");
  for (const char* name : {"COM1", "COM2", "IP_DS1"})
    EXPECT_FALSE(SchnittstelleDlg::IsRed(Entry(name))) << name;
  EXPECT_EQ(m_com2.memory().phonebook().size(), entries.size());
}

TEST_F(TransferWindowTest, ReadWithoutAnInterfaceAsksForOneSavesItAndFillsAnEmptyConfiguration) {
  // No interface is saved in the settings, so the read must ask for one.
  MakeConfiguration("NEU", {}, {}, {});
  qmsim::QmMemory qm;
  // The inner double blank in the name must survive the read.
  qm.setPhonebook({{"MEIER", "0123"}, {"ABEL  X", "45"}});
  // Leading blanks on the QM are dropped when the line is read back.
  qm.setText(1, "  HALLO  WELT");
  qm.setText(20, "ENDE");
  qm.setByte(qmsim::kSearchHelpAddress, 1);
  qm.setByte(qmsim::kScrollAddress, 1);
  m_com1.setMemory(qm);
  Start("NEU");
  std::string savedBeforeRead;
  // Runs at the first COM1 status line, showing that the chosen interface was already saved before
  // the read finished.
  OnStatus("COM1", [&savedBeforeRead] {
    savedBeforeRead = ReadSettings(SettingsFilePath())->interfaceName;
  });
  {
    ModalScript script;
    // The transfer status dialog is let through untouched; the interface dialog gets COM1 and OK.
    script.Ignoring("Datenuebertragung").Then("SchnittstelleDlg", [](QDialog* dialog) {
      dialog->findChild<QComboBox*>("Liste")->setCurrentText("COM1");
      dialog->findChild<QPushButton*>("OKBtn")->click();
    });
    Click("Empfangen");
  }

  EXPECT_EQ(savedBeforeRead, "COM1");
  EXPECT_EQ(Find<QLabel>("InterfaceLabel")->text(), "COM1");
  EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), "HALLO  WELT");
  EXPECT_TRUE(Find<QCheckBox>("Suchhilfe")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("scrollen")->isChecked());
  // The QM's confirmation byte was never set, so that option stays off.
  EXPECT_FALSE(Find<QCheckBox>("Anwahlbestaetigung")->isChecked());
  const Stored stored = StoredAfterExit("NEU");
  // Phonebook fields keep the QM's padding and come back sorted by name, unlike text lines, which
  // are trimmed.
  EXPECT_EQ(stored.phonebook, (Entries{{Padded("ABEL  X", 18), Padded("45", 20)},
                                       {Padded("MEIER", 18), Padded("0123", 20)}}));
  EXPECT_EQ(stored.texts[0], "HALLO  WELT");
  EXPECT_EQ(stored.texts[19], "ENDE");
  EXPECT_TRUE(stored.options == (OptionsRecord{.searchHelp = true, .scrolling = true}));
}

TEST_F(TransferWindowTest, ReadOfTheTextsAloneLeavesThePhonebookAndTheOptions) {
  MakeConfiguration("LAGER", kTwoEntries, {"ALT"}, {.callConfirmation = true});
  // With COM1 already saved in the settings, no interface dialog appears.
  ASSERT_TRUE(WriteSettings(SettingsFilePath(), {0, "COM1"}));
  qmsim::QmMemory qm;
  qm.setPhonebook({{"QM", "1"}});
  qm.setText(2, "NEU ");
  m_com1.setMemory(qm);
  Start("LAGER");
  // Unchecking the phonebook box makes the read fetch the texts alone.
  Find<QCheckBox>("TelefonbuchUebertragen")->setChecked(false);
  {
    ModalScript script;
    script.Ignoring("Datenuebertragung").Then("Bestaetigung", [](QDialog* question) {
      question->findChild<QPushButton*>("ok_Button")->click();
    });
    Click("Empfangen");
  }

  EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), "");
  EXPECT_EQ(Find<QLineEdit>("Edit2")->text(), "NEU");
  const Stored stored = StoredAfterExit("LAGER");
  // The phonebook and the options keep their values from before the read.
  EXPECT_EQ(stored.phonebook, (Entries{{"ABEL", "45"}, {"MEIER", "0123"}}));
  EXPECT_TRUE(stored.options == (OptionsRecord{.callConfirmation = true}));
  EXPECT_EQ(stored.texts[0], "");
  EXPECT_EQ(stored.texts[1], "NEU");
}

// One way a read can end without changing the configuration.
struct UnchangedCase {
  // Names the test instance.
  const char* what;
  std::function<void(qmsim::Simulator&)> prepare;
  // What is done with the question window.
  std::function<void(QDialog*)> answer;
  // A status line that makes the test press CancelBtn; empty for none.
  QString cancelAt;
  // The error box the read ends with, or empty.
  QString errorBox;
  bool qmAsked;  // the read got as far as the line
};

class ReadThatChangesNothing : public TransferWindowTest,
                               public ::testing::WithParamInterface<UnchangedCase> {};

void PressOk(QDialog* question) {
  question->findChild<QPushButton*>("ok_Button")->click();
}

// Covers a QM that never answers, a cancel at entry 3, a QM with more entries than allowed (which
// ends in an error box), and a confirmation question that is cancelled or closed; only the last
// two leave the QM unasked.
INSTANTIATE_TEST_SUITE_P(
    Read, ReadThatChangesNothing,
    ::testing::Values(
        UnchangedCase{"QmDoesNotAnswer",
                      [](qmsim::Simulator& qm) { qm.setFaults({.ignoreLinkRequest = true}); },
                      PressOk, "", "", true},
        UnchangedCase{"CancelledDuringThePhonebook", [](qmsim::Simulator&) {}, PressOk,
                      "Eintrag # 3 ", "", true},
        UnchangedCase{"QmHoldsMoreThan200Entries",
                      [](qmsim::Simulator& qm) {
                        // 230 entries, above the 200-entry limit of the main window's grid.
                        Entries entries;
                        for (int k = 1; k <= 230; ++k)
                          entries.emplace_back("N" + std::to_string(k), std::to_string(k));
                        // Starts from the memory the test already set, so only the phonebook is
                        // replaced.
                        qmsim::QmMemory memory = qm.memory();
                        memory.setPhonebook(entries);
                        qm.setMemory(memory);
                      },
                      PressOk, "", "StandardErrorBox", true},
        UnchangedCase{
            "QuestionCancelled", [](qmsim::Simulator&) {},
            [](QDialog* question) { question->findChild<QPushButton*>("cancel_Button")->click(); },
            "", "", false},
        UnchangedCase{"QuestionClosedByItsCloseBox", [](qmsim::Simulator&) {},
                      [](QDialog* question) { question->close(); }, "", "", false}),
    [](const auto& test) { return std::string(test.param.what); });

TEST_P(ReadThatChangesNothing, KeepsPhonebookTextsAndOptions) {
  const UnchangedCase& c = GetParam();
  MakeConfiguration("LAGER", kTwoEntries, {"ALT"}, {.searchHelp = true});
  ASSERT_TRUE(WriteSettings(SettingsFilePath(), {0, "COM1"}));
  qmsim::QmMemory qm;
  qm.setPhonebook({{"QM1", "1"}, {"QM2", "2"}, {"QM3", "3"}, {"QM4", "4"}});
  qm.setText(1, "NEU");
  m_com1.setMemory(qm);
  // Runs after the test's memory is set, so a case can replace or add to it.
  c.prepare(m_com1);
  Start("LAGER");
  if (!c.cancelAt.isEmpty()) {
    OnStatus(c.cancelAt, [this] {
      m_windows->datenuebertragung.findChild<QPushButton*>("CancelBtn")->click();
    });
  }
  {
    ModalScript script;
    script.Ignoring("Datenuebertragung").Then("Bestaetigung", c.answer);
    // The error box, when one is expected, comes after the question has been answered.
    if (!c.errorBox.isEmpty()) script.ThenBox(c.errorBox);
    Click("Empfangen");
  }
  // The read may still be ending after the click returns, so this waits for the read button to
  // come back.
  ASSERT_TRUE(Eventually([this] { return Find<QPushButton>("Empfangen")->isEnabled(); }));

  // Whether the simulator received any bytes tells whether the read got as far as the line.
  EXPECT_EQ(m_com1.stats().received > 0, c.qmAsked);
  EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), "ALT");
  EXPECT_TRUE(Find<QCheckBox>("Suchhilfe")->isChecked());
  const Stored stored = StoredAfterExit("LAGER");
  EXPECT_EQ(stored.phonebook, (Entries{{"ABEL", "45"}, {"MEIER", "0123"}}));
  EXPECT_EQ(stored.texts[0], "ALT");
  EXPECT_TRUE(stored.options == (OptionsRecord{.searchHelp = true}));
}

}  // namespace
}  // namespace qm
