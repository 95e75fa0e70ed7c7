#include "app/phonebook/phonebook_editor.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QValidator>
#include <optional>
#include <utility>

#include "app/error_box.h"
#include "app/phonebook/confirm_dlg.h"
#include "app/phonebook/phonebook_model.h"
#include "app/phonebook/phonebook_navigator.h"
#include "core/configuration.h"
#include "core/configuration_store.h"
#include "core/i18n/cp1252.h"
#include "core/i18n/user_error.h"
#include "core/phonebook_rules.h"
#include "core/table_store.h"

namespace qm {
namespace {

using Button = PhonebookNavigator::Button;

const QRect kNavigatorGeometry(7, 113, 306, 33);
const QRect kGridGeometry(8, 150, 305, 414);

constexpr int kIndicatorWidth = 14;
// Room a cell keeps beside its text: the item's margins and the grid line.
constexpr int kCellPadding = 8;

bool FitsCells(const QFont& font) {
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(QString(kNameLength, QChar('W'))) + kCellPadding <=
             PhonebookModel::kNameColumnWidth &&
         metrics.horizontalAdvance(QString(kNumberLength, QChar('0'))) + kCellPadding <=
             PhonebookModel::kNumberColumnWidth;
}

// A fixed-pitch font in which a whole name and a whole number fit their columns: the largest
// size up to the program's own whose widest text of each field does.
QFont CellFont(const QFont& programFont) {
  QFont font(QStringLiteral("Monospace"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  const int start = std::max(programFont.pixelSize(), QFontInfo(programFont).pixelSize());
  for (int size = start; size > 6; --size) {
    font.setPixelSize(size);
    if (FitsCells(font)) break;
  }
  return font;
}

bool IsCtrlDelete(const QKeyEvent* event) {
  return event->key() == Qt::Key_Delete &&
         (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The name column's input rule, applied while typing.
class NameInputValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int& position) const override {
    input = Q(NameInput(input.toStdString()));
    position = std::min(position, static_cast<int>(input.size()));
    return Acceptable;
  }
};

class CellDelegate : public QStyledItemDelegate {
 public:
  CellDelegate(QObject* parent, std::function<void()> ctrlDelete)
      : QStyledItemDelegate(parent), m_ctrlDelete(std::move(ctrlDelete)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    if (index.column() == PhonebookModel::NameColumn) {
      editor->setMaxLength(kNameLength);
      editor->setValidator(new NameInputValidator(editor));
    } else {
      editor->setMaxLength(kNumberLength);
    }
    return editor;
  }

 protected:
  bool eventFilter(QObject* editor, QEvent* event) override {
    // Ctrl+Delete reaches the grid's handler also while a cell is being edited.
    if (event->type() == QEvent::KeyPress && IsCtrlDelete(static_cast<QKeyEvent*>(event))) {
      m_ctrlDelete();
      return true;
    }
    // The focus going to another window (an error box, another program) does not leave the
    // cell: what is typed stays in the editor.
    // Nor does a click elsewhere in the grid: the grid commits once, when its current cell moves.
    if (event->type() == QEvent::FocusOut) {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return false;
      const auto* grid = qobject_cast<QWidget*>(parent());
      const QWidget* to = QApplication::focusWidget();
      if (grid && to && to != editor && (to == grid || grid->isAncestorOf(to))) return false;
    }
    return QStyledItemDelegate::eventFilter(editor, event);
  }

 private:
  std::function<void()> m_ctrlDelete;
};

// TBGrid. A value the table refused stays in the cell's editor, the grid stays on that cell and
// the message is shown at once, so that the user corrects what was typed.
class Grid : public QTableView {
 public:
  using QTableView::QTableView;
  // The focus leaves the grid only in QWidget's destructor, when the grid is no Grid any more:
  // handlers must let go of it before.
  ~Grid() override {
    if (onGone) onGone();
  }

  std::function<bool(QKeyEvent*)> onKey;  // true: the key is handled
  std::function<void()> onGone;
  std::function<void(int row)> onRowChanged;
  std::function<void(const QString&)> onError;

  void Refuse(const QModelIndex& cell, const QString& message) {
    m_refusal = Refusal{cell, message};
    if (state() != EditingState) ReportRefusal();
  }

  // Puts what the open editor holds into the table; the message when the value was refused,
  // which then stays in the open editor.
  std::optional<QString> CommitEditor() {
    QWidget* editor = indexWidget(currentIndex());
    if (!editor) return std::nullopt;
    m_capturing = true;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    m_capturing = false;
    if (!m_refusal) return std::nullopt;
    const Refusal refusal = *std::exchange(m_refusal, std::nullopt);
    KeepEditing(refusal.cell);
    return refusal.message;
  }

  void DiscardEditor() {
    m_refusal.reset();
    if (QWidget* editor = indexWidget(currentIndex()))
      QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  }

  bool IsEditorOpen() const { return state() == EditingState; }

  // Opens the cell's editor, or gives the open one the focus.
  void EditCell(const QModelIndex& cell) {
    setFocus();
    setCurrentIndex(cell);
    if (!indexWidget(cell)) edit(cell);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (onKey && onKey(event)) {
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }

  // A click into the current cell opens its editor at once. The view's own trigger waits for a
  // possible double click, and keys typed meanwhile got lost.
  void mousePressEvent(QMouseEvent* event) override {
    const QModelIndex before = currentIndex();
    QTableView::mousePressEvent(event);
    m_pressedCurrent = event->button() == Qt::LeftButton && before.isValid() &&
                       indexAt(event->position().toPoint()) == before && currentIndex() == before;
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    QTableView::mouseReleaseEvent(event);
    if (std::exchange(m_pressedCurrent, false) && !IsEditorOpen() &&
        indexAt(event->position().toPoint()) == currentIndex())
      edit(currentIndex());
  }

  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
    if (!m_refusal) {
      QTableView::closeEditor(editor, hint);
      return;
    }
    // Refused: the editor keeps the typed text; Tab or Return do not move on.
    if (!m_capturing && !m_inCurrentChanged) ReportRefusal();
  }

  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    m_inCurrentChanged = true;
    QTableView::currentChanged(current, previous);  // commits and closes an open editor
    m_inCurrentChanged = false;
    if (m_refusal) {
      ReportRefusal();
      return;
    }
    if (current.isValid() && onRowChanged) onRowChanged(current.row());
  }

 private:
  struct Refusal {
    QPersistentModelIndex cell;
    QString message;
  };

  // Back to the refused cell, its editor open with the refused text selected.
  void KeepEditing(const QModelIndex& cell) {
    if (cell.isValid() && currentIndex() != cell) setCurrentIndex(cell);
    if (auto* editor = qobject_cast<QLineEdit*>(indexWidget(currentIndex()))) {
      editor->setFocus();
      editor->selectAll();
    }
  }

  void ReportRefusal() {
    const Refusal refusal = *std::exchange(m_refusal, std::nullopt);
    KeepEditing(refusal.cell);
    if (onError) onError(refusal.message);
    KeepEditing(refusal.cell);
  }

  std::optional<Refusal> m_refusal;
  bool m_capturing = false;
  bool m_inCurrentChanged = false;
  bool m_pressedCurrent = false;
};

bool IsWithin(const QWidget* widget, const QWidget* container) {
  return widget && (widget == container || container->isAncestorOf(widget));
}

}  // namespace

struct PhonebookEditor::Impl {
  ConfirmDlg* confirmation;
  std::function<bool()> skipValidation;
  // Children of the panel, which may go first.
  QPointer<Grid> grid;
  QPointer<PhonebookNavigator> navigator;
  PhonebookModel* model;
  Table* table = nullptr;
  QMetaObject::Connection focusHandler = {};

