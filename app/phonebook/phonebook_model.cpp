/*
 * Mirrors the table as a list of name/number rows, with an extra row while a record is being
 * inserted, and sends every grid and navigator action to the table. Each action runs inside Act,
 * which holds back Refresh calls from the table's change listener until the action ends and then
 * refreshes once. Refresh reads the rows back from the table: it walks the cursor in Browse state
 * and patches the cached rows in Edit or Insert state. Apply then turns the difference into the
 * narrowest model signals it can: an insert, a remove, a layout change that keeps persistent
 * indexes on their entries, or a reset. m_pendingRow marks the inserted row, and m_modified
 * decides whether leaving a row posts it or cancels it.
 */
#include "app/phonebook/phonebook_model.h"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

#include "core/configuration.h"
#include "core/i18n/user_error.h"
#include "core/phonebook_rules.h"
#include "core/table_store.h"

namespace qm {
namespace {

const std::string kNameField = Configuration::kNameField;
const std::string kNumberField = Configuration::kNumberField;

// Where `longer` is `shorter` with one row more, the position of that row; -1 otherwise.
template <typename Rows>
int ExtraRow(const Rows& longer, const Rows& shorter) {
  if (longer.size() != shorter.size() + 1) return -1;
  // std::mismatch stops at the first slot where the two lists differ, and the rest of shorter must
  // then equal longer from one slot further on. Example: shorter {a, c} and longer {a, b, c} stop
  // at 1, c matches c, so the result is 1. If shorter is a prefix of longer, the extra row is the
  // last one.
  const auto differs = std::mismatch(shorter.begin(), shorter.end(), longer.begin());
  const auto at = differs.first - shorter.begin();
  return std::equal(differs.first, shorter.end(), differs.second + 1) ? static_cast<int>(at) : -1;
}

// For every row before, its position now (same number of rows): rows whose content is unchanged
// keep their identity in order, the changed ones are paired in order. This lets the grid's
// current cell and open editor follow an entry that the name order moved.
template <typename Rows>
std::vector<int> Follow(const Rows& before, const Rows& now) {
  // Each content value queues its positions now, so duplicate entries are paired first with first.
  // Example: before {A, B, C}, now {A, C, X} maps A to 0 and C to 1; B has no match and takes the
  // lowest free position, 2.
  std::map<std::pair<QString, QString>, std::deque<int>> positions;
  for (int i = 0; i < static_cast<int>(now.size()); ++i)
    positions[{now[i].name, now[i].number}].push_back(i);
  std::vector<int> to(before.size(), -1);
  std::vector<bool> taken(now.size(), false);
  for (size_t i = 0; i < before.size(); ++i) {
    auto found = positions.find({before[i].name, before[i].number});
    if (found == positions.end() || found->second.empty()) continue;
    to[i] = found->second.front();
    found->second.pop_front();
    taken[to[i]] = true;
  }
  // Both lists have the same size, so the rows left unmatched are exactly as many as the untaken
  // positions, and they fill them in ascending order.
  int free = 0;
  for (int& position : to) {
    if (position >= 0) continue;
    while (taken[free]) ++free;
    position = free;
    taken[free] = true;
  }
  return to;
}

}  // namespace

PhonebookModel::PhonebookModel(QObject* parent) : QAbstractTableModel(parent) {}

PhonebookModel::~PhonebookModel() {
  // The listener captures this, so it is removed before the model goes away.
  if (m_table) m_table->SetChangeListener(nullptr);
}

void PhonebookModel::SetTable(Table* table) {
  if (m_table) m_table->SetChangeListener(nullptr);
  m_table = table;
  m_insertAt = -1;
  m_modified = false;
  // The reset below empties the shown rows, and Refresh then loads the new table's rows into them.
  if (m_table) m_table->SetChangeListener([this] { Refresh(); });
  beginResetModel();
  m_rows.clear();
  m_pendingRow = -1;
  m_currentRow = -1;
  endResetModel();
  Refresh();
}

void PhonebookModel::SetColumnTitles(const QString& name, const QString& number) {
  m_titles[NameColumn] = name;
  m_titles[NumberColumn] = number;
  emit headerDataChanged(Qt::Horizontal, NameColumn, NumberColumn);
}

void PhonebookModel::SetNameRule(std::function<void(const std::string&)> rule) {
  m_nameRule = std::move(rule);
}

void PhonebookModel::SetRefusalHandler(
    std::function<void(const QModelIndex&, const QString&)> handler) {
  m_onRefused = std::move(handler);
}

bool PhonebookModel::IsEditing() const {
  return m_table && (m_table->State() == TableState::Edit || IsInserting());
}

bool PhonebookModel::IsInserting() const {
  return m_table && m_table->State() == TableState::Insert;
}

template <typename Action>
void PhonebookModel::Act(Action&& action) {
  if (!m_table || !m_table->IsOpen()) return;
  // The table reports every step; the grid is brought up to date once, when the action is over.
  ++m_acting;
  // On failure the counter is restored and the grid refreshed before rethrowing, so the shown rows
  // match whatever state the table was left in.
  try {
    action();
  } catch (...) {
    --m_acting;
    Refresh();
    throw;
  }
  --m_acting;
  Refresh();
}

void PhonebookModel::PostEditing() {
  if (m_table->State() == TableState::Insert && m_nameRule)
    m_nameRule(m_table->FieldText(kNameField));
  m_table->Post();
  // This is cleared only after Post returns, so a refused post leaves the row marked modified, and
  // the next CheckBrowseMode tries to post it again.
  m_modified = false;
}

void PhonebookModel::CheckBrowseMode() {
  if (!IsEditing()) return;
  if (m_modified) {
    PostEditing();
  } else {
    m_table->Cancel();
  }
}

int PhonebookModel::TableRow(int modelRow) const {
  // Model rows after the row being inserted sit one lower in the table. Example: with the pending
  // row at 2, model row 4 is table row 3.
  return m_pendingRow >= 0 && modelRow > m_pendingRow ? modelRow - 1 : modelRow;
}

void PhonebookModel::MoveToTableRow(int modelRow) {
  const TableState state = m_table->State();
  // In Edit state there is no pending row, so model and table row numbers agree and can be
  // compared directly.
  if (state == TableState::Insert && modelRow == m_pendingRow) return;
  if (state == TableState::Edit && modelRow == m_table->RecNo()) return;
  int target = TableRow(modelRow);
  // With nothing to keep, Cancel drops an unmodified edit or insert. target was computed before
  // the pending row went away.
  if (state == TableState::Browse || !m_modified) {
    m_table->Cancel();
    m_table->MoveTo(target);
    return;
  }
  // Posting moves the row to its place in the name order; the target keeps its entry.
  const int edited = state == TableState::Edit ? m_table->RecNo() : -1;
  PostEditing();
  // The arithmetic takes RecNo() after the post as the posted row's new place. Example: editing
  // row 1 of {a, B, c, d, e} with target 3 (d), B posts to 4, giving {a, c, d, e, B}. target drops
  // to 2 because B left from above it, and stays 2 because 2 < 4.
  if (edited >= 0 && target > edited) --target;
  if (target >= m_table->RecNo()) ++target;
  m_table->MoveTo(target);
}

void PhonebookModel::MoveToRow(int row) {
  // Out-of-range rows and the current row are ignored, so clicking the current cell neither posts
  // nor cancels it.
  if (row < 0 || row >= rowCount() || row == m_currentRow) return;
  Act([&] { MoveToTableRow(row); });
}

void PhonebookModel::First() {
  Act([&] {
    CheckBrowseMode();
    m_table->First();
  });
}

void PhonebookModel::Prior() {
  Act([&] {
    CheckBrowseMode();
    m_table->Prior();
  });
}

void PhonebookModel::Next() {
  Act([&] {
    CheckBrowseMode();
    m_table->Next();
  });
}

void PhonebookModel::Last() {
  Act([&] {
    CheckBrowseMode();
    m_table->Last();
  });
}

void PhonebookModel::InsertRow() {
  Act([&] {
    CheckBrowseMode();
    // RecNo() is clamped to 0 for a table without a current record.
    const int at = std::max(m_table->RecNo(), 0);
    m_table->Insert();
    // m_insertAt is set only once Insert has succeeded, and Act's final Refresh reads it to place
    // the pending row.
    m_insertAt = at;
    m_modified = false;
  });
}

void PhonebookModel::AppendRow() {
  Act([&] {
    CheckBrowseMode();
    // An appended row is shown after all records, at RecordCount().
    const int at = m_table->RecordCount();
    m_table->Append();
    m_insertAt = at;
    m_modified = false;
  });
}

void PhonebookModel::DeleteRow() {
  Act([&] {
    if (IsInserting()) {
      m_table->Cancel();
    } else if (m_table->RecordCount() > 0) {
      m_table->Delete();
    }
    m_modified = false;
  });
}

void PhonebookModel::EditRow() {
  Act([&] {
    // Only a browsing table with at least one record enters Edit; otherwise the action does
    // nothing but refresh.
    if (m_table->State() != TableState::Browse || m_table->RecordCount() == 0) return;
    m_table->Edit();
    m_modified = false;
  });
}

void PhonebookModel::PostRow() {
  Act([&] {
    if (IsEditing()) PostEditing();
  });
}

void PhonebookModel::CancelRow() {
  Act([&] {
    m_table->Cancel();
    m_modified = false;
  });
}

void PhonebookModel::DropUnmodifiedInsert() {
  if (IsInserting() && !m_modified) Act([&] { m_table->Cancel(); });
}

PhonebookModel::Row PhonebookModel::ReadRow() const {
  return {QString::fromStdString(m_table->FieldText(kNameField)),
          QString::fromStdString(m_table->FieldText(kNumberField))};
}

void PhonebookModel::Refresh() {
  // Calls made during an action wait for Act's own Refresh. The flag stops the listener from
  // re-entering while the rows are read, and Done clears it on every exit, exceptions included.
  if (m_acting > 0 || m_refreshing) return;
  m_refreshing = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_refreshing};

