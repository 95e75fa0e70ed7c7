#include "app/form_widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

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

}  // namespace qm
