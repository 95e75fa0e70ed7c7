/*
 * Tests the interface-selection dialog against a controlled world. Once per suite, a simulator
 * serves two device servers on loopback addresses. Before each test, SetUp builds
 * pseudo-terminals, holds one of them open, writes a ports file that maps COM1 to COM3 into a
 * temporary home, and points the dialog at that home and at the simulator through environment
 * variables. Create then builds a dialog from these, with a library path and the fixture's own
 * binding object. The tests cover layout, which entries are listed, preselection, the three
 * selection buttons with their blinking caption, per-language captions, modal OK and Cancel, and
 * library load failures.
 */
#include "app/schnittstelle_dlg.h"

#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "core/i18n/languages.h"
#include "link/serial_channel.h"
#include "tests/app/forms/modal_script.h"
#include "tests/interfaces/pseudo_terminal.h"
#include "tests/support/simulated_device.h"
#include "tests/support/temp_folder.h"
#include "tools/ds-sim/simulator.h"

namespace qm {
namespace {

using test::ModalScript;

using fixture::SimulatedDevice;

// COM1 a free port, COM2 nothing, COM3 a port another program holds; DS1 a device server of the
// QM class and OTHER one of another class.
class SchnittstelleDlgTest : public ::testing::Test {
 protected:
  // The simulator lives for the whole suite, so every dialog in every test sees the same two
  // servers. If it fails to start, the assertion ends setup and reports the simulator's error
  // text.
  static void SetUpTestSuite() {
    s_sim =
        new dssim::Simulator({SimulatedDevice("127.0.0.71", {0x00, 0x01, 0x00, 0x00}, 1, "DS1"),
                              SimulatedDevice("127.0.0.72", {0x00, 0x00, 0x00, 0x01}, 2, "OTHER")});
    std::string error;
    ASSERT_TRUE(s_sim->start(&error)) << error;
  }
  // Nulling the static after deleting it leaves no dangling pointer for a later suite.
  static void TearDownTestSuite() {
    delete s_sim;
    s_sim = nullptr;
  }

  // Holding COM3's slave open through m_holder makes COM3 a port in use. COM2 points at a path
  // inside the home folder that nothing creates, so that port does not exist. The variables are
  // set with overwrite, so every dialog that a test creates afterwards reads this home and these
  // two addresses. The German default matches the captions that most tests expect.
  void SetUp() override {
    ASSERT_TRUE(m_free.Valid() && m_held.Valid());
    ASSERT_EQ(m_holder.Open(m_held.SlavePath()), SerialOpenError::None);
    std::ofstream(m_home.path() / "QM_DISPLAY_128.ports")
        << "COM1=" << m_free.SlavePath() << "\nCOM2=" << (m_home.path() / "gone").string()
        << "\nCOM3=" << m_held.SlavePath() << "\n";
    ::setenv("QM_DISPLAY_HOME", m_home.path().c_str(), 1);
    ::setenv("QM_TEST_DEVICE_SERVERS", "127.0.0.71 127.0.0.72", 1);
    SetCurrentLanguage(Language::German);
  }
  // Clearing the variables keeps this fixture's home and servers from reaching later suites.
  void TearDown() override {
    ::unsetenv("QM_DISPLAY_HOME");
    ::unsetenv("QM_TEST_DEVICE_SERVERS");
  }

  // An empty readInterface means no saved interface. Every dialog in one test shares m_sdk, so a
  // library bound or refused by one dialog stays that way for the next. highestComPort 3 matches
  // the three names in the ports file.
  std::unique_ptr<SchnittstelleDlg> Create(const QString& readInterface = {},
                                           const char* library = VEXO_SDK_LOOPBACK_SEARCH_PATH) {
    InterfaceDlgOptions options;
    options.sdkLibrary = library;
    options.sdk = &m_sdk;
    options.highestComPort = 3;
    return std::make_unique<SchnittstelleDlg>(readInterface, options);
  }

  // Reads the read-interface combo box in display order, so comparisons also check that order.
  static QStringList ListeItems(const SchnittstelleDlg& dialog) {
    auto* liste = dialog.findChild<QComboBox*>("Liste");
    QStringList items;
    for (int i = 0; i < liste->count(); ++i) items << liste->itemText(i);
    return items;
  }

  // Looks for a button first and falls back to a label, so one helper reads both button captions
  // and the two heading labels.
  static QString Caption(const SchnittstelleDlg& dialog, const char* name) {
    if (auto* button = dialog.findChild<QPushButton*>(name)) return button->text();
    return dialog.findChild<QLabel*>(name)->text();
  }