  std::vector<Row> rows;
  int pending = -1;
  int current = -1;
  if (m_table && m_table->IsOpen()) {
    const int count = m_table->RecordCount();
    switch (m_table->State()) {
      case TableState::Browse: {
        // Reading the rows walks the cursor; put it back exactly, end-of-table flags included,
        // because the listener may fire in the middle of someone else's walk.
        current = m_table->RecNo();
        const bool eof = m_table->Eof();
        const bool bof = m_table->Bof();
        rows.reserve(count);
        for (int row = 0; row < count; ++row) {
          m_table->MoveTo(row);
          rows.push_back(ReadRow());
        }
        // When there is no current record, nothing is restored. Otherwise Next or Prior from the
        // restored row re-creates the end flag that was set before the walk.
        if (current >= 0) {
          m_table->MoveTo(current);
          if (eof)
            m_table->Next();
          else if (bof)
            m_table->Prior();
        }
        // In Browse state nothing is being inserted or edited, so the insert position and the
        // modified flag are reset, whatever changed the table.
        m_insertAt = -1;
        m_modified = false;
        break;
      }
      case TableState::Edit:
      case TableState::Insert: {
        // The cursor cannot move now; the other rows are as last read.
        rows = m_rows;
        // RecordCount() is treated as not counting the record being inserted. The cached pending
        // row is removed, the list is trimmed or padded to count, and the new row is inserted
        // again, which gives count + 1 rows.
        if (m_pendingRow >= 0) rows.erase(rows.begin() + m_pendingRow);
        rows.resize(count);
        if (m_table->State() == TableState::Edit) {
          current = m_table->RecNo();
          if (current >= 0) rows[current] = ReadRow();
        } else {
          // An insert not started by InsertRow or AppendRow, or one whose position is out of
          // range, is shown at the end.
          pending = m_insertAt >= 0 && m_insertAt <= count ? m_insertAt : count;
          rows.insert(rows.begin() + pending, ReadRow());
          current = pending;
        }
        break;
      }
      case TableState::Inactive:
        break;
    }
  }
  Apply(std::move(rows), pending, current);
}

