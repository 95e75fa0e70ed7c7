/*
 * Shows modal message boxes captioned with kApplicationTitle: errors with a critical icon, a
 * closing period and optional details, and plain notices without an icon.
 */
#include "app/error_box.h"

#include <QMessageBox>

#include "core/i18n/user_error.h"

namespace qm {

QString WithClosingPeriod(const QString& message) {
  // Example: "Saved" gets a period; a text ending in '.', ' ' or '!' is left as it is.
  if (!message.isEmpty() && message.back() <= QChar('.')) return message;
  return message + QChar('.');
}

void ShowStandardError(QWidget* parent, const QString& message, const QString& details) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                  WithClosingPeriod(message), QMessageBox::Ok, parent);
  box.setObjectName("StandardErrorBox");
  // With the default empty details, the box has no details section.
  box.setDetailedText(details);
  box.exec();
}

void ShowStandardError(QWidget* parent, const std::exception& error) {
  // A UserError supplies both its text and its details; any other exception shows only what(),
  // read as UTF-8.
  if (const auto* userError = dynamic_cast<const UserError*>(&error)) {
    ShowStandardError(parent, QString::fromStdString(userError->Text()),
                      QString::fromStdString(userError->Details()));
    return;
  }
  ShowStandardError(parent, QString::fromUtf8(error.what()));
}

void ShowNotice(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), message,
                  QMessageBox::Ok, parent);
  box.setObjectName("NoticeBox");
  box.exec();
}

}  // namespace qm
