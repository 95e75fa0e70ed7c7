/*
 * Keeps a table of text fields in an SQLite file and a cursor over its rows held in memory. Table
 * holds an Impl with the connection, the field and index definitions read back from qm_fields and
 * qm_indexes, the rows sorted by the active index, and an edit buffer. Create writes a new file;
 * Open, OpenAttached and OpenForReading check a file and load its rows. Every change goes to
 * SQLite first, after which the rows are reloaded and the cursor relocated, and the change
 * listener is told. Moving the cursor posts a modified buffer or drops an untouched one, and
 * tables attached to one connection can be replaced together in a single transaction.
 */
#include "core/table_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "core/i18n/cp1252.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// The file describes its own table in these two tables, so that Open recognises our files and
// knows field sizes and indexes without being told again.
constexpr const char* kFieldsTable = "qm_fields";
constexpr const char* kIndexesTable = "qm_indexes";
// The type names as stored in qm_fields; CheckMetadata rejects any other.
constexpr const char* kAutoIncrementType = "AutoIncrement";
constexpr const char* kStringType = "String";
// SQLite's schema name for a connection's own file.
constexpr const char* kMainSchema = "main";
// Named values beside the rows, made with the first one.
constexpr const char* kNotesTable = "qm_notes";

// Embedded double quotes are doubled, so a"b becomes "a""b" and any name can stand as an SQL
// identifier.
std::string Quoted(const std::string& identifier) {
  std::string quoted = "\"";
  for (char c : identifier) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// Names sort as the QM sees them: by their Windows-1252 bytes.
std::string SortKey(const std::string& utf8) {
  // Text with characters outside Windows-1252 sorts by its UTF-8 bytes instead.
  return Utf8ToCp1252(utf8).value_or(utf8);
}

// The sentence for the operator is the kind of failure in the current language; the store's own
// words and the path go into the details.
[[noreturn]] void Fail(UserError::Key kind, const std::string& what, const fs::path& file) {
  throw UserError(kind, what + ": " + file.string());
}

// A failure of the program itself rather than of the file.
[[noreturn]] void Fail(const std::string& what, const fs::path& file) {
  Fail(&MessageStrings::MsgTableError, what, file);
}

[[noreturn]] void FailSqlite(sqlite3* db, int rc, const fs::path& file) {
  // With extended result codes on, the primary code is the low byte, so for example
  // SQLITE_BUSY_SNAPSHOT is handled as SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      Fail(&MessageStrings::MsgTableBusy, "Table is busy", file);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      Fail(&MessageStrings::MsgTableDamaged, "Table is damaged", file);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      // Without a connection handle only sqlite3_errstr's generic text for the code is available.
      Fail(&MessageStrings::MsgTableReadOnly,
           std::string("Table cannot be written (") +
               (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")",
           file);
    default:
      Fail(std::string("Table error (") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")",
           file);
  }
}

// Shared by a table and the tables attached to its connection.
using Connection = std::shared_ptr<sqlite3>;

Connection OpenConnection(const fs::path& file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // The handle is owned before rc is checked, so a failed open still closes whatever handle SQLite
  // returned.
  Connection db(raw, [](sqlite3* opened) { sqlite3_close_v2(opened); });
  if (rc != SQLITE_OK) FailSqlite(db.get(), rc, file);
  sqlite3_extended_result_codes(db.get(), 1);
  // BusyWait raises this only around the steps that may wait for a lock.
  sqlite3_busy_timeout(db.get(), 0);  // a table in use fails at once
  return db;
}

void Execute(sqlite3* db, const std::string& sql, const fs::path& file) {
  // No callback is given, so any rows a statement yields are discarded.
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) FailSqlite(db, rc, file);
}

// Lets SQLite retry a lock held elsewhere for a while, instead of failing at once.
class BusyWait {
 public:
  // sqlite3_busy_timeout takes an int, so longer waits are cut to the largest int milliseconds.
  BusyWait(sqlite3* db, std::chrono::milliseconds wait) : m_db(db) {
    sqlite3_busy_timeout(m_db, static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                   wait.count(), std::numeric_limits<int>::max())));
  }
  // Restores the fail-at-once setting of OpenConnection.
  ~BusyWait() { sqlite3_busy_timeout(m_db, 0); }
  BusyWait(const BusyWait&) = delete;
  BusyWait& operator=(const BusyWait&) = delete;

 private:
  sqlite3* m_db;
};

