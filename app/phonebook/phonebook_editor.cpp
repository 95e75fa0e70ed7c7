#include "app/phonebook/phonebook_editor.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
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
  // Ctrl+Delete reaches the grid's handler also while a cell is being edited.
  bool eventFilter(QObject* editor, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && IsCtrlDelete(static_cast<QKeyEvent*>(event))) {
      m_ctrlDelete();
      return true;
    }
    return QStyledItemDelegate::eventFilter(editor, event);
  }

 private:
  std::function<void()> m_ctrlDelete;
};

// TBGrid. A value the table refused closes the cell's editor and leaves the grid on that cell;
// the message is shown only once the editor is closed, so that the error box taking the focus
// cannot commit the same editor a second time.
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

  // Puts what the open editor holds into the table; the message when the value was refused.
  std::optional<QString> CommitEditor() {
    QWidget* editor = indexWidget(currentIndex());
    if (!editor) return std::nullopt;
    m_capturing = true;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    m_capturing = false;
    if (!m_refusal) return std::nullopt;
    const Refusal refusal = *std::exchange(m_refusal, std::nullopt);
    setCurrentIndex(refusal.cell);
    return refusal.message;
  }

  void DiscardEditor() {
    if (QWidget* editor = indexWidget(currentIndex()))
      QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  }

  bool IsEditorOpen() const { return state() == EditingState; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (onKey && onKey(event)) {
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }

  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
    if (!m_refusal) {
      QTableView::closeEditor(editor, hint);
      return;
    }
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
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

  void ReportRefusal() {
    const Refusal refusal = *std::exchange(m_refusal, std::nullopt);
    setCurrentIndex(refusal.cell);
    if (onError) onError(refusal.message);
  }

  std::optional<Refusal> m_refusal;
  bool m_capturing = false;
  bool m_inCurrentChanged = false;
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
      ShowError(Q(error.what()));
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
      ShowError(Q(error.what()));
    }
  }

  void FocusChanged(QWidget* from, QWidget* to) const {
    // Focus going to another window (an error box, a dialog) does not leave the grid.
    if (!IsWithin(from, grid) || !to || IsWithin(to, grid) || to->window() != grid->window())
      return;
    try {
      model->DropUnmodifiedInsert();
    } catch (const UserError& error) {
      ShowError(Q(error.what()));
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

  Grid* grid = d.grid;
  grid->setObjectName(QStringLiteral("TBGrid"));
  grid->setGeometry(kGridGeometry);
  grid->setModel(d.model);
  grid->setItemDelegate(new CellDelegate(grid, [&d] { d.navigator->Click(Button::Delete); }));
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                        QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  grid->setShowGrid(true);
  grid->setTabKeyNavigation(true);
  grid->setWordWrap(false);
  grid->horizontalHeader()->setHighlightSections(false);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);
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