  bool Skipping() const { return skipValidation && skipValidation(); }

  void ShowError(const QString& message) const { ShowStandardError(grid, message); }
  void ShowError(const UserError& error) const { ShowStandardError(grid, error); }

  void ValidateName(const std::string& value) const {
    if (Skipping()) return;
    if (!IsValidName(value)) throw UserError(Messages().MsgNameEmpty);
    if (!FitsCp1252(value)) throw UserError(Messages().MsgInvalidCharacter);
  }

  void ValidateNumber(const std::string& value) const {
    if (Skipping()) return;
    if (!IsValidNumber(value)) throw UserError(Messages().MsgInvalidNumber);
  }

  void TelefonbuchBeforeInsert() const {
    if (!MayInsertEntry(table->RecordCount())) throw UserError(Messages().MsgMaxEntries);
  }

  // Before a navigator action the grid's editor reaches the table, as if its cell had been left;
  // Delete and Cancel drop it instead, so that a refused value cannot stand in their way.
  bool TBNavigatorBeforeAction(Button button) const {
    if (button == Button::Delete) {
      grid->DiscardEditor();
      return confirmation->exec() == QDialog::Accepted;
    }
    if (button == Button::Cancel) {
      grid->DiscardEditor();
      return true;
    }
    if (const std::optional<QString> refused = grid->CommitEditor()) {
      ShowError(*refused);
      return false;
    }
    return true;
  }