class Statement {
 public:
  // Only a reference to file is kept, so the path must outlive the statement.
  Statement(sqlite3* db, const std::string& sql, const fs::path& file) : m_db(db), m_file(file) {
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr);
    if (rc != SQLITE_OK) FailSqlite(db, rc, file);
  }
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int parameter, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not live until Step.
    Check(sqlite3_bind_text(m_statement, parameter, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
  }
  void Bind(int parameter, int64_t value) {
    Check(sqlite3_bind_int64(m_statement, parameter, value));
  }
  // true while a row is ready.
  bool Step() {
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // FailSqlite never returns, so no value is needed after it.
    FailSqlite(m_db, rc, m_file);
  }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // The length from sqlite3_column_bytes keeps embedded NUL bytes; a NULL column reads as an
    // empty string.
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_statement, column)))
                : std::string();
  }
  int64_t Integer(int column) const { return sqlite3_column_int64(m_statement, column); }
  // Ready to run again with new values.
  void Reset() { sqlite3_reset(m_statement); }

 private:
  void Check(int rc) const {
    if (rc != SQLITE_OK) FailSqlite(m_db, rc, m_file);
  }

  sqlite3* m_db;
  const fs::path& m_file;
  sqlite3_stmt* m_statement = nullptr;
};

// The journal, WAL and shared-memory files go too, so none left over from an earlier file is found
// beside a new one; errors are ignored because absent files are the usual case.
void RemoveTableFiles(const fs::path& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(fs::path(file.string() + suffix), ignored);
  }
}

// The rules: field names non-empty and unique, exactly one auto-increment field, every string
// field with a size above 0, index names non-empty and unique, each index on a known field, and a
// primary index only on the auto-increment field. The auto-increment field's size is not checked.
void CheckDefinitions(const std::vector<FieldDef>& fields, const std::vector<IndexDef>& indexes,
                      const fs::path& file) {
  std::set<std::string> names;
  std::string autoIncrement;
  for (const FieldDef& field : fields) {
    if (field.name.empty() || !names.insert(field.name).second)
      Fail("Invalid field name \"" + field.name + "\"", file);
    if (field.type == FieldDef::Type::AutoIncrement) {
      if (!autoIncrement.empty()) Fail("More than one auto-increment field", file);
      autoIncrement = field.name;
    } else if (field.size <= 0) {
      Fail("Invalid size of field \"" + field.name + "\"", file);
    }
  }
  if (autoIncrement.empty()) Fail("No auto-increment field", file);
  std::set<std::string> indexNames;
  for (const IndexDef& index : indexes) {
    if (index.name.empty() || !indexNames.insert(index.name).second)
      Fail("Invalid index name \"" + index.name + "\"", file);
    if (!names.contains(index.field))
      Fail("Index \"" + index.name + "\" on unknown field \"" + index.field + "\"", file);
    if (index.primary && index.field != autoIncrement)
      Fail("Primary index \"" + index.name + "\" not on the auto-increment field", file);
  }
}

// Fails unless nobody holds the file; a file that is no database at all may be replaced.
void EnsureNotInUse(const fs::path& file) {
  std::error_code error;
  // A missing file, or one whose existence cannot be checked, has no holder to wait for.
  if (!fs::exists(file, error)) return;
  Connection db = OpenConnection(file, SQLITE_OPEN_READWRITE);
  // With a busy timeout of 0 this fails at once when another connection holds any lock; other
  // failures, such as a file that is no database, are let through because Create replaces the file
  // anyway.
  const int rc = sqlite3_exec(db.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) FailSqlite(db.get(), rc, file);
}

// One row as loaded into memory.
struct Row {
  int64_t id = 0;
  std::vector<std::string> values;  // per field; the auto-increment field as decimal text
  // Empty when the order is by id.
  std::string key;                  // sort key of the active index's field
};

}  // namespace

struct Table::Impl {
  fs::path file;
  std::string name;
  Connection db;
  // "main" for a table on a connection of its own; another name when attached to one.
  std::string schema = kMainSchema;
  // Refuses changes: opened for reading, without holding the file.
  bool readOnly = false;
  // Memory copy of qm_notes, changed only after a write has committed.
  std::map<std::string, std::string> notes;
  std::vector<FieldDef> fields;
  std::vector<IndexDef> indexes;
  // Empty or a primary index means id order.
  std::string activeIndex;
  std::vector<Row> rows;
  // Index into rows; kept at 0 when rows is empty.
  int position = 0;
  bool eof = true;
  bool bof = true;
  TableState state = TableState::Inactive;
  // One string per field, in field order, while the state is Edit or Insert.
  std::vector<std::string> buffer;
  // The id of the row being edited, which Post's UPDATE targets.
  int64_t editedId = 0;
  // Set by SetFieldText; decides whether CheckBrowseMode posts or drops the buffer.
  bool modified = false;
  std::function<void()> beforeInsert;
  std::map<std::string, std::function<void(const std::string&)>> validators;
  std::function<void()> changeListener;

  void Notify() const {
    if (changeListener) changeListener();
  }

  // The table in SQL, qualified by the schema it has on its connection.
  std::string Target() const { return Quoted(schema) + "." + Quoted(name); }
  // The metadata table names are constants and go in unquoted.
  std::string Meta(const char* table) const { return Quoted(schema) + "." + table; }

  void RequireOpen() const {
    if (!db) Fail("Table is not open", file);
  }

