/*
 * Tests the phonebook editor's grid, bound to a table in a temporary folder with its index set on
 * Name. Helpers type into cell editors with synthetic key events and leave with Tab or Return, and
 * Stored reads back what the table holds. ModalAnswers closes any modal window that opens and
 * records what it showed, so calls that open a dialog return. The cases cover name case and
 * length, value checks in the current language, re-sorting after a rename, the entry limit, delete
 * confirmation, the skip-validation hook, unused new rows, PostPending and column widths.
 * PhonebookKeyboardTest repeats key paths with real mouse clicks and with keys sent to whatever
 * widget has focus.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/error_box.h"
#include "app/phonebook/confirm_dlg.h"
#include "app/phonebook/phonebook_editor.h"
#include "app/phonebook/phonebook_model.h"
#include "app/phonebook/phonebook_navigator.h"
#include "core/configuration_store.h"
#include "core/i18n/languages.h"
#include "core/phonebook_rules.h"
#include "core/table_store.h"
#include "tests/app/forms/modal_script.h"
#include "tests/support/phonebook_fill.h"

namespace qm {
namespace {

using fixture::Entries;
using Button = PhonebookNavigator::Button;

// Answers every modal window as it opens: the delete confirmation as told, error boxes with OK.
// Keeps what each window showed.
class ModalAnswers {
 public:
  // Record of one modal window: its objectName, title, text and the captions of its OK and Cancel
  // buttons.
  struct Shown {
    QString name;
    QString title;
    QString text;
    QStringList buttons;
  };

  // The timer starts at construction and runs only while events are processed, as in a modal loop.
  // The object must therefore exist before the call that opens the window. confirm picks which
  // button answers a non-message dialog.
  explicit ModalAnswers(bool confirm = true) : m_confirm(confirm) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(2);
  }

  // Filled in the order the windows appeared.
  std::vector<Shown> shown;

 private:
  // Unlike ModalScript, this expects no particular order and answers any window. A message box is
  // accepted with its text kept. Any other dialog has its confirmation label and button captions
  // recorded, then gets OK or Cancel as configured. It is rejected if that button is missing.
  void Poll() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    Shown seen{dialog->objectName(), dialog->windowTitle(), {}, {}};
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      seen.text = box->text();
      shown.push_back(seen);
      box->accept();
      return;
    }
    if (auto* label = dialog->findChild<QLabel*>("LoeschBestaetigung")) seen.text = label->text();
    for (const char* name : {"OKBtn", "CancelBtn"})
      if (auto* button = dialog->findChild<QPushButton*>(name)) seen.buttons << button->text();
    shown.push_back(seen);
    if (auto* answer = dialog->findChild<QPushButton*>(m_confirm ? "OKBtn" : "CancelBtn"))
      answer->click();
    else
      dialog->reject();
  }

  bool m_confirm;
  QTimer m_timer;
};

class PhonebookEditorTest : public ::testing::Test {
 protected:
  // The Name index orders the rows by name, which the rename test relies on. The editor is bound
  // before the panel is shown, so the grid appears already filled from the table.
  void SetUp() override {
    SetCurrentLanguage(Language::German);
    CreatePhonebookTable(table);
    table.Open();
    table.SetActiveIndex("Name");
    editor.Bind(&table);
    panel.resize(321, 572);
    panel.show();
  }

  // Unbinding detaches the editor from the table while both still exist.
  void TearDown() override { editor.Bind(nullptr); }

  void Add(const Entries& entries) { fixture::FillPhonebook(table, entries); }

  // Walks the table as the transfer does, while the grid stays bound to it.
  Entries Stored() {
    // Walks the table from first to end in index order and collects name and number pairs.
    Entries entries;
    for (table.First(); !table.Eof(); table.Next())
      entries.emplace_back(table.FieldText("Name"), table.FieldText("Telefonnummer"));
    return entries;
  }

  QTableView* grid() const { return editor.grid(); }
  QModelIndex Cell(int row, int column) const { return grid()->model()->index(row, column); }

  // Opens the cell's editor and types the text over its content, key by key.
  QLineEdit* Type(int row, int column, const QString& text) {
    const QModelIndex cell = Cell(row, column);
    grid()->setCurrentIndex(cell);
    if (!grid()->indexWidget(cell)) grid()->edit(cell);
    auto* cellEditor = qobject_cast<QLineEdit*>(grid()->indexWidget(cell));
    if (!cellEditor) return nullptr;
    cellEditor->selectAll();
    for (const QChar character : text) {
      for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(cellEditor, &key);
      }
    }
    return cellEditor;
  }

  // The commit on Return happens after the key event returns, so processing events is needed
  // before anything is checked.
  static void Leave(QLineEdit* cellEditor, Qt::Key key) {
    QTest::keyClick(cellEditor, key);
    QCoreApplication::processEvents();  // the grid commits on Return only once the key is done
  }

  // Types into the cell and leaves it with the key, as the user does.
  void TypeAndLeave(int row, int column, const QString& text, Qt::Key leave = Qt::Key_Return) {
    QLineEdit* cellEditor = Type(row, column, text);
    ASSERT_NE(cellEditor, nullptr);
    Leave(cellEditor, leave);
  }

  // Declared before table, because table's initializer builds its path from this folder.
  QTemporaryDir folder;
  Table table{std::filesystem::path(folder.path().toStdString()) / "TEST1.DB", "Telefonbuch"};
  QWidget panel;
  ConfirmDlg confirmation;
  bool skipValidation = false;
  // The lambda reads skipValidation on each call, so a test can switch validation without
  // rebinding.
  PhonebookEditor editor{&panel, &confirmation, [this] { return skipValidation; }};
};

// The cut is counted after the case change: "schmidt-hans peter maier" keeps its first 18
// characters, "SCHMIDT-HANS PETER", as typed.
TEST_F(PhonebookEditorTest, TypedNameIsUpperCasedAndCutTo18Characters) {
  editor.navigator()->Click(Button::Insert);
  QLineEdit* cellEditor = Type(0, PhonebookModel::NameColumn, "schmidt-hans peter maier");
  ASSERT_NE(cellEditor, nullptr);
  EXPECT_EQ(cellEditor->text(), "SCHMIDT-HANS PETER");
  Leave(cellEditor, Qt::Key_Return);
  EXPECT_EQ(Stored(), (Entries{{"SCHMIDT-HANS PETER", ""}}));
}

// The cases run in order on one entry, so an accepted case carries into the next: the name change
// keeps the number "*#12  " set just before. Letters, a leading blank and a lone "*" are refused
// in the number. A blank name and "Ω" are refused in the name. Blanks elsewhere are stored as
// typed, so " b " is stored as " B ". Both leave keys run through all the cases, and the entry is
// reset in between.
TEST_F(PhonebookEditorTest, CellValuesAreCheckedWithTheCurrentLanguagesMessages) {
  SetCurrentLanguage(Language::English);
  struct Case {
    int column;
    QString typed;
    std::string MessageStrings::*refusal;  // nullptr: accepted
    Entries stored;
  };
  const Entries before{{"ANNA", "123"}};
  const std::vector<Case> cases{
      {PhonebookModel::NumberColumn, "12a", &MessageStrings::MsgInvalidNumber, before},
      {PhonebookModel::NumberColumn, " 12", &MessageStrings::MsgInvalidNumber, before},
      {PhonebookModel::NumberColumn, "*", &MessageStrings::MsgInvalidNumber, before},
      {PhonebookModel::NameColumn, "   ", &MessageStrings::MsgNameEmpty, before},
      {PhonebookModel::NameColumn, "Ω", &MessageStrings::MsgInvalidCharacter, before},
      {PhonebookModel::NumberColumn, "*#12  ", nullptr, {{"ANNA", "*#12  "}}},
      {PhonebookModel::NameColumn, " b ", nullptr, {{" B ", "*#12  "}}},
  };
  Add(before);
  for (const Qt::Key leave : {Qt::Key_Tab, Qt::Key_Return}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.typed.toStdString() + (leave == Qt::Key_Tab ? " Tab" : " Return"));
      ModalAnswers answers;
      TypeAndLeave(0, c.column, c.typed, leave);
      EXPECT_EQ(Stored(), c.stored);
      EXPECT_EQ(table.State(), TableState::Browse);
      if (!c.refusal) {
        EXPECT_TRUE(answers.shown.empty());
        continue;
      }
      // The box appears while the leave key is handled, so exactly one window is recorded before
      // TypeAndLeave returns.
      ASSERT_EQ(answers.shown.size(), 1u) << "the message comes at once";
      EXPECT_EQ(answers.shown[0].name, "StandardErrorBox");
      EXPECT_EQ(answers.shown[0].text,
                WithClosingPeriod(QString::fromStdString(Messages().*c.refusal)));
      EXPECT_EQ(grid()->currentIndex(), Cell(0, c.column)) << "the grid stays on the cell";
      // What was typed stays in the cell's editor, to be corrected.
      auto* cellEditor = qobject_cast<QLineEdit*>(grid()->indexWidget(Cell(0, c.column)));
      ASSERT_NE(cellEditor, nullptr);
      // The name column shows the refused text upper-cased, because the editor changed it while it
      // was typed.
      EXPECT_EQ(cellEditor->text(),
                c.column == PhonebookModel::NameColumn ? c.typed.toUpper() : c.typed);
      // Escape discards the refused text and closes the editor, so the next case starts with no
      // open editor.
      QTest::keyClick(cellEditor, Qt::Key_Escape);
      EXPECT_EQ(grid()->indexWidget(Cell(0, c.column)), nullptr);
    }
    table.EmptyTable();
    Add(before);
  }
}

// Renaming ANNA to DORA moves the row from 0 to 2 under the Name index. The Tab after it lands on
// the number cell of the moved row, not on row 0.
TEST_F(PhonebookEditorTest, RenamedEntryMovesToItsPlaceAndTheGridFollowsIt) {
  Add({{"ANNA", "1"}, {"BERT", "2"}, {"CARL", "3"}});
  TypeAndLeave(0, PhonebookModel::NameColumn, "dora", Qt::Key_Tab);
  EXPECT_EQ(Stored(), (Entries{{"BERT", "2"}, {"CARL", "3"}, {"DORA", "1"}}));
  EXPECT_EQ(grid()->currentIndex(), Cell(2, PhonebookModel::NumberColumn));
  TypeAndLeave(2, PhonebookModel::NumberColumn, "4");
  EXPECT_EQ(Stored(), (Entries{{"BERT", "2"}, {"CARL", "3"}, {"DORA", "4"}}));
}

// NAME1000 upward keeps the generated names distinct and sorted. The 199 round takes the first
// branch and fills the table to 200 with "ZZ". The 200 round takes the second: Insert shows the
// limit message, returns the table to Browse and adds no blank row.
TEST_F(PhonebookEditorTest, TwoHundredEntriesAreTheLimit) {
  for (const int present : {199, 200}) {
    SCOPED_TRACE(present);
    table.EmptyTable();
    Entries entries;
    for (int i = 0; i < present; ++i) entries.emplace_back("NAME" + std::to_string(1000 + i), "");
    Add(entries);
    ModalAnswers answers;
    editor.navigator()->Click(Button::Insert);
    if (present < kMaxPhonebookEntries) {
      ASSERT_EQ(table.State(), TableState::Insert);
      TypeAndLeave(grid()->currentIndex().row(), PhonebookModel::NameColumn, "zz");
      EXPECT_EQ(table.RecordCount(), 200);
      EXPECT_TRUE(answers.shown.empty());
    } else {
      EXPECT_EQ(Stored(), entries);
      EXPECT_EQ(table.State(), TableState::Browse);
      EXPECT_EQ(grid()->model()->rowCount(), 200);
      ASSERT_EQ(answers.shown.size(), 1u);
      EXPECT_EQ(answers.shown[0].text, QString::fromStdString(Messages().MsgMaxEntries));
    }
  }
}

// The cases use Dutch captions. BERT in row 1 is the current row in each case, so a delete leaves
// ANNA and CARL. The trace number is way times 2 plus confirm: NavigatorButton without confirm
// gives 4. Ctrl+Shift+Delete neither asks nor deletes. Ctrl+Delete also works when sent to an open
// cell editor.
TEST_F(PhonebookEditorTest, DeletingAsksOnceWithTheProgramsDialogInTheCurrentLanguage) {
  SetCurrentLanguage(Language::Dutch);
  enum class Way { CtrlDelete, CtrlDeleteWhileEditing, NavigatorButton, CtrlShiftDelete };
  struct Case {
    Way way;
    bool confirm;
    bool asks;
    bool deletes;
  };
  const Entries before{{"ANNA", "1"}, {"BERT", "2"}, {"CARL", "3"}};
  for (const Case c :
       {Case{Way::CtrlDelete, true, true, true}, Case{Way::CtrlDelete, false, true, false},
        Case{Way::CtrlDeleteWhileEditing, true, true, true},
        Case{Way::NavigatorButton, true, true, true},
        Case{Way::NavigatorButton, false, true, false},
        Case{Way::CtrlShiftDelete, true, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.way) * 2 + (c.confirm ? 1 : 0));
    table.EmptyTable();
    Add(before);
    grid()->setCurrentIndex(Cell(1, PhonebookModel::NameColumn));
    ModalAnswers answers(c.confirm);
    switch (c.way) {
      case Way::CtrlDelete:
        QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
        break;
      case Way::CtrlDeleteWhileEditing:
        QTest::keyClick(Type(1, PhonebookModel::NameColumn, "x"), Qt::Key_Delete,
                        Qt::ControlModifier);
        break;
      case Way::NavigatorButton:
        editor.navigator()->findChild<QToolButton*>("Delete")->click();
        break;
      case Way::CtrlShiftDelete:
        QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
        break;
    }
    const Entries after{{"ANNA", "1"}, {"CARL", "3"}};
    EXPECT_EQ(Stored(), c.deletes ? after : before);
    if (!c.asks) {
      EXPECT_TRUE(answers.shown.empty());
      continue;
    }
    ASSERT_EQ(answers.shown.size(), 1u);
    EXPECT_EQ(answers.shown[0].name, "BestaetigungDlg");
    EXPECT_EQ(answers.shown[0].title, "Bevestiging");
    EXPECT_EQ(answers.shown[0].text, "Telefoonboek verwijderen?");
    EXPECT_EQ(answers.shown[0].buttons, (QStringList{"OK", "Afbreken"}));
  }
}

// With validation on, Post throws a UserError for a blank name and "+49 30" as number. Cancel then
// drops the appended row, so the table is empty when the skip round starts. With skip on, the same
// values are stored as given.
TEST_F(PhonebookEditorTest, SkipValidationLetsRuleBreakingEntriesThrough) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    skipValidation = skip;
    table.Append();
    try {
      table.SetFieldText("Name", "  ");
      table.SetFieldText("Telefonnummer", "+49 30");
      table.Post();
      EXPECT_TRUE(skip);
    } catch (const UserError& error) {
      EXPECT_FALSE(skip) << error.what();
      table.Cancel();
    }
    EXPECT_EQ(Stored(), skip ? (Entries{{"  ", "+49 30"}}) : Entries());
  }
}

// An active window is needed so that setFocus produces the focus changes the editor reacts to. An
// inserted row with nothing typed is dropped when the focus leaves, giving 1 row. A row with a
// number typed stays in Insert, giving 2 rows.
TEST_F(PhonebookEditorTest, UntouchedNewRowIsDroppedWhenTheGridLosesTheFocus) {
  QLineEdit elsewhere(&panel);
  elsewhere.show();
  panel.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  Add({{"ANNA", "1"}});
  for (const bool touched : {false, true}) {
    SCOPED_TRACE(touched);
    grid()->setFocus();
    editor.navigator()->Click(Button::Insert);
    if (touched) TypeAndLeave(grid()->currentIndex().row(), PhonebookModel::NumberColumn, "2");
    elsewhere.setFocus();
    EXPECT_EQ(table.State(), touched ? TableState::Insert : TableState::Browse);
    EXPECT_EQ(grid()->model()->rowCount(), 2 - (touched ? 0 : 1));
  }
}

// PostPending stores "0815" from the open editor even though the cell was never left. A new row
// with only a number is refused with the empty-name message and is not stored, so the count stays
// at 1.
TEST_F(PhonebookEditorTest, PostPendingStoresWhatIsBeingTypedOrRefusesANamelessEntry) {
  Add({{"ANNA", "1"}});
  Type(0, PhonebookModel::NumberColumn, "0815");
  editor.PostPending();
  EXPECT_EQ(Stored(), (Entries{{"ANNA", "0815"}}));

  editor.navigator()->Click(Button::Insert);
  TypeAndLeave(grid()->currentIndex().row(), PhonebookModel::NumberColumn, "2");
  try {
    editor.PostPending();
    ADD_FAILURE() << "posted without a name";
  } catch (const UserError& error) {
    EXPECT_EQ(error.what(), Messages().MsgNameEmpty);
  }
  EXPECT_EQ(table.RecordCount(), 1);
}

// The user's hands: real mouse clicks and keys, each key going where the focus is.
class PhonebookKeyboardTest : public PhonebookEditorTest {
 protected:
  // Without an active window, QApplication::focusWidget is null and Keys and Key cannot route
  // anything.
  void SetUp() override {
    PhonebookEditorTest::SetUp();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  }

  // The focus widget is looked up again for each character, because the first key can open a cell
  // editor that takes the focus.
  static void Keys(const QString& text) {
    for (const QChar character : text) {
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      QTest::keyClick(focus, character.toLatin1());
    }
  }
  static void Key(Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key);
    QCoreApplication::processEvents();  // the grid commits on Return once the key is done
  }
  // Clicks the centre of the cell's visual rectangle on the viewport, the widget that receives the
  // grid's mouse events.
  void Click(int row, int column) {
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {},
                      grid()->visualRect(Cell(row, column)).center());
  }
  // The marker text cannot match typed content, so a missing editor shows up clearly in a failed
  // comparison.
  QString EditorText(int row, int column) const {
    auto* cellEditor = qobject_cast<QLineEdit*>(grid()->indexWidget(Cell(row, column)));
    return cellEditor ? cellEditor->text() : QString("(no editor)");
  }
};

// The focus sat on another widget, yet the mouse-clicked Insert must leave the focus in the grid's
// new row. The keys then fill the name, Tab moves to the number, Return stores the entry, and it
// sorts after ANNA.
TEST_F(PhonebookKeyboardTest, PlusKeepsTheFocusInTheGridAndTypingFillsTheNewName) {
  Add({{"ANNA", "1"}});
  QPushButton elsewhere("elsewhere", &panel);  // where the focus was before, as Neu would be
  elsewhere.show();
  elsewhere.setFocus();
  QTest::mouseClick(editor.navigator()->button(Button::Insert), Qt::LeftButton);
  Keys("meier hans");  // the blank must not press "+" again
  EXPECT_EQ(EditorText(grid()->currentIndex().row(), PhonebookModel::NameColumn), "MEIER HANS");
  Key(Qt::Key_Tab);
  Keys("0815");
  Key(Qt::Key_Return);
  EXPECT_EQ(Stored(), (Entries{{"ANNA", "1"}, {"MEIER HANS", "0815"}}));
}

// Keys typed at once after clicking into the current cell must survive. The wait lets any edit
// started late by that click run before the editor's text is checked.
TEST_F(PhonebookKeyboardTest, KeysTypedRightAfterAClickIntoTheCurrentCellAreKept) {
  Add({{"ANNA", "1"}, {"BERT", "2"}});
  grid()->setFocus();
  grid()->setCurrentIndex(Cell(1, PhonebookModel::NameColumn));
  Click(1, PhonebookModel::NameColumn);
  Keys("meier hans");
  QTest::qWait(QApplication::doubleClickInterval() + 100);  // past a delayed edit of the click
  EXPECT_EQ(EditorText(1, PhonebookModel::NameColumn), "MEIER HANS");
  Key(Qt::Key_Return);
  EXPECT_EQ(Stored(), (Entries{{"ANNA", "1"}, {"MEIER HANS", "2"}}));
}

// Each Tab stores the cell it leaves. It goes from the name to the number of the same row, then to
// the name of the next row, so ANJA and 7 are stored while the cursor sits on BERT.
TEST_F(PhonebookKeyboardTest, TabGoesFromNameToNumberToTheNextRow) {
  Add({{"ANNA", "1"}, {"BERT", "2"}});
  grid()->setFocus();
  Click(0, PhonebookModel::NameColumn);
  Click(0, PhonebookModel::NameColumn);
  Keys("anja");
  Key(Qt::Key_Tab);
  EXPECT_EQ(grid()->currentIndex(), Cell(0, PhonebookModel::NumberColumn));
  Keys("7");
  Key(Qt::Key_Tab);
  EXPECT_EQ(grid()->currentIndex(), Cell(1, PhonebookModel::NameColumn));
  EXPECT_EQ(Stored(), (Entries{{"ANJA", "7"}, {"BERT", "2"}}));
}

// Clicking another cell runs the check, which shows one box and keeps the grid on the refused cell
// with "12a" in its editor. After the window is reactivated, the focus is back in that editor.
// Typing "12" is stored as 12, so the refused text is replaced, not appended to, and no second box
// comes.
TEST_F(PhonebookKeyboardTest, RefusedNumberStaysInTheCellWhenAnotherCellIsClicked) {
  Add({{"ANNA", "1"}, {"BERT", "2"}});
  grid()->setFocus();
  Click(0, PhonebookModel::NumberColumn);
  Click(0, PhonebookModel::NumberColumn);
  Keys("12a");
  ModalAnswers answers;
  Click(1, PhonebookModel::NameColumn);
  ASSERT_EQ(answers.shown.size(), 1u);
  EXPECT_EQ(answers.shown[0].text,
            WithClosingPeriod(QString::fromStdString(Messages().MsgInvalidNumber)));
  EXPECT_EQ(grid()->currentIndex(), Cell(0, PhonebookModel::NumberColumn));
  EXPECT_EQ(EditorText(0, PhonebookModel::NumberColumn), "12a");
  EXPECT_EQ(Stored(), (Entries{{"ANNA", "1"}, {"BERT", "2"}}));
  // Corrected, it is taken. (The offscreen platform does not give the window back its activation
  // when the box closes, as a window manager does.)
  panel.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  EXPECT_EQ(QApplication::focusWidget(),
            grid()->indexWidget(Cell(0, PhonebookModel::NumberColumn)));
  Keys("12");
  Key(Qt::Key_Return);
  EXPECT_EQ(Stored(), (Entries{{"ANNA", "12"}, {"BERT", "2"}}));
  EXPECT_EQ(answers.shown.size(), 1u) << answers.shown.back().text.toStdString();
}

// One confirmation dialog serves all rounds, and each round deletes the current first row when
// confirmed. Cancel by mouse keeps all three rows. Return then confirms and removes ANNA, Escape
// cancels, and Enter confirms and removes BERT. The answer waits for the dialog to be active,
// because its keys go to the focus widget. The panel is reactivated after each round for the next
// key.
TEST_F(PhonebookKeyboardTest, DeleteConfirmationTakesEnterAsOkAlsoAfterACancelClick) {
  Add({{"ANNA", "1"}, {"BERT", "2"}, {"CARL", "3"}});
  grid()->setFocus();
  struct Round {
    std::function<void(QDialog*)> answer;
    Entries after;
  };
  const std::vector<Round> rounds{
      {[](QDialog* dialog) {
         QTest::mouseClick(dialog->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
       },
       {{"ANNA", "1"}, {"BERT", "2"}, {"CARL", "3"}}},
      {[](QDialog*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); },
       {{"BERT", "2"}, {"CARL", "3"}}},
      {[](QDialog*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); },
       {{"BERT", "2"}, {"CARL", "3"}}},
      {[](QDialog*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter); },
       {{"CARL", "3"}}},
  };
  for (size_t i = 0; i < rounds.size(); ++i) {
    SCOPED_TRACE(i);
    test::ModalScript script;
    script.Then("BestaetigungDlg", [&](QDialog* dialog) {
      ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
      rounds[i].answer(dialog);
    });
    grid()->setCurrentIndex(Cell(0, PhonebookModel::NameColumn));
    QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Stored(), rounds[i].after);
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  }
}

TEST_F(PhonebookEditorTest, WholeNamesAndNumbersFitColumnsThatStayPut) {
  const QFontMetrics metrics(grid()->font());
  // The padding allows for the focus frame margin on each side plus one pixel. The widest letter
  // repeated kNameLength times, and "0" repeated kNumberLength times, must fit their columns.
  const int padding = 2 * (grid()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
  EXPECT_LE(metrics.horizontalAdvance(QString(kNameLength, 'W')) + padding,
            grid()->columnWidth(PhonebookModel::NameColumn));
  EXPECT_LE(metrics.horizontalAdvance(QString(kNumberLength, '0')) + padding,
            grid()->columnWidth(PhonebookModel::NumberColumn));
  EXPECT_EQ(grid()->columnWidth(PhonebookModel::NameColumn), 131);
  EXPECT_EQ(grid()->columnWidth(PhonebookModel::NumberColumn), 141);
  // The divider between the columns is where it is with and without entries.
  const auto divider = [this] {
    QCoreApplication::processEvents();
    return grid()->viewport()->mapTo(grid(), QPoint(grid()->columnViewportPosition(1), 0)).x();
  };
  const int empty = divider();
  Add({{"WWWWWWWWWWWWWWWWWW", "00000000000000000000"}});
  // An entry of full length must not move the divider, so the columns do not resize to their
  // content.
  EXPECT_EQ(divider(), empty);
}

}  // namespace
}  // namespace qm

int main(int argc, char** argv) {
  // With overwrite 0, a platform already set in the environment wins. Setting it must happen
  // before QApplication is built, which reads it.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // QApplication is built before gtest so that Qt takes its own options out of argv first.
  QApplication application(argc, argv);
  QApplication::setApplicationName(qm::kApplicationTitle);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
