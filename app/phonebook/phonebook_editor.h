#pragma once

// The phonebook's grid TBGrid and navigator TBNavigator on the open Telefonbuch table, with the
// editing rules: upper-case name input of at most 18 characters, ValidateName, ValidateNumber,
// the 200-entry limit, the delete confirmation and Ctrl+Delete.

#include <QObject>
#include <functional>
#include <memory>

#include "core/i18n/languages.h"

class QTableView;
class QWidget;

namespace qm {

class Table;
class ConfirmDlg;
class PhonebookModel;
class PhonebookNavigator;

class PhonebookEditor : public QObject {
  Q_OBJECT

 public:
  // Creates TBNavigator (7, 113, 306, 33) and TBGrid (8, 150, 305, 414) inside the panel.
  // skipValidation is read at each check: while it returns true both validators accept anything.
  PhonebookEditor(QWidget* panel, ConfirmDlg* confirmation, std::function<bool()> skipValidation);
  ~PhonebookEditor() override;

  // Attaches grid, navigator and rules to the opened table; nullptr detaches them.
  void Bind(Table* table);
  void SetColumnTitles(const MainWindowCaptions& captions);
  // Commits what the grid is editing and posts a pending edit or insert of the table.
  void PostPending();

  QTableView* grid() const;
  PhonebookNavigator* navigator() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace qm