  // Fails instead of returning -1, since Fail never returns.
  int FieldIndex(const std::string& field) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == field) return static_cast<int>(i);
    Fail("Field \"" + field + "\" not found", file);
  }

  int AutoIncrementIndex() const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].type == FieldDef::Type::AutoIncrement) return static_cast<int>(i);
    // A table without an auto-increment field can only come from damaged metadata.
    Fail(&MessageStrings::MsgTableDamaged, "Table is damaged", file);
  }

  // -1: the order of the auto-increment field.
  int OrderFieldIndex() const {
    // A primary index, or a name not among the indexes, gives id order.
    for (const IndexDef& index : indexes)
      if (index.name == activeIndex && !index.primary) return FieldIndex(index.field);
    return -1;
  }

  bool HasIndex(const std::string& indexName) const {
    // The empty name stands for id order and always counts as present.
    return indexName.empty() || std::any_of(indexes.begin(), indexes.end(),
                                            [&](const auto& i) { return i.name == indexName; });
  }

  // Rows sort by key, then by id: rows (3, "Meyer"), (1, "Meyer"), (2, "Adam") end up as 2, 1, 3,
  // and with id order every key is empty, so only ids count.
  void Sort() {
    const int orderField = OrderFieldIndex();
    for (Row& row : rows)
      row.key = orderField < 0 ? std::string() : SortKey(row.values[orderField]);
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return a.key != b.key ? a.key < b.key : a.id < b.id;
    });
  }

  std::string SelectColumns() const {
    std::string columns;
    for (const FieldDef& field : fields)
      columns += (columns.empty() ? "" : ", ") + Quoted(field.name);
    return columns;
  }

  // Rows are read into a separate vector, so a failing step throws and leaves the current rows as
  // they were.
  void LoadRows() {
    const int idField = AutoIncrementIndex();
    std::vector<Row> loaded;
    Statement select(db.get(), "SELECT " + SelectColumns() + " FROM " + Target(), file);
    while (select.Step()) {
      Row row;
      for (size_t i = 0; i < fields.size(); ++i)
        row.values.push_back(select.Text(static_cast<int>(i)));
      row.id = select.Integer(idField);
      // The id column's text is replaced by the decimal of its integer, so values and id always
      // agree.
      row.values[idField] = std::to_string(row.id);
      loaded.push_back(std::move(row));
    }
    rows = std::move(loaded);
    Sort();
  }

  // Puts the cursor on the row with this id, or at the given position when it is gone.
  void Locate(std::optional<int64_t> id, int fallback) {
    position = fallback;
    if (id) {
      const auto found =
          std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.id == *id; });
      if (found != rows.end()) position = static_cast<int>(found - rows.begin());
    }
    position = std::clamp(position, 0, std::max(0, static_cast<int>(rows.size()) - 1));
    eof = bof = rows.empty();
  }

  std::optional<int64_t> CurrentId() const {
    if (rows.empty()) return std::nullopt;
    return rows[position].id;
  }

  // Confirms the file is one of ours, reads its definitions, and checks them against the actual
  // columns.
  void CheckMetadata() {
    Statement ours(db.get(),
                   "SELECT count(*) FROM " + Quoted(schema) +
                       ".sqlite_master WHERE type = 'table' AND name IN ('" +
                       std::string(kFieldsTable) + "', '" + kIndexesTable + "')",
                   file);
    // Both bookkeeping tables must exist, otherwise the file is some other SQLite database.
    if (!ours.Step() || ours.Integer(0) != 2)
      Fail(&MessageStrings::MsgTableForeign, "Not a table of this program", file);

    Statement table(db.get(),
                    "SELECT count(*) FROM " + Quoted(schema) +
                        ".sqlite_master WHERE type = 'table' AND name = ?",
                    file);
    table.Bind(1, name);
    if (!table.Step() || table.Integer(0) != 1)
      Fail(&MessageStrings::MsgTableForeign, "Table \"" + name + "\" not found", file);

    fields.clear();
    Statement fieldRows(db.get(),
                        "SELECT name, type, size FROM " + Meta(kFieldsTable) + " ORDER BY position",
                        file);
    while (fieldRows.Step()) {
      const std::string type = fieldRows.Text(1);
      if (type != kAutoIncrementType && type != kStringType)
        Fail(&MessageStrings::MsgTableDamaged, "Table is damaged", file);
      fields.push_back(
          {fieldRows.Text(0),
           type == kAutoIncrementType ? FieldDef::Type::AutoIncrement : FieldDef::Type::String,
           static_cast<int>(fieldRows.Integer(2))});
    }
    indexes.clear();
    Statement indexRows(db.get(), "SELECT name, field, is_primary FROM " + Meta(kIndexesTable),
                        file);
    while (indexRows.Step())
      indexes.push_back({indexRows.Text(0), indexRows.Text(1), indexRows.Integer(2) != 0});

    // The recorded fields must be the table's columns, in order.
    Statement columns(db.get(), "SELECT name FROM pragma_table_info(?, ?) ORDER BY cid", file);
    columns.Bind(1, name);
    columns.Bind(2, schema);
    size_t column = 0;
    while (columns.Step()) {
      // A column beyond the recorded fields, or one whose name differs, counts as damage.
      if (column >= fields.size() || columns.Text(0) != fields[column].name)
        Fail(&MessageStrings::MsgTableDamaged, "Table is damaged", file);
      ++column;
    }
    // Fewer columns than recorded fields counts as damage too.
    if (column != fields.size()) Fail(&MessageStrings::MsgTableDamaged, "Table is damaged", file);
    // Recorded definitions that Create would have refused are rejected here as well.
    CheckDefinitions(fields, indexes, file);
  }

  void DropBuffer() {
    buffer.clear();
    modified = false;
    state = TableState::Browse;
  }

  // If the hook throws, state and buffer stay as they were.
  void BeginInsert() {
    RequireWritable();
    if (beforeInsert) beforeInsert();
    buffer.assign(fields.size(), std::string());
    modified = false;
    state = TableState::Insert;
  }

  void BeginEdit() {
    RequireWritable();
    // Editing an empty table starts an insert instead.
    if (rows.empty()) {
      BeginInsert();
      return;
    }
    buffer = rows[position].values;
    editedId = rows[position].id;
    modified = false;
    state = TableState::Edit;
  }

  // Writes the buffer; the auto-increment field is never written, and each other value goes
  // through Utf8Prefix with its field's size.
  void Post() {
    const int idField = AutoIncrementIndex();
    std::vector<int> columns;
    for (size_t i = 0; i < fields.size(); ++i)
      if (static_cast<int>(i) != idField) columns.push_back(static_cast<int>(i));

    int64_t id = editedId;
    if (state == TableState::Insert) {
      std::string names;
      std::string values;
      for (int i : columns) {
        names += (names.empty() ? "" : ", ") + Quoted(fields[i].name);
        values += values.empty() ? "?" : ", ?";
      }
      Statement insert(
          db.get(),
          "INSERT INTO " + Target() +
              (columns.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + values + ")"),
          file);
      for (size_t p = 0; p < columns.size(); ++p)
        insert.Bind(static_cast<int>(p + 1),
                    Utf8Prefix(buffer[columns[p]], static_cast<size_t>(fields[columns[p]].size)));
      insert.Step();
      // The new row's id, so the cursor lands on it after the reload.
      id = sqlite3_last_insert_rowid(db.get());
    } else {
      std::string assignments;
      for (int i : columns)
        assignments += (assignments.empty() ? "" : ", ") + Quoted(fields[i].name) + " = ?";
      // A table with only the id field has nothing to update.
      if (!assignments.empty()) {
        Statement update(db.get(),
                         "UPDATE " + Target() + " SET " + assignments + " WHERE " +
                             Quoted(fields[idField].name) + " = ?",
                         file);
        int parameter = 1;
        for (int i : columns)
          update.Bind(parameter++, Utf8Prefix(buffer[i], static_cast<size_t>(fields[i].size)));
        update.Bind(parameter, editedId);
        update.Step();
      }
    }
    // A failing statement throws before this line, so state and buffer survive for another try.
    DropBuffer();
    LoadRows();
    // The cursor follows the row to its place in the new order, falling back to the old position.
    Locate(id, position);
  }

  // Before the cursor moves: a modified buffer is posted, an untouched one dropped.
  void CheckBrowseMode() {
    if (state != TableState::Edit && state != TableState::Insert) return;
    if (modified)
      Post();
    else
      DropBuffer();
  }

  // With 3 rows, position 1 and count 5, the target 6 is past the last row 2, so eof is set and
  // position becomes 2; a count of 0 only settles the buffer and leaves eof and bof alone.
  void MoveBy(int count) {
    CheckBrowseMode();
    if (count == 0) return;
    if (rows.empty()) {
      eof = bof = true;
      return;
    }
    const int64_t last = static_cast<int64_t>(rows.size()) - 1;
    // Computed in 64 bits, so position plus count cannot overflow.
    const int64_t target = int64_t{position} + count;
    eof = target > last;
    bof = target < 0;
    position = static_cast<int>(std::clamp<int64_t>(target, 0, last));
  }

  void MoveTo(int row) {
    CheckBrowseMode();
    // Locate clamps the row and clears eof and bof unless the table is empty.
    Locate(std::nullopt, row);
  }

  void RequireFile() const {
    std::error_code error;
    // Without this check a missing file would fail to open as SQLITE_CANTOPEN and be reported as
    // one that cannot be written.
    if (!fs::is_regular_file(file, error))
      Fail(&MessageStrings::MsgFileMissing, "Table does not exist", file);
  }

  void RequireWritable() const {
    if (readOnly) Fail("Table is open for reading only", file);
  }

  // Takes the file for this connection and keeps it until the connection lets go of it, then
  // reads the table.
  void HoldAndLoad(std::chrono::milliseconds waitWhileBusy) {
    // SQLite falls back to reading a write-protected file; the grid would fail at the first post.
    if (sqlite3_db_readonly(db.get(), schema.c_str()) == 1)
      Fail(&MessageStrings::MsgTableReadOnly, "Table is write-protected", file);
    // Exclusive locking mode keeps the lock taken here until the connection closes or detaches
    // the file, so that no other opener, in this process or another, gets at it meanwhile.
    Execute(db.get(), "PRAGMA " + Quoted(schema) + ".locking_mode = EXCLUSIVE", file);
    {
      // Only taking the lock may wait; later statements fail at once again.
      const BusyWait waiting(db.get(), waitWhileBusy);
      Execute(db.get(), "BEGIN EXCLUSIVE", file);
    }
    // The transaction ends, but exclusive locking mode keeps the lock.
    Execute(db.get(), "COMMIT", file);
    Execute(db.get(), "PRAGMA " + Quoted(schema) + ".synchronous = FULL", file);
    CheckAndLoad();
  }

  void CheckAndLoad() {
    Statement check(db.get(), "PRAGMA " + Quoted(schema) + ".quick_check", file);
    // The first row reads "ok" only when the check found no problem.
    if (!check.Step() || check.Text(0) != "ok")
      Fail(&MessageStrings::MsgTableDamaged, "Table is damaged", file);
    CheckMetadata();
    // An index set while the table was closed is checked only here.
    if (!HasIndex(activeIndex)) Fail("Index \"" + activeIndex + "\" not found", file);
    LoadRows();
    LoadNotes();
  }

  void LoadNotes() {
    notes.clear();
    Statement exists(db.get(),
                     "SELECT count(*) FROM " + Quoted(schema) +
                         ".sqlite_master WHERE type = 'table' AND name = ?",
                     file);
    exists.Bind(1, std::string(kNotesTable));
    // A file without qm_notes simply has no notes.
    if (!exists.Step() || exists.Integer(0) == 0) return;
    Statement select(db.get(), "SELECT key, value FROM " + Meta(kNotesTable), file);
    while (select.Step()) notes[select.Text(0)] = select.Text(1);
  }

  // Within a transaction of the caller.
  void WriteNote(const std::string& key, const std::optional<std::string>& value) {
    // qm_notes is made by the first note written.
    Execute(db.get(),
            "CREATE TABLE IF NOT EXISTS " + Meta(kNotesTable) +
                " (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
            file);
    // An absent value removes the key.
    Statement change(db.get(),
                     value ? "INSERT OR REPLACE INTO " + Meta(kNotesTable) + " VALUES (?, ?)"
                           : "DELETE FROM " + Meta(kNotesTable) + " WHERE key = ?",
                     file);
    change.Bind(1, key);
    if (value) change.Bind(2, *value);
    change.Step();
  }

  void KeepNote(const std::string& key, const std::optional<std::string>& value) {
    if (value) {
      notes[key] = *value;
    } else {
      notes.erase(key);
    }
  }

  void Opened() {
    state = TableState::Browse;
    Locate(std::nullopt, 0);
    Notify();
  }

  // Resets everything about the open file but keeps the path, name, definitions, active index and
  // hooks.
  void CloseConnection() {
    // An attached file stays locked by the host's connection until it is detached.
    if (db && schema != kMainSchema)
      sqlite3_exec(db.get(), ("DETACH DATABASE " + Quoted(schema)).c_str(), nullptr, nullptr,
                   nullptr);
    // A shared connection stays alive while another table, such as the host, still holds it.
    db.reset();
    schema = kMainSchema;
    readOnly = false;
    notes.clear();
    rows.clear();
    buffer.clear();
    modified = false;
    position = 0;
    eof = bof = true;
    state = TableState::Inactive;
  }
};