void PhonebookModel::Apply(std::vector<Row> rows, int pendingRow, int currentRow) {
  // With the same size, rows were changed or reordered, so persistent indexes such as the grid's
  // current cell are moved with Follow before the new rows are stored.
  if (rows.size() == m_rows.size()) {
    if (rows != m_rows) {
      emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
      const std::vector<int> to = Follow(m_rows, rows);
      const QModelIndexList from = persistentIndexList();
      QModelIndexList moved;
      for (const QModelIndex& index : from)
        moved.append(index.sibling(to[index.row()], index.column()));
      changePersistentIndexList(from, moved);
      m_rows = std::move(rows);
      emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
      emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
  } else if (const int added = ExtraRow(rows, m_rows); added >= 0) {
    // A difference of exactly one row is signalled as a single insert or remove, so the grid's
    // other indexes stay on their entries.
    beginInsertRows({}, added, added);
    m_rows = std::move(rows);
    endInsertRows();
  } else if (const int removed = ExtraRow(m_rows, rows); removed >= 0) {
    beginRemoveRows({}, removed, removed);
    m_rows = std::move(rows);
    endRemoveRows();
  } else {
    // Any other difference, such as binding another table, resets the model.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
  }
  m_pendingRow = pendingRow;
  m_currentRow = currentRow;
  // Only the current row's header shows the state marker, so every vertical section is refreshed
  // whenever the state or cursor may have changed.
  if (!m_rows.empty()) emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
  emit currentRowChanged(m_currentRow);
}

int PhonebookModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PhonebookModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant PhonebookModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  const Row& row = m_rows[index.row()];
  return index.column() == NameColumn ? row.name : row.number;
}

