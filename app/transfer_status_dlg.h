#pragma once

// TDatenuebertragung: the transfer status window. The workers' status lines appear in Status, the
// progress bar below the laid-out controls shows the commands done of all jobs together, and
// CancelBtn (or Escape) sets TransferCancelled. A send shows it without modality; a read waits in
// its modal loop, which the worker ends by closing the window.

#include <QDialog>
#include <QString>

#include "link/transfer_job.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qm {

class TransferStatusDlg : public QDialog {
  Q_OBJECT

 public:
  // The counters and TransferCancelled of the transfers the window shows; they outlive it.
  explicit TransferStatusDlg(TransferShared& shared, QWidget* parent = nullptr);

  // A worker's status line; the last one wins.
  void ShowStatus(const QString& line);
  void UpdateProgress();
  // The end of a read's worker. The modal loop, if one runs, ends with OK unless cancelled.
  void CloseByWorker();

  // The result is Rejected after a cancel and Accepted otherwise, whatever closed the window.
  void done(int result) override;
  // Escape, like CancelBtn.
  void reject() override;

 signals:
  void StatusShown(const QString& line);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void FormShow();
  void CancelBtnClick();

  TransferShared& m_shared;
  QPushButton* m_cancelBtn = nullptr;
  QLabel* m_status = nullptr;
  QProgressBar* m_progress = nullptr;
  QTimer* m_progressTimer = nullptr;
};

}  // namespace qm