Table::Table(fs::path file, std::string name) : m_impl(std::make_unique<Impl>()) {
  m_impl->file = std::move(file);
  m_impl->name = std::move(name);
}

Table::~Table() = default;

// The definitions are checked before the file is touched, and the file is checked for holders
// before it is removed, so a file in use is left in place. The table is left closed; Open must
// follow.
void Table::Create(const std::vector<FieldDef>& fields, const std::vector<IndexDef>& indexes) {
  Close();
  const fs::path& file = m_impl->file;
  CheckDefinitions(fields, indexes, file);
  EnsureNotInUse(file);
  RemoveTableFiles(file);

  std::string autoIncrement;
  std::string columns;
  for (const FieldDef& field : fields) {
    if (field.type == FieldDef::Type::AutoIncrement) autoIncrement = field.name;
    columns += (columns.empty() ? "" : ", ") + Quoted(field.name) +
               (field.type == FieldDef::Type::AutoIncrement ? " INTEGER PRIMARY KEY AUTOINCREMENT"
                                                            : " TEXT NOT NULL DEFAULT ''");
  }
  try {
    Connection db = OpenConnection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    Execute(db.get(), "PRAGMA synchronous = FULL", file);
    // The whole layout is written in one transaction.
    Execute(db.get(), "BEGIN", file);
    Execute(db.get(), "CREATE TABLE " + Quoted(m_impl->name) + " (" + columns + ")", file);
    Execute(db.get(),
            "CREATE TABLE " + std::string(kFieldsTable) +
                " (position INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, "
                "size INTEGER NOT NULL)",
            file);
    Execute(db.get(),
            "CREATE TABLE " + std::string(kIndexesTable) +
                " (name TEXT PRIMARY KEY, field TEXT NOT NULL, is_primary INTEGER NOT NULL)",
            file);
    for (size_t i = 0; i < fields.size(); ++i) {
      Statement insert(db.get(),
                       "INSERT INTO " + std::string(kFieldsTable) + " VALUES (?, ?, ?, ?)", file);
      // Positions start at 0; CheckMetadata reads fields back in this order.
      insert.Bind(1, static_cast<int64_t>(i));
      insert.Bind(2, fields[i].name);
      insert.Bind(3,
                  std::string(fields[i].type == FieldDef::Type::AutoIncrement ? kAutoIncrementType
                                                                              : kStringType));
      insert.Bind(4, static_cast<int64_t>(fields[i].size));
      insert.Step();
    }
    for (const IndexDef& index : indexes) {
      // The primary index is the row id itself; a secondary one breaks ties by the id.
      if (!index.primary)
        Execute(db.get(),
                "CREATE INDEX " + Quoted(index.name) + " ON " + Quoted(m_impl->name) + " (" +
                    Quoted(index.field) + ", " + Quoted(autoIncrement) + ")",
                file);
      // Every index is recorded, the primary one included.
      Statement insert(db.get(), "INSERT INTO " + std::string(kIndexesTable) + " VALUES (?, ?, ?)",
                       file);
      insert.Bind(1, index.name);
      insert.Bind(2, index.field);
      insert.Bind(3, static_cast<int64_t>(index.primary ? 1 : 0));
      insert.Step();
    }
    Execute(db.get(), "COMMIT", file);
  } catch (const UserError&) {
    // db belonged to the try block and is already closed here, so the half-made file can be
    // removed.
    RemoveTableFiles(file);
    throw;
  }
}

