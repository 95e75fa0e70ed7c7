/*
 * Creates named and positioned controls for the forms, each owned by the Qt parent it is given,
 * and converts the core's UTF-8 text with Q.
 */
#include "app/form_widgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

QGroupBox* GroupBox(const QString& name, const QString& caption, const QRect& geometry,
                    QWidget* parent) {
  auto* box = new QGroupBox(caption, parent);
  box->setObjectName(name);
  box->setGeometry(geometry);
  return box;
}

QCheckBox* CheckBox(const QString& name, const QString& caption, QPoint position, int width,
                    QWidget* parent) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  // Only the height is fixed; the position and width come from the caller.
  box->setGeometry(position.x(), position.y(), width, 17);
  return box;
}

QPushButton* Button(const QString& name, const QString& caption, const QRect& geometry,
                    QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  return button;
}

// The geometry places the frame, but callers write to the label inside it, so only the label is
// returned.
QLabel* StatusPanel(const QRect& geometry, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName("Panel1");
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setGeometry(geometry);
  auto* status = new QLabel(panel);
  status->setObjectName("Status");
  status->setAlignment(Qt::AlignCenter);
  QFont statusFont("MS Sans Serif");
  statusFont.setPixelSize(16);
  status->setFont(statusFont);
  // The layout keeps the label filling the frame one pixel inside its border, whatever size the
  // frame has.
  auto* fill = new QVBoxLayout(panel);
  fill->setContentsMargins(1, 1, 1, 1);
  fill->addWidget(status);
  return status;
}

}  // namespace qm
