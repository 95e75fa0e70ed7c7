#include "app/error_box.h"

#include <QMessageBox>

namespace qm {

QString WithClosingPeriod(const QString& message) {
  if (!message.isEmpty() && message.back() <= QChar('.')) return message;
  return message + QChar('.');
}

void ShowStandardError(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                  WithClosingPeriod(message), QMessageBox::Ok, parent);
  box.setObjectName("StandardErrorBox");
  box.exec();
}

void ShowNotice(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), message,
                  QMessageBox::Ok, parent);
  box.setObjectName("NoticeBox");
  box.exec();
}

}  // namespace qm