void Table::Open(std::chrono::milliseconds waitWhileBusy) {
  Impl& t = *m_impl;
  // Any open table, in whichever mode, makes this a no-op.
  if (t.db) return;
  t.RequireFile();
  try {
    t.db = OpenConnection(t.file, SQLITE_OPEN_READWRITE);
    t.HoldAndLoad(waitWhileBusy);
  } catch (const UserError&) {
    t.CloseConnection();
    throw;
  }
  t.Opened();
}

// The host must be open on its own connection and writable; the attached table then shares that
// connection under the given schema name.
void Table::OpenAttached(Table& host, const std::string& schema,
                         std::chrono::milliseconds waitWhileBusy) {
  Impl& t = *m_impl;
  if (t.db) return;
  host.m_impl->RequireOpen();
  if (host.m_impl->schema != kMainSchema || host.m_impl->readOnly)
    Fail("Table cannot take another one", host.m_impl->file);
  t.RequireFile();
  try {
    Statement attach(host.m_impl->db.get(), "ATTACH DATABASE ? AS " + Quoted(schema), t.file);
    // The path is bound as a parameter; only the schema name goes into the SQL, quoted.
    attach.Bind(1, t.file.string());
    attach.Step();
    t.db = host.m_impl->db;
    t.schema = schema;
    t.HoldAndLoad(waitWhileBusy);
  } catch (const UserError&) {
    // If the attach itself failed, db is still null and nothing is detached.
    t.CloseConnection();
    throw;
  }
  t.Opened();
}

