#pragma once

// A table kept in its own SQLite file, worked through a cursor as the configuration store and the
// phonebook grid need it: rows in the order of the active index, one current row, append / insert
// / edit / post / cancel / delete, hooks that refuse an insert or a field value. Every failure of
// the store is thrown as a UserError with the store's message.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n/user_error.h"

namespace qm {

struct FieldDef {
  enum class Type { AutoIncrement, String };
  std::string name;
  Type type;
  int size = 0;  // characters, for String
};

struct IndexDef {
  std::string name;
  std::string field;
  bool primary = false;
};

enum class TableState { Inactive, Browse, Edit, Insert };

class Table {
 public:
  // name is the table's name inside the file ("Telefonbuch", "Texte").
  Table(std::filesystem::path file, std::string name);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Creates the file with the table and its indexes; an existing file of that name is replaced.
  void Create(const std::vector<FieldDef>& fields, const std::vector<IndexDef>& indexes);
  // Opens exclusively: fails when the file is missing, damaged, not one of our tables, or open
  // elsewhere (in this process or another) for longer than waitWhileBusy. The cursor is on the
  // first row.
  void Open(std::chrono::milliseconds waitWhileBusy = {});
  // Opens exclusively as Open does, but on the connection of host, an open table of its own, under
  // the given schema name: changes to both tables can then be made in one transaction
  // (ReplaceRowsTogether). Closing this table detaches it from host.
  void OpenAttached(Table& host, const std::string& schema,
                    std::chrono::milliseconds waitWhileBusy = {});
  // Reads the rows and lets go of the file again, so that other readers and the next writer get
  // at it; the table refuses every change. Waits as Open does.
  void OpenForReading(std::chrono::milliseconds waitWhileBusy = {});
  void Close();  // a pending edit or insert is dropped
  bool IsOpen() const;
  const std::filesystem::path& file() const;

  // Rows follow this index from now on ("Name"; the primary index by default).
  void SetActiveIndex(const std::string& indexName);

  void First();
  void Next();
  void Prior();
  void Last();
  void MoveBy(int rows);
  void MoveTo(int row);  // 0-based position in the active order
  bool Eof() const;      // moved past the last row (or the table is empty)
  bool Bof() const;
  int RecordCount() const;
  int RecNo() const;  // 0-based position of the current row, -1 when there is none

  // A before-insert hook that throws refuses both insert and append.
  void Append();
  void Insert();
  void Edit();
  // Writes the row in one transaction; values longer than their field are cut to it.
  void Post();
  void Cancel();
  void Delete();
  void EmptyTable();  // every row, in one operation
  // Replaces every row with these, in one transaction: afterwards the table holds exactly them,
  // or, when anything fails, still its rows of before. Each row gives the values of `fields` in
  // that order; other fields take their defaults and values longer than their field are cut.
  // Neither the before-insert hook nor the validators run: the caller has checked the rows.
  void ReplaceRows(const std::vector<std::string>& fields,
                   const std::vector<std::vector<std::string>>& rows);
  struct Replacement {
    Table& table;
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> rows;
  };
  // A named value kept in the table's file beside the rows (absent: nullopt).
  struct NoteChange {
    Table& table;
    std::string key;
    std::optional<std::string> value;  // nullopt removes the note
  };
  // ReplaceRows for several tables on one connection (see OpenAttached), and the notes, in one
  // transaction: either every table holds its new rows and notes afterwards or its old ones.
  static void ReplaceRowsTogether(const std::vector<Replacement>& replacements,
                                  const std::vector<NoteChange>& notes = {});
  std::optional<std::string> Note(const std::string& key) const;
  // In a transaction of its own.
  void SetNote(const std::string& key, const std::optional<std::string>& value);
  TableState State() const;

  std::string FieldText(const std::string& field) const;  // of the current row, or the edit buffer
  // Runs the field's validator first; a validator that throws leaves the value unchanged.
  // Puts a browsing table into Edit.
  void SetFieldText(const std::string& field, const std::string& value);

  void SetBeforeInsert(std::function<void()> hook);
  void SetValidator(const std::string& field, std::function<void(const std::string&)> validator);
  // Called after anything that changes rows, order or the current position, so views can follow.
  void SetChangeListener(std::function<void()> listener);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace qm