  template <typename Action>
  void RunFromGrid(Action&& action) const {
    if (const std::optional<QString> refused = grid->CommitEditor()) {
      ShowError(*refused);
      return;
    }
    try {
      action();
    } catch (const UserError& error) {
      ShowError(error);
    }
  }

  bool TBGridKeyDown(QKeyEvent* event) const {
    if (IsCtrlDelete(event)) {
      // The key ends here, so nothing else acts on it: one question, one deletion.
      navigator->Click(Button::Delete);
      return true;
    }
    if (!table || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    switch (event->key()) {
      case Qt::Key_Insert:
        RunFromGrid([this] { model->InsertRow(); });
        return true;
      case Qt::Key_Down:
        // Down on the last row adds a new one, unless that is an untouched new row already.
        if (grid->currentIndex().row() != model->rowCount() - 1 ||
            (model->IsInserting() && !model->IsModified()))
          return false;
        RunFromGrid([this] { model->AppendRow(); });
        return true;
      case Qt::Key_Escape:
        if (!model->IsEditing()) return false;
        model->CancelRow();
        return true;
      default:
        return false;
    }
  }

  // The navigator's buttons take no focus: after one, the grid has it, and a new row's name is
  // being typed at once.
  void TBNavigatorAfterAction(Button button) const {
    if (button == Button::Insert && model->IsInserting())
      grid->EditCell(model->index(model->CurrentRow(), PhonebookModel::NameColumn));
    else if (!grid->IsEditorOpen())
      grid->setFocus();
  }

  void FollowTable(int row) const {
    if (!grid || row < 0 || grid->IsEditorOpen()) return;
    const QModelIndex current = grid->currentIndex();
    if (current.isValid() && current.row() == row) return;
    grid->setCurrentIndex(model->index(row, current.isValid() ? current.column() : 0));
  }

  void FollowGrid(int row) const {
    try {
      model->MoveToRow(row);
    } catch (const UserError& error) {
      FollowTable(model->CurrentRow());
      ShowError(error);
    }
  }

  void FocusChanged(QWidget* from, QWidget* to) const {
    // Focus going to another window (an error box, a dialog) does not leave the grid.
    if (!IsWithin(from, grid) || !to || IsWithin(to, grid) || to->window() != grid->window())
      return;
    try {
      model->DropUnmodifiedInsert();
    } catch (const UserError& error) {
      ShowError(error);
    }
  }

  void Detach() {
    if (!table) return;
    table->SetValidator(Configuration::kNameField, nullptr);
    table->SetValidator(Configuration::kNumberField, nullptr);
    table->SetBeforeInsert(nullptr);
    model->SetTable(nullptr);
    table = nullptr;
  }
};

PhonebookEditor::PhonebookEditor(QWidget* panel, ConfirmDlg* confirmation,
                                 std::function<bool()> skipValidation)
    : m_impl(new Impl{confirmation, std::move(skipValidation), new Grid(panel),
                      new PhonebookNavigator(panel), new PhonebookModel(this)}) {
  Impl& d = *m_impl;
  d.navigator->setGeometry(kNavigatorGeometry);
  d.navigator->SetModel(d.model);
  d.navigator->SetBeforeAction([&d](Button button) { return d.TBNavigatorBeforeAction(button); });
  connect(d.navigator, &PhonebookNavigator::acted, this,
          [&d](Button button) { d.TBNavigatorAfterAction(button); });

  Grid* grid = d.grid;
  grid->setObjectName(QStringLiteral("TBGrid"));
  grid->setGeometry(kGridGeometry);
  grid->setModel(d.model);
  grid->setItemDelegate(new CellDelegate(grid, [&d] { d.navigator->Click(Button::Delete); }));
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  // A click into the current cell is handled by the grid itself, without the view's delay.
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  const QFont programFont = grid->font();
  grid->setFont(CellFont(programFont));
  grid->horizontalHeader()->setFont(programFont);  // the titles as the window's other captions
  grid->setShowGrid(true);
  grid->setTabKeyNavigation(true);
  grid->setWordWrap(false);
  grid->horizontalHeader()->setHighlightSections(false);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);
  // The row indicator keeps its width with and without rows, and so do the columns after it.
  grid->verticalHeader()->setFixedWidth(kIndicatorWidth);
  grid->setColumnWidth(PhonebookModel::NameColumn, PhonebookModel::kNameColumnWidth);
  grid->setColumnWidth(PhonebookModel::NumberColumn, PhonebookModel::kNumberColumnWidth);
  grid->onKey = [&d](QKeyEvent* event) { return d.TBGridKeyDown(event); };
  grid->onRowChanged = [&d](int row) { d.FollowGrid(row); };
  grid->onError = [&d](const QString& message) { d.ShowError(message); };

