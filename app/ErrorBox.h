#pragma once

#include <QString>

class QWidget;

namespace qm {

// The standard error box: caption = application title, error icon, OK, and the message with a
// period appended unless it ends in a period or a character that sorts below it.
void ShowStandardError(QWidget* parent, const QString& message);
// A plain message box with the application title as caption.
void ShowNotice(QWidget* parent, const QString& message);
QString WithClosingPeriod(const QString& message);

}  // namespace qm
