#pragma once

// TBestaetigungDlg: asks before a phonebook entry is deleted. Created once at start; its texts
// follow the language current at each showing.

#include <QDialog>

class QLabel;
class QPushButton;

namespace qm {

class ConfirmDlg : public QDialog {
  Q_OBJECT

 public:
  explicit ConfirmDlg(QWidget* parent = nullptr);

  void setVisible(bool visible) override;

 private:
  // Runs before the dialog is placed, so the centring sees the size the texts need.
  void FormShow();

  QLabel* m_loeschBestaetigung;
  QPushButton* m_okBtn;
  QPushButton* m_cancelBtn;
};

}  // namespace qm