  d.model->SetRefusalHandler(
      [grid](const QModelIndex& cell, const QString& message) { grid->Refuse(cell, message); });
  d.model->SetNameRule([&d](const std::string& name) { d.ValidateName(name); });
  connect(d.model, &PhonebookModel::currentRowChanged, this, [&d](int row) { d.FollowTable(row); });
  d.focusHandler = connect(qApp, &QApplication::focusChanged, this,
                           [&d](QWidget* from, QWidget* to) { d.FocusChanged(from, to); });
  grid->onGone = [&d] { disconnect(d.focusHandler); };
}

PhonebookEditor::~PhonebookEditor() {
  m_impl->Detach();
  // Their handlers reach into this editor.
  delete m_impl->grid;
  delete m_impl->navigator;
}

void PhonebookEditor::Bind(Table* table) {
  Impl& d = *m_impl;
  d.grid->DiscardEditor();
  d.Detach();
  if (!table) return;
  d.table = table;
  table->SetValidator(Configuration::kNameField,
                      [&d](const std::string& value) { d.ValidateName(value); });
  table->SetValidator(Configuration::kNumberField,
                      [&d](const std::string& value) { d.ValidateNumber(value); });
  table->SetBeforeInsert([&d] { d.TelefonbuchBeforeInsert(); });
  d.model->SetTable(table);
}

void PhonebookEditor::SetColumnTitles(const MainWindowCaptions& captions) {
  m_impl->model->SetColumnTitles(Q(captions.NameColumn), Q(captions.TelefonnummerColumn));
}

void PhonebookEditor::PostPending() {
  Impl& d = *m_impl;
  if (const std::optional<QString> refused = d.grid->CommitEditor())
    throw UserError(refused->toStdString());
  if (d.model->IsInserting() && !d.model->IsModified()) {
    d.model->DropUnmodifiedInsert();
    return;
  }
  d.model->PostRow();
}

QTableView* PhonebookEditor::grid() const {
  return m_impl->grid;
}

PhonebookNavigator* PhonebookEditor::navigator() const {
  return m_impl->navigator;
}

}  // namespace qm