  static void Click(const SchnittstelleDlg& dialog, const char* name) {
    dialog.findChild<QPushButton*>(name)->click();
  }

  // Keeps the EntryBoxes order, so the expected lists must follow row order.
  static QStringList Checked(const SchnittstelleDlg& dialog) {
    QStringList checked;
    for (QCheckBox* box : dialog.EntryBoxes())
      if (box->isChecked()) checked << box->objectName();
    return checked;
  }

  static dssim::Simulator* s_sim;
  TempFolder m_home;
  test::PseudoTerminal m_free;
  test::PseudoTerminal m_held;
  // Declared after m_held, so it is destroyed first and closes the held port before its
  // pseudo-terminal goes away.
  SerialChannel m_holder;
  // Owned by the fixture and lent to each dialog through options.sdk.
  VexoSdkExpl m_sdk;
};

dssim::Simulator* SchnittstelleDlgTest::s_sim = nullptr;

TEST_F(SchnittstelleDlgTest, ControlsStandWhereTheFormPutsThem) {
  const auto dialog = Create();
  EXPECT_EQ(dialog->objectName(), "SchnittstelleDlg");
  // The form's fixed size; each control below is compared by its exact geometry.
  EXPECT_EQ(dialog->size(), QSize(278, 500));
  const std::pair<const char*, QRect> controls[] = {
      {"Bevel1", {8, 8, 177, 55}},
      {"OKBtn", {196, 8, 75, 25}},
      {"CancelBtn", {196, 38, 75, 25}},
      {"alle_comports_ein", {195, 90, 75, 44}},
      {"alle_comports_loeschen", {195, 140, 75, 44}},
      {"fehlerhafte_comports", {195, 190, 75, 44}},
      {"PortBox", {9, 65, 176, 411}},
  };
  // ASSERT_NE ends the test on a missing widget, before its geometry is read through a null
  // pointer.
  for (const auto& [name, geometry] : controls) {
    auto* widget = dialog->findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_EQ(widget->geometry(), geometry) << name;
  }
  EXPECT_EQ(dialog->findChild<QLabel*>("LeseComPort")->pos(), QPoint(25, 10));
  EXPECT_EQ(dialog->findChild<QComboBox*>("Liste")->geometry().topLeft(), QPoint(24, 30));
  EXPECT_EQ(dialog->findChild<QComboBox*>("Liste")->width(), 145);
  auto* header = dialog->findChild<QLabel*>("SchreibeComPort");
  EXPECT_EQ(header->geometry(), QRect(35, 3, 141, 13));
  EXPECT_TRUE(header->font().underline());
  // As the default button, OK takes Enter.
  EXPECT_TRUE(dialog->findChild<QPushButton*>("OKBtn")->isDefault());
  // The blink timer is set up at 400 ms but stays idle until blinking starts.
  auto* timer = dialog->findChild<QTimer*>("Timer1");
  EXPECT_EQ(timer->interval(), 400);
  EXPECT_FALSE(timer->isActive());
}

// COM2 is missing because its path does not exist, and OTHER is missing because it is not of the
// QM class. The rows start at 2, and each row lies 20 pixels below the last: row 2 at 45, row 4 at
// 85.
TEST_F(SchnittstelleDlgTest, EntriesOfUsablePortsAndTheQmClassInRowOrder) {
  const auto dialog = Create();
  struct Expected {
    const char* name;
    int row;
    int top;
    const char* hint;
  };
  const Expected expected[] = {
      {"COM1", 2, 45, ""},
      {"COM3", 3, 65, ""},
      {"IP_DS1", 4, 85, "127.0.0.71"},
  };
  const QList<QCheckBox*>& boxes = dialog->EntryBoxes();
  // The cast is needed because std::size gives a size_t and QList gives a qsizetype.
  ASSERT_EQ(boxes.size(), static_cast<qsizetype>(std::size(expected)));
  auto* portBox = dialog->findChild<QScrollArea*>("PortBox");
  for (qsizetype i = 0; i < boxes.size(); ++i) {
    const Expected& e = expected[i];
    QCheckBox* box = boxes[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(box->objectName(), e.name);
    EXPECT_EQ(box->text(), e.name);
    EXPECT_EQ(box->property("Tag").toInt(), e.row);
    EXPECT_EQ(box->geometry().topLeft(), QPoint(60, e.top));
    EXPECT_EQ(box->toolTip(), e.hint);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(SchnittstelleDlg::IsRed(box));
    EXPECT_EQ(box->parentWidget(), portBox->widget());

    // Each entry has a status label at x 5 on the same line as its box, which starts hidden,
    // disabled and empty.
    QLabel* label = dialog->StatusLabel(e.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->objectName(), QString(e.name) + "Label");
    EXPECT_EQ(label->geometry().topLeft(), QPoint(5, e.top));
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_FALSE(label->isEnabled());
    EXPECT_TRUE(label->isHidden());
  }
  EXPECT_EQ(ListeItems(*dialog), QStringList({"COM1", "COM3", "IP_DS1"}));
  EXPECT_EQ(dialog->findChild<QCheckBox*>("IP_OTHER"), nullptr);
}

// Only an exact, listed COM name is preselected. IP_DS1 is listed but not taken, "com3" differs in
// case, and COM2 is not listed, so each of these gives an empty selection. Each case builds a
// fresh dialog.
TEST_F(SchnittstelleDlgTest, OnlyASavedComInterfaceIsPreselected) {
  const std::pair<QString, QString> cases[] = {
      {"COM3", "COM3"}, {"COM1", "COM1"}, {"IP_DS1", ""}, {"com3", ""}, {"COM2", ""}, {"", ""},
  };
  for (const auto& [saved, selected] : cases) {
    SCOPED_TRACE(saved.toStdString());
    const auto dialog = Create(saved);
    EXPECT_EQ(dialog->ReadInterface(), selected);
  }
}

// StartBlinking comes before each click, to show which buttons stop the timer. Select all and
// clear all stop it, and the faulty button keeps it running.
TEST_F(SchnittstelleDlgTest, SelectAllClearAllAndFaultyOnly) {
  const auto dialog = Create();
  QTimer* timer = dialog->findChild<QTimer*>("Timer1");
  const QStringList all{"COM1", "COM3", "IP_DS1"};

  dialog->StartBlinking();
  Click(*dialog, "alle_comports_ein");
  EXPECT_EQ(Checked(*dialog), all);
  EXPECT_FALSE(timer->isActive());

  dialog->StartBlinking();
  Click(*dialog, "alle_comports_loeschen");
  EXPECT_TRUE(Checked(*dialog).isEmpty());
  EXPECT_FALSE(timer->isActive());

  // After a write in which COM1 succeeded and COM3 and IP_DS1 failed.
  const QList<QCheckBox*>& boxes = dialog->EntryBoxes();
  // This sets up the state after a write: all boxes checked and marked faulty, then COM1 cleared
  // as successful.
  for (QCheckBox* box : boxes) box->setChecked(true);
  for (QCheckBox* box : boxes) SchnittstelleDlg::SetFaulty(box, true);
  SchnittstelleDlg::SetFaulty(boxes[0], false);
  EXPECT_EQ(dialog->FirstFaultyEntry(), boxes[1]);
  // COM3 is unchecked and COM1 is still checked. The faulty button must recheck COM3 and uncheck
  // COM1, so the checks end up equal to the faulty marks.
  boxes[1]->setChecked(false);
  dialog->StartBlinking();
  Click(*dialog, "fehlerhafte_comports");
  EXPECT_EQ(Checked(*dialog), QStringList({"COM3", "IP_DS1"}));
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(dialog->FirstFaultyEntry(), boxes[1]);
}

// Invoking timeout directly ticks the blink without waiting 400 ms. Three ticks alternate empty,
// text and empty. Hiding stops the timer and restores the full caption, even mid-blink.
TEST_F(SchnittstelleDlgTest, FaultyPortsCaptionBlinksUntilTheDialogHides) {
  const auto dialog = Create();
  dialog->show();
  QTimer* timer = dialog->findChild<QTimer*>("Timer1");
  const QString text = QString::fromUtf8("fehlerhafte Ports auswählen");
  dialog->StartBlinking();
  ASSERT_TRUE(timer->isActive());
  for (const QString& expected : {QString(), text, QString()}) {
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(Caption(*dialog, "fehlerhafte_comports"), expected);
  }
  dialog->hide();
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(Caption(*dialog, "fehlerhafte_comports"), text);
}

// One dialog is shown four times. Each show reads the captions of the language current at that
// moment, and hiding in between lets the next show read them again. OK reads "OK" in every
// language.
TEST_F(SchnittstelleDlgTest, CaptionsComeFromTheLanguageOfEachShowing) {
  struct Captions {
    Language language;
    const char* lese;
    const char* schreibe;
    const char* cancel;
    const char* all;
    const char* none;
    const char* faulty;
  };
  const Captions table[] = {
      {Language::German, "Lese-Operation:", "Schreib-Operation:", "Abbrechen", "alle auswählen",
       "alle löschen", "fehlerhafte Ports auswählen"},
      {Language::English, "Read operation:", "Write operation:", "Cancel", "select all",
       "delete all", "select incorrect Interface"},
      {Language::French, "Opération de lecture:", "Opération d'écriture:", "Annuler",
       "Sélectionner le tout", "Supprimer le tout", "Sélectionner les interfaces défectueuses"},
      {Language::Dutch, "Lees-operatie:", "Schrijf-operatie:", "Afbreken", "alle kiezen",
       "alle verwijderen", "foute poorten uitkiezen"},
  };
  const auto dialog = Create();
  for (const Captions& c : table) {
    SCOPED_TRACE(c.lese);
    SetCurrentLanguage(c.language);
    dialog->show();
    EXPECT_EQ(Caption(*dialog, "LeseComPort"), QString::fromUtf8(c.lese));
    EXPECT_EQ(Caption(*dialog, "SchreibeComPort"), QString::fromUtf8(c.schreibe));
    EXPECT_EQ(Caption(*dialog, "OKBtn"), "OK");
    EXPECT_EQ(Caption(*dialog, "CancelBtn"), QString::fromUtf8(c.cancel));
    EXPECT_EQ(Caption(*dialog, "alle_comports_ein"), QString::fromUtf8(c.all));
    EXPECT_EQ(Caption(*dialog, "alle_comports_loeschen"), QString::fromUtf8(c.none));
    EXPECT_EQ(Caption(*dialog, "fehlerhafte_comports"), QString::fromUtf8(c.faulty));
    dialog->hide();
  }
}

// exec blocks, so the script answers from its timer: it changes the choices, then presses the
// button. A fresh script per round lets its destructor check that the window appeared before the
// next round. Even after Cancel, the choices stay as made: IP_DS1 replaces the preselected COM1.
TEST_F(SchnittstelleDlgTest, OkAndCancelEndTheModalDialogAndKeepTheChoices) {
  const auto dialog = Create("COM1");
  for (const auto& [button, result] :
       {std::pair{"OKBtn", QDialog::Accepted}, std::pair{"CancelBtn", QDialog::Rejected}}) {
    ModalScript script;
    script.Then("SchnittstelleDlg", [button](QDialog* shown) {
      shown->findChild<QComboBox*>("Liste")->setCurrentText("IP_DS1");
      shown->findChild<QCheckBox*>("COM3")->setChecked(true);
      shown->findChild<QPushButton*>(button)->click();
    });
    EXPECT_EQ(dialog->exec(), result) << button;
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->ReadInterface(), "IP_DS1");
    EXPECT_TRUE(dialog->findChild<QCheckBox*>("COM3")->isChecked());
  }
}

// The inner block destroys the first script, which checks that the error box appeared, before the
// second dialog is built. A library that lacks a name gives one box naming the binding class. The
// list falls back to the COM ports, and the saved COM3 stays selected.
TEST_F(SchnittstelleDlgTest, LibraryWithoutAllNamesIsReportedOnceAndLeavesComPorts) {
  {
    ModalScript script;
    script.ThenBox("StandardErrorBox");
    const auto dialog = Create("COM3", VEXO_SDK_WITHOUT_LAST_PATH);
    EXPECT_EQ(ListeItems(*dialog), QStringList({"COM1", "COM3"}));
    EXPECT_EQ(dialog->ReadInterface(), "COM3");
    ASSERT_EQ(script.boxTexts().size(), 1);
    EXPECT_TRUE(script.boxTexts()[0].contains("VEXO_SDK_Expl"))
        << script.boxTexts()[0].toStdString();
  }
  // The binding stays as it was: a second dialog neither loads nor reports again.
  ModalScript quiet;
  // quiet has no steps, so any window the second dialog opened would be reported as unexpected.
  const auto again = Create("COM3", VEXO_SDK_WITHOUT_LAST_PATH);
  EXPECT_EQ(ListeItems(*again), QStringList({"COM1", "COM3"}));
}

// A library that cannot be found leaves the binding in the NotLoaded state and lists only the COM
// ports, with no window at all.
TEST_F(SchnittstelleDlgTest, MissingLibraryLeavesComPortsWithoutAMessage) {
  ModalScript quiet;
  const auto dialog = Create("", "/nonexistent/libVEXO_SDK.so");
  EXPECT_EQ(ListeItems(*dialog), QStringList({"COM1", "COM3"}));
  EXPECT_EQ(m_sdk.State(), SdkState::NotLoaded);
}

}  // namespace
}  // namespace qm