void Table::OpenForReading(std::chrono::milliseconds waitWhileBusy) {
  Impl& t = *m_impl;
  if (t.db) return;
  t.RequireFile();
  try {
    // Read-write, so that a journal left by a killed writer can be rolled back first.
    t.db = OpenConnection(t.file, SQLITE_OPEN_READWRITE);
    // Set before loading, so no change can be made even while the rows are read.
    t.readOnly = true;
    // The wait covers the whole read, since every statement up to COMMIT needs the lock.
    const BusyWait waiting(t.db.get(), waitWhileBusy);
    Execute(t.db.get(), "BEGIN", t.file);
    t.CheckAndLoad();
    // The lock goes with the transaction: the rows are in memory, the file is free again.
    Execute(t.db.get(), "COMMIT", t.file);
  } catch (const UserError&) {
    t.CloseConnection();
    throw;
  }
  t.Opened();
}

void Table::Close() {
  if (!m_impl->db) return;
  m_impl->CloseConnection();
  // The listener is told only when a table was actually closed.
  m_impl->Notify();
}

bool Table::IsOpen() const {
  return m_impl->db != nullptr;
}

const fs::path& Table::file() const {
  return m_impl->file;
}

// While closed, the name is only stored and checked at the next open. While open, an unknown name
// fails before anything changes, a pending buffer is settled, and the cursor stays on the same row
// in the new order.
void Table::SetActiveIndex(const std::string& indexName) {
  Impl& t = *m_impl;
  if (!t.db) {
    t.activeIndex = indexName;
    return;
  }
  if (!t.HasIndex(indexName)) Fail("Index \"" + indexName + "\" not found", t.file);
  t.CheckBrowseMode();
  const std::optional<int64_t> current = t.CurrentId();
  t.activeIndex = indexName;
  t.Sort();
  t.Locate(current, t.position);
  t.Notify();
}

