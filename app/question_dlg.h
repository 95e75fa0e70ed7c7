#pragma once

// TBestaetigung: asks before a read replaces the phonebook and the texts. OK answers yes; the
// cancel button, Escape and the close box answer no.

#include <QDialog>

class QLabel;
class QPushButton;

namespace qm {

class QuestionDlg : public QDialog {
  Q_OBJECT

 public:
  explicit QuestionDlg(QWidget* parent = nullptr);

  // The result is Rejected once the question was cancelled and Accepted otherwise.
  void done(int result) override;
  // Escape and the close box: a close without an answer keeps the phonebook and the texts.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void ok_ButtonClick();
  void cancel_ButtonClick();

  QPushButton* m_okButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
  QLabel* m_status = nullptr;
  bool m_questionCancelled = false;
};

}  // namespace qm