QVariant PhonebookModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    if (role == Qt::DisplayRole && (section == NameColumn || section == NumberColumn))
      return m_titles[section];
    return {};
  }
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role != Qt::DisplayRole || section != m_currentRow) return {};
  // The row indicator of the classic data grid: the cursor, a row being edited or inserted.
  if (IsInserting()) return QStringLiteral("*");
  if (IsEditing()) return QStringLiteral("I");
  return QStringLiteral("\u25B6");
}

Qt::ItemFlags PhonebookModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool PhonebookModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!m_table || role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
    return false;
  const bool isName = index.column() == NameColumn;
  std::string text = value.toString().toStdString();
  // The name goes through NameInput first, so the comparison below and the field both see the same
  // text.
  if (isName) text = NameInput(text);
  const Row& shown = m_rows[index.row()];
  // An unchanged value returns true without moving the cursor or starting an edit.
  if (QString::fromStdString(text) == (isName ? shown.name : shown.number)) return true;
  try {
    Act([&] {
      MoveToTableRow(index.row());
      const bool browsing = m_table->State() == TableState::Browse;
      try {
        m_table->SetFieldText(isName ? kNameField : kNumberField, text);
      } catch (const UserError&) {
        // If the row was browsing before the write, Cancel returns the table from the refused
        // write, so no edit is left open.
        if (browsing) m_table->Cancel();
        throw;
      }
      m_modified = true;
      // A new row waits for its name, so that typing its number first does not fail.
      if (m_table->State() == TableState::Edit || IsValidName(m_table->FieldText(kNameField)))
        PostEditing();
    });
  } catch (const UserError& error) {
    // Act refreshed before rethrowing, so m_currentRow is the row the table is on now. The handler
    // gets that row in the edited column, which may not be the cell that was typed into.
    if (m_onRefused)
      m_onRefused(this->index(m_currentRow, index.column()), QString::fromStdString(error.what()));
    return false;
  }
  return true;
}

}  // namespace qm