void Table::First() {
  MoveTo(0);
}

void Table::Next() {
  MoveBy(1);
}

void Table::Prior() {
  MoveBy(-1);
}

void Table::Last() {
  m_impl->RequireOpen();
  // On an empty table this asks for row -1, which Locate clamps to 0.
  MoveTo(static_cast<int>(m_impl->rows.size()) - 1);
}

void Table::MoveBy(int rows) {
  m_impl->RequireOpen();
  m_impl->MoveBy(rows);
  m_impl->Notify();
}

void Table::MoveTo(int row) {
  m_impl->RequireOpen();
  m_impl->MoveTo(row);
  m_impl->Notify();
}

bool Table::Eof() const {
  return m_impl->eof;
}

bool Table::Bof() const {
  return m_impl->bof;
}

int Table::RecordCount() const {
  return static_cast<int>(m_impl->rows.size());
}

// -1 for an empty table, otherwise the cursor's 0-based position.
int Table::RecNo() const {
  return m_impl->rows.empty() ? -1 : m_impl->position;
}

void Table::Append() {
  Impl& t = *m_impl;
  t.RequireOpen();
  t.CheckBrowseMode();
  t.BeginInsert();
  // The cursor goes to the last row; the posted row still lands wherever the sort puts it.
  t.position = std::max(0, static_cast<int>(t.rows.size()) - 1);
  t.Notify();
}

void Table::Insert() {
  Impl& t = *m_impl;
  t.RequireOpen();
  t.CheckBrowseMode();
  t.BeginInsert();
  t.Notify();
}

void Table::Edit() {
  Impl& t = *m_impl;
  t.RequireOpen();
  // Outside Browse this does nothing, so a running edit or insert keeps its buffer.
  if (t.state != TableState::Browse) return;
  t.BeginEdit();
  t.Notify();
}

void Table::Post() {
  Impl& t = *m_impl;
  t.RequireOpen();
  if (t.state != TableState::Edit && t.state != TableState::Insert)
    Fail("Table is not in edit or insert mode", t.file);
  t.Post();
  t.Notify();
}

void Table::Cancel() {
  Impl& t = *m_impl;
  // Needs no open table; in any other state nothing happens.
  if (t.state != TableState::Edit && t.state != TableState::Insert) return;
  t.DropBuffer();
  t.Notify();
}

void Table::Delete() {
  Impl& t = *m_impl;
  t.RequireOpen();
  t.RequireWritable();
  // During an insert only the unsaved new row is discarded.
  if (t.state == TableState::Insert) {
    t.DropBuffer();
    t.Notify();
    return;
  }
  // A pending edit is dropped, not posted, before the current row is deleted.
  t.DropBuffer();
  if (t.rows.empty()) Fail("Cannot delete from an empty table", t.file);
  Statement remove(t.db.get(),
                   "DELETE FROM " + t.Target() + " WHERE " +
                       Quoted(t.fields[t.AutoIncrementIndex()].name) + " = ?",
                   t.file);
  remove.Bind(1, t.rows[t.position].id);
  remove.Step();
  t.LoadRows();
  // The cursor keeps its position, clamped: deleting row 2 of 3 leaves it on row 1.
  t.Locate(std::nullopt, t.position);
  t.Notify();
}

void Table::EmptyTable() {
  Impl& t = *m_impl;
  t.RequireOpen();
  t.RequireWritable();
  t.DropBuffer();
  // All rows go, and AUTOINCREMENT keeps the new ids from repeating the old ones.
  Execute(t.db.get(), "DELETE FROM " + t.Target(), t.file);
  t.LoadRows();
  t.Locate(std::nullopt, 0);
  t.Notify();
}

void Table::ReplaceRows(const std::vector<std::string>& fields,
                        const std::vector<std::vector<std::string>>& rows) {
  ReplaceRowsTogether({{*this, fields, rows}});
}

// Reads the memory copy only; a closed table has none.
std::optional<std::string> Table::Note(const std::string& key) const {
  const auto found = m_impl->notes.find(key);
  if (found == m_impl->notes.end()) return std::nullopt;
  return found->second;
}

