#pragma once

// The Telefonbuch table as the grid TBGrid shows it: one row per entry in the table's active
// order, plus the row being inserted, and the table's cursor as the current row. Every table
// action of the grid and the navigator goes through here, so the row being inserted and the
// cursor stay where the grid shows them.

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace qm {

class Table;

class PhonebookModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { NameColumn = 0, NumberColumn = 1 };
  static constexpr int kNameColumnWidth = 131;
  static constexpr int kNumberColumnWidth = 141;

  explicit PhonebookModel(QObject* parent = nullptr);
  ~PhonebookModel() override;

  // Takes over the table's change listener; nullptr detaches.
  void SetTable(Table* table);
  Table* table() const { return m_table; }
  void SetColumnTitles(const QString& name, const QString& number);
  // Checked with the name of an inserted row before it is posted: its name cell may never have
  // been filled, and then the field's validator never saw it. Throws UserError to refuse.
  void SetNameRule(std::function<void(const std::string&)> rule);
  // Receives the message of a value that setData refused; the value did not reach the table.
  void SetRefusalHandler(std::function<void(const QModelIndex&, const QString&)> handler);

  int CurrentRow() const { return m_currentRow; }  // -1 when there is none
  bool IsEditing() const;                          // a row is being edited or inserted
  bool IsInserting() const;
  bool IsModified() const { return m_modified; }

  // Table actions; failures are thrown as UserError with the table left as it was. Moving to
  // another row first posts a modified row being edited or inserted and drops an unmodified one.
  void MoveToRow(int row);
  void First();
  void Prior();
  void Next();
  void Last();
  void InsertRow();  // before the current row
  void AppendRow();
  void DeleteRow();  // an inserted row is dropped
  void EditRow();
  void PostRow();
  void CancelRow();
  void DropUnmodifiedInsert();
  void Refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Puts the value into the row's field (the validators run there) and posts the row; a new row
  // is posted once it has a name.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  // After every change of rows, state or cursor; row as CurrentRow().
  void currentRowChanged(int row);

 private:
  struct Row {
    QString name;
    QString number;
    bool operator==(const Row&) const = default;
  };

  template <typename Action>
  void Act(Action&& action);
  void CheckBrowseMode();
  void PostEditing();
  void MoveToTableRow(int modelRow);
  int TableRow(int modelRow) const;
  Row ReadRow() const;
  void Apply(std::vector<Row> rows, int pendingRow, int currentRow);

  Table* m_table = nullptr;
  QString m_titles[2];
  std::function<void(const std::string&)> m_nameRule;
  std::function<void(const QModelIndex&, const QString&)> m_onRefused;
  std::vector<Row> m_rows;  // as shown, the row being inserted included
  int m_pendingRow = -1;    // the row being inserted, -1 when none
  int m_insertAt = -1;      // where our own Insert/Append put the new row
  int m_currentRow = -1;
  bool m_modified = false;  // a value reached the row being edited or inserted
  int m_acting = 0;
  bool m_refreshing = false;
};

}  // namespace qm
