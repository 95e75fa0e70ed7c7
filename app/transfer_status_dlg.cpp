/*
 * A status window that reads progress from the shared counters. A 50 ms timer, running only while
 * the window is shown, copies CommandsPlanned and CommandsDone into the progress bar. Every way of
 * closing goes through done, whose result depends only on TransferCancelled. The cancel button and
 * Escape set that flag and close only a modal showing; CloseByWorker makes one last update of the
 * bar and then closes.
 */
#include "app/transfer_status_dlg.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <chrono>

#include "app/form_widgets.h"
#include "core/i18n/languages.h"

namespace qm {

namespace {

constexpr int kClientWidth = 666;
// The laid-out controls end at 87; the progress bar and its margin come below them.
constexpr int kLaidOutHeight = 87;
constexpr QRect kProgressGeometry{8, kLaidOutHeight, 649, 17};
// 87 + 17 + 8 = 112: the bar's 17 pixels plus an 8-pixel margin below it.
constexpr int kClientHeight = kLaidOutHeight + 17 + 8;
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

}  // namespace

TransferStatusDlg::TransferStatusDlg(TransferShared& shared, QWidget* parent)
    : QDialog(parent), m_shared(shared) {
  setObjectName("Datenuebertragung");
  setWindowTitle(QString::fromUtf8("Datenübertragung"));
  // A dialog border without border icons, above every other window.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowStaysOnTopHint);
  QFont captions = font();
  captions.setPointSize(8);
  setFont(captions);
  setFixedSize(kClientWidth, kClientHeight);

  m_cancelBtn = Button("CancelBtn", "Abbrechen", {280, 57, 105, 25}, this);
  // Keeps the cancel button from becoming an auto-default button, so Enter does not press it when
  // it has focus.
  m_cancelBtn->setAutoDefault(false);
  connect(m_cancelBtn, &QPushButton::clicked, this, &TransferStatusDlg::CancelBtnClick);

  m_status = StatusPanel({8, 8, 649, 25}, this);
  m_status->setForegroundRole(QPalette::WindowText);

  m_progress = new QProgressBar(this);
  m_progress->setObjectName("Fortschritt");
  m_progress->setGeometry(kProgressGeometry);
  // Starts as an empty bar, not the busy indicator that a 0..0 range would show.
  m_progress->setRange(0, 1);
  m_progress->setValue(0);

  m_progressTimer = new QTimer(this);
  m_progressTimer->setInterval(kProgressInterval);
  connect(m_progressTimer, &QTimer::timeout, this, &TransferStatusDlg::UpdateProgress);
}

void TransferStatusDlg::ShowStatus(const QString& line) {
  m_status->setText(line);
  emit StatusShown(line);
}

void TransferStatusDlg::UpdateProgress() {
  const int planned = m_shared.CommandsPlanned;
  const int done = m_shared.CommandsDone;
  // Nothing planned yet shows an empty bar, not the busy indicator of a range 0..0.
  m_progress->setRange(0, std::max(planned, 1));
  m_progress->setValue(std::min(done, std::max(planned, 1)));
}

void TransferStatusDlg::CloseByWorker() {
  UpdateProgress();
  // The Accepted passed here is ignored; if a cancel came first, the result is Rejected.
  done(Accepted);
}

void TransferStatusDlg::done(int) {
  QDialog::done(m_shared.TransferCancelled ? Rejected : Accepted);
}

void TransferStatusDlg::reject() {
  // Clicking the button gives Escape the same path, including the modal check, so Escape leaves a
  // modeless window open.
  m_cancelBtn->click();
}

void TransferStatusDlg::CancelBtnClick() {
  m_shared.TransferCancelled = true;
  // Only a modal showing ends with the button; a send's wait loop sees the flag and closes it.
  if (isModal()) done(Rejected);
}

void TransferStatusDlg::showEvent(QShowEvent* event) {
  FormShow();
  // The timer runs only while the window is shown, so the counters are not polled while it is
  // hidden.
  m_progressTimer->start();
  QDialog::showEvent(event);
}

void TransferStatusDlg::hideEvent(QHideEvent* event) {
  m_progressTimer->stop();
  QDialog::hideEvent(event);
}

void TransferStatusDlg::FormShow() {
  const MessageStrings& messages = Messages();
  setWindowTitle(Q(messages.MsgTransferTitle));
  m_status->setText(Q(messages.MsgPleaseWait));
  m_cancelBtn->setText(Q(messages.MsgCancel));
  // Updates the bar at once, so it does not show old values for the first 50 ms.
  UpdateProgress();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

}  // namespace qm
