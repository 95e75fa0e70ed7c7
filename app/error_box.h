#pragma once

#include <QString>
#include <exception>

class QWidget;

namespace qm {

// The caption of message boxes and the name in the task bar. It is the application name, not
// the display name, which some window systems would append to every window caption.
inline constexpr char kApplicationTitle[] = "QM-Ravedav 1.28";

// The standard error box: caption = application title, error icon, OK, and the message with a
// period appended unless it ends in a period or a character that sorts below it.
void ShowStandardError(QWidget* parent, const QString& message, const QString& details = {});
// The same for a raised error: a UserError in the language current now, with its details.
void ShowStandardError(QWidget* parent, const std::exception& error);
// A plain message box with the application title as caption.
void ShowNotice(QWidget* parent, const QString& message);
QString WithClosingPeriod(const QString& message);

}  // namespace qm
