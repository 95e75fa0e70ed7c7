/*
 * Runs the fixed-size chooser of configuration names. Each showing refills the sorted list from
 * the program folder and empties the name field. A click, an arrow-key move or a double click
 * copies the selected name into the field, and the caller reads ChosenName once exec has returned.
 * SetCaptions replaces the constructor's German texts and is meant for the time before each
 * showing.
 */
#include "app/configuration_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "core/configuration_store.h"
#include "core/settings_file.h"

namespace qm {

namespace {

// 30 optional letters or digits, typed in upper case, blanks shown as "_".
const QString kNameMask = QStringLiteral(">") + QString(kMaxConfigurationNameLength, 'n') + ";_";

}  // namespace

// Every control has an absolute pixel place inside the fixed 313 by 214 dialog; there is no layout
// to move them.
ConfigurationDlg::ConfigurationDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("OSDialog");
  setFixedSize(313, 214);

  m_bestehendeKonfigurationen = new QLabel("Bestehende Konfigurationen", this);
  m_bestehendeKonfigurationen->setObjectName("BestehendeKonfigurationen");
  m_bestehendeKonfigurationen->setGeometry(8, 8, 297, 16);

  m_konfigurationen = new QListWidget(this);
  m_konfigurationen->setObjectName("Konfigurationen");
  m_konfigurationen->setGeometry(8, 26, 297, 97);
  m_konfigurationen->setSortingEnabled(true);

  m_konfiguration = new QLabel("Konfiguration", this);
  m_konfiguration->setObjectName("Konfiguration");
  m_konfiguration->setGeometry(8, 131, 297, 16);

  m_dateiname = new QLineEdit(this);
  m_dateiname->setObjectName("Dateiname");
  m_dateiname->setGeometry(8, 149, 297, 23);
  // The mask turns typed letters into upper case and accepts only letters and digits, up to
  // kMaxConfigurationNameLength places.
  m_dateiname->setInputMask(kNameMask);

  m_okBtn = new QPushButton("OK", this);
  m_okBtn->setObjectName("OKBtn");
  m_okBtn->setGeometry(72, 180, 91, 27);
  m_okBtn->setDefault(true);

  m_cancelBtn = new QPushButton("Abbrechen", this);
  m_cancelBtn->setObjectName("CancelBtn");
  m_cancelBtn->setGeometry(171, 180, 91, 27);

  connect(m_okBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // Arrow keys move the selection as a click does, so both copy the name.
  connect(m_konfigurationen, &QListWidget::itemClicked, this,
          &ConfigurationDlg::KonfigurationenClick);
  // The handler reads the current selection instead of the item passed, so both signals can share
  // it; an empty selection empties the name field.
  connect(m_konfigurationen, &QListWidget::itemSelectionChanged, this,
          &ConfigurationDlg::KonfigurationenClick);
  connect(m_konfigurationen, &QListWidget::itemDoubleClicked, this,
          &ConfigurationDlg::KonfigurationenDblClick);
}

void ConfigurationDlg::SetCaptions(const Captions& captions) {
  setWindowTitle(captions.title);
  m_bestehendeKonfigurationen->setText(captions.existing);
  m_konfiguration->setText(captions.configuration);
  m_okBtn->setText(captions.ok);
  m_cancelBtn->setText(captions.cancel);
}

QString ConfigurationDlg::ChosenName() const {
  return m_dateiname->text();
}

// FormShow refills before the base showEvent, so the dialog never appears with the list or the
// name of the previous showing.
void ConfigurationDlg::showEvent(QShowEvent* event) {
  FormShow();
  // Every showing starts alike, whatever was clicked the last time: the name is typed at once,
  // Enter is OK and Escape is Cancel.
  m_okBtn->setDefault(true);
  m_dateiname->setFocus();
  QDialog::showEvent(event);
  // Centres on the available area of the dialog's own screen after the base class has placed it;
  // with no screen, Qt's placement stays.
  if (const QScreen* display = screen())
    move(display->availableGeometry().center() - rect().center());
}

// Because the field is emptied here, OK pressed without a click or typing returns an empty name.
void ConfigurationDlg::FormShow() {
  m_konfigurationen->clear();
  m_dateiname->clear();
  for (const std::string& name : ListConfigurations(ProgramFolder()))
    m_konfigurationen->addItem(QString::fromStdString(name));
}

void ConfigurationDlg::KonfigurationenClick() {
  const QList<QListWidgetItem*> selected = m_konfigurationen->selectedItems();
  if (selected.isEmpty())
    m_dateiname->clear();
  else
    m_dateiname->setText(selected.first()->text());
}

// The double-clicked selection is copied first, so OK closes the dialog with that name already in
// the field.
void ConfigurationDlg::KonfigurationenDblClick() {
  KonfigurationenClick();
  m_okBtn->click();
}

}  // namespace qm
