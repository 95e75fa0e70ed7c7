/*
 * Tests how the main window chooses its interface and shows faulty ones. Two pseudo terminals are
 * mapped to COM1 and COM3, and one simulated device server named DS1 is shared by the whole suite.
 * Before each test, SetUp writes a ports file into a fresh home folder. It also points
 * QM_DISPLAY_HOME and QM_TEST_DEVICE_SERVERS at that folder and at the simulator's address. Each
 * test then builds ProgramWindows through Start with a loopback SDK, and answers the modal
 * choosers with ModalScript actions registered before the click that opens them.
 */
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "core/settings_file.h"
#include "link/serial_channel.h"
#include "tests/app/forms/modal_script.h"
#include "tests/interfaces/pseudo_terminal.h"
#include "tests/support/temp_folder.h"
#include "tools/ds-sim/simulator.h"

namespace qm {
namespace {

using test::ModalScript;

// The main window with its interface dialog: COM1 and COM3 usable, device server DS1.
class MainFormInterfacesTest : public ::testing::Test {
 protected:
  // Runs once for all tests of the suite. If the simulator cannot start, the setup fails with the
  // error text the simulator returned.
  static void SetUpTestSuite() {
    dssim::DeviceConfig device;
    // Must match the address put into QM_TEST_DEVICE_SERVERS in SetUp, which is how the device
    // server search finds DS1.
    device.address = "127.0.0.73";
    device.deviceClass = {0x00, 0x01, 0x00, 0x00};
    device.mac = {0x00, 0x1e, 0xc0, 0x00, 0x00, 0x73};
    device.name = "DS1";
    s_sim = new dssim::Simulator({device});
    std::string error;
    ASSERT_TRUE(s_sim->start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete s_sim;
    s_sim = nullptr;
  }

  void SetUp() override {
    // Both terminals must have opened, or the ports file would name slave paths that do not exist.
    ASSERT_TRUE(m_com1.Valid() && m_com3.Valid());
    // One NAME=path line per usable port, mapping each COM name to its terminal's slave device.
    std::ofstream(m_home.path() / "QM_DISPLAY_128.ports")
        << "COM1=" << m_com1.SlavePath() << "\nCOM3=" << m_com3.SlavePath() << "\n";
    ::setenv("QM_DISPLAY_HOME", m_home.path().c_str(), 1);
    ::setenv("QM_TEST_DEVICE_SERVERS", "127.0.0.73", 1);
  }
  void TearDown() override {
    // Destroys the windows while the environment they were started with is still set.
    m_windows.reset();
    ::unsetenv("QM_DISPLAY_HOME");
    ::unsetenv("QM_TEST_DEVICE_SERVERS");
  }

  void Start() {
    StartOptions options;
    // Port 0 lets the system pick a free UDP port, so this suite does not compete for a fixed one.
    options.udpPort = 0;
    options.interfaces.sdkLibrary = VEXO_SDK_LOOPBACK_SEARCH_PATH;
    options.interfaces.sdk = &m_sdk;
    // EntryBoxes index 0 is COM1 and index 1 is COM3 in the tests below; DialogIsCreatedAtStart
    // expects three boxes in all.
    options.interfaces.highestComPort = 3;
    m_windows = std::make_unique<ProgramWindows>(std::move(options));
  }

  // A new configuration, so that Schnittstelle is shown and enabled.
  void OpenConfiguration() {
    // Registered before the click, because Neu opens the chooser modally from inside click().
    ModalScript script;
    script.Then("OSDialog", [](QDialog* chooser) {
      QTest::keyClicks(chooser->findChild<QLineEdit*>("Dateiname"), "DEMO");
      chooser->findChild<QPushButton*>("OKBtn")->click();
    });
    m_windows->qm.findChild<QPushButton*>("Neu")->click();
  }

  QString InterfaceLabel() const {
    return m_windows->qm.findChild<QLabel*>("InterfaceLabel")->text();
  }

  static dssim::Simulator* s_sim;
  TempFolder m_home;
  test::PseudoTerminal m_com1;
  test::PseudoTerminal m_com3;
  VexoSdkExpl m_sdk;
  std::unique_ptr<ProgramWindows> m_windows;
};

// The static simulator starts out null and is set only by SetUpTestSuite.
dssim::Simulator* MainFormInterfacesTest::s_sim = nullptr;

TEST_F(MainFormInterfacesTest, DialogIsCreatedAtStartWithTheSavedInterfacePreselected) {
  // Saved before Start, because Start reads the settings: language 1 with interface COM3.
  ASSERT_TRUE(WriteSettings(SettingsFilePath(), {1, "COM3"}));
  Start();
  EXPECT_EQ(InterfaceLabel(), "COM3");
  // The dialog already exists and has COM3 preselected, but it stays hidden until it is asked for.
  EXPECT_FALSE(m_windows->schnittstelleDlg.isVisible());
  EXPECT_EQ(m_windows->schnittstelleDlg.ReadInterface(), "COM3");
  EXPECT_EQ(m_windows->schnittstelleDlg.EntryBoxes().size(), 3);
}

// Cancel is tried first and OK second, and each pass picks IP_DS1 in the list. After Cancel, the
// label and the settings file keep COM3; after OK, both hold IP_DS1.
TEST_F(MainFormInterfacesTest, SchnittstelleTakesTheReadInterfaceOnlyWithOk) {
  ASSERT_TRUE(WriteSettings(SettingsFilePath(), {1, "COM3"}));
  Start();
  OpenConfiguration();
  for (const auto& [button, expected] : {std::pair{"CancelBtn", "COM3"}, {"OKBtn", "IP_DS1"}}) {
    SCOPED_TRACE(button);
    ModalScript script;
    QString title;
    script.Then("SchnittstelleDlg", [&title, button](QDialog* dialog) {
      title = dialog->windowTitle();
      dialog->findChild<QComboBox*>("Liste")->setCurrentText("IP_DS1");
      dialog->findChild<QPushButton*>(button)->click();
    });
    m_windows->qm.findChild<QPushButton*>("Schnittstelle")->click();
    // The title is English because the saved language 1 is English.
    EXPECT_EQ(title, "Select interface");
    EXPECT_EQ(InterfaceLabel(), expected);
    EXPECT_EQ(ReadSettings(SettingsFilePath())->interfaceName, expected);
  }
  auto* label = m_windows->qm.findChild<QLabel*>("InterfaceLabel");
  // The label's width is kept 4 pixels narrower than the Empfangen button.
  EXPECT_EQ(label->width(), m_windows->qm.findChild<QPushButton*>("Empfangen")->width() - 4);
}

// An entry counts as failed only when it is both checked and marked red; only then is the dialog
// shown, non-modal, with Timer1 running.
TEST_F(MainFormInterfacesTest, FaultyInterfacesReopenTheDialogBlinking) {
  Start();
  SchnittstelleDlg& dialog = m_windows->schnittstelleDlg;
  QCheckBox* com1 = dialog.EntryBoxes()[0];
  QCheckBox* com3 = dialog.EntryBoxes()[1];
  auto* timer = dialog.findChild<QTimer*>("Timer1");

  // Red but not checked, or checked but not red: nothing failed in this write.
  SchnittstelleDlg::SetFaulty(com1, true);
  com3->setChecked(true);
  m_windows->qm.ShowFaultyInterfaces();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(timer->isActive());

  // COM3 is now checked and red, which makes it a failed interface.
  SchnittstelleDlg::SetFaulty(com3, true);
  m_windows->qm.ShowFaultyInterfaces();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.isModal());
  EXPECT_TRUE(timer->isActive());
  // Hiding the dialog also stops the blinking timer.
  dialog.hide();
  EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace qm
