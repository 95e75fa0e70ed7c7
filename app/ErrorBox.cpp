/*
 * Shows modal Qt message boxes captioned with the application's display name: errors with a
 * critical icon and a closing period, notices without an icon.
 */
#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace qm {

QString WithClosingPeriod(const QString& message) {
  // Example: "Saved" becomes "Saved."; "Ready!" stays as it is, since '!' sorts below '.'; an
  // empty message becomes ".".
  if (!message.isEmpty() && message.back() <= QChar('.')) return message;
  return message + QChar('.');
}

void ShowStandardError(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  WithClosingPeriod(message), QMessageBox::Ok, parent);
  box.setObjectName("StandardErrorBox");
  box.exec();
}

void ShowNotice(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), message,
                  QMessageBox::Ok, parent);
  box.setObjectName("NoticeBox");
  box.exec();
}

}  // namespace qm
