#pragma once

// The few steps every form takes to lay out a control: its name (the objectName tests and the
// forms find it by), its caption and its place. Texts come from the Qt-free core as UTF-8.

#include <QRect>
#include <QString>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

namespace qm {

QString Q(const std::string& utf8);

QGroupBox* GroupBox(const QString& name, const QString& caption, const QRect& geometry,
                    QWidget* parent);
// A check box of the forms' fixed height, 17.
QCheckBox* CheckBox(const QString& name, const QString& caption, QPoint position, int width,
                    QWidget* parent);
QPushButton* Button(const QString& name, const QString& caption, const QRect& geometry,
                    QWidget* parent);
// The raised panel "Panel1" of the transfer windows, filled by its label "Status": centred text in
// the 16-pixel MS Sans Serif. Returns the label.
QLabel* StatusPanel(const QRect& geometry, QWidget* parent);

}  // namespace qm