void Table::SetNote(const std::string& key, const std::optional<std::string>& value) {
  Impl& t = *m_impl;
  t.RequireOpen();
  t.RequireWritable();
  Execute(t.db.get(), "BEGIN", t.file);
  try {
    t.WriteNote(key, value);
    Execute(t.db.get(), "COMMIT", t.file);
  } catch (const UserError&) {
    // Rolls back only if the failure left a transaction open.
    if (!sqlite3_get_autocommit(t.db.get()))
      sqlite3_exec(t.db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Memory changes only after the commit succeeded.
  t.KeepNote(key, value);
}

// Every replacement is checked and its SQL built before anything is touched; then all tables are
// emptied and refilled, and all notes written, in one transaction. Fields not listed take their
// default '', ids are new, and memory is updated only after the commit.
void Table::ReplaceRowsTogether(const std::vector<Replacement>& replacements,
                                const std::vector<NoteChange>& notes) {
  if (replacements.empty()) return;
  Impl& first = *replacements.front().table.m_impl;
  first.RequireOpen();
  struct Prepared {
    Impl& t;
    std::string sql;
    std::vector<int> columns;
    // Refers to the caller's rows, which live for the whole call.
    const std::vector<std::vector<std::string>>& rows;
  };
  std::vector<Prepared> prepared;
  for (const Replacement& replacement : replacements) {
    Impl& t = *replacement.table.m_impl;
    t.RequireOpen();
    t.RequireWritable();
    // Tables share a connection when one is attached to the other's, or both to the same host.
    if (t.db != first.db) Fail("Tables do not share a connection", t.file);
    std::vector<int> columns;
    std::string names;
    std::string values;
    for (const std::string& field : replacement.fields) {
      const int index = t.FieldIndex(field);
      if (t.fields[index].type == FieldDef::Type::AutoIncrement)
        Fail("Field \"" + field + "\" cannot be modified", t.file);
      columns.push_back(index);
      names += (names.empty() ? "" : ", ") + Quoted(field);
      values += values.empty() ? "?" : ", ?";
    }
    for (const std::vector<std::string>& row : replacement.rows)
      if (row.size() != columns.size()) Fail("Row does not match its fields", t.file);
    prepared.push_back(
        {t,
         "INSERT INTO " + t.Target() +
             (columns.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + values + ")"),
         std::move(columns), replacement.rows});
  }

  sqlite3* db = first.db.get();
  // Pending edits are discarded, not posted.
  for (Prepared& p : prepared) p.t.DropBuffer();
  Execute(db, "BEGIN", first.file);
  try {
    for (Prepared& p : prepared) {
      Execute(db, "DELETE FROM " + p.t.Target(), p.t.file);
      if (p.rows.empty()) continue;
      Statement insert(db, p.sql, p.t.file);
      for (const std::vector<std::string>& row : p.rows) {
        for (size_t c = 0; c < p.columns.size(); ++c)
          insert.Bind(static_cast<int>(c + 1),
                      Utf8Prefix(row[c], static_cast<size_t>(p.t.fields[p.columns[c]].size)));
        insert.Step();
        // The same statement serves the next row; its bindings are overwritten.
        insert.Reset();
      }
    }
    for (const NoteChange& note : notes) {
      Impl& t = *note.table.m_impl;
      // Checked inside the transaction, so a mismatch rolls back every change made so far.
      if (t.db != first.db) Fail("Tables do not share a connection", t.file);
      t.WriteNote(note.key, note.value);
    }
    // With more than one file, SQLite commits them together through a super-journal.
    Execute(db, "COMMIT", first.file);
  } catch (const UserError&) {
    // A failed statement may have ended the transaction already; then there is nothing to undo.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  for (const NoteChange& note : notes) note.table.m_impl->KeepNote(note.key, note.value);
  for (Prepared& p : prepared) {
    p.t.LoadRows();
    p.t.Locate(std::nullopt, 0);
    p.t.Notify();
  }
}

TableState Table::State() const {
  return m_impl->state;
}

// During Edit or Insert the buffer is read, otherwise the current row; an empty table gives empty
// text.
std::string Table::FieldText(const std::string& field) const {
  const Impl& t = *m_impl;
  t.RequireOpen();
  const int index = t.FieldIndex(field);
  if (t.state == TableState::Edit || t.state == TableState::Insert) return t.buffer[index];
  return t.rows.empty() ? std::string() : t.rows[t.position].values[index];
}

void Table::SetFieldText(const std::string& field, const std::string& value) {
  Impl& t = *m_impl;
  t.RequireOpen();
  const int index = t.FieldIndex(field);
  if (t.fields[index].type == FieldDef::Type::AutoIncrement)
    Fail("Field \"" + field + "\" cannot be modified", t.file);
  // The validator runs before anything changes, so throwing from it rejects the value.
  if (const auto validator = t.validators.find(field);
      validator != t.validators.end() && validator->second)
    validator->second(value);
  const TableState before = t.state;
  // On an empty table BeginEdit starts an insert.
  if (t.state == TableState::Browse) t.BeginEdit();
  t.buffer[index] = value;
  t.modified = true;
  // The listener hears of the value only when the state changed with it.
  if (t.state != before) t.Notify();
}

void Table::SetBeforeInsert(std::function<void()> hook) {
  m_impl->beforeInsert = std::move(hook);
}

void Table::SetValidator(const std::string& field,
                         std::function<void(const std::string&)> validator) {
  // Hooks and validators are kept across Close and the next open.
  m_impl->validators[field] = std::move(validator);
}

void Table::SetChangeListener(std::function<void()> listener) {
  m_impl->changeListener = std::move(listener);
}

}  // namespace qm
