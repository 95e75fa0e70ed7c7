#pragma once

// TSchnittstelleDlg: the choice of interfaces. One interface to read from in Liste, any number to
// write to as the check boxes of PortBox, each with a status label that a write fills. The lists
// are built once, when the dialog is created at program start.

#include <QDialog>
#include <QList>
#include <QString>
#include <string>
#include <vector>

#include "interfaces/interface_list.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace qm {

struct InterfaceDlgOptions {
  // SdkLibraryName as the dialog sets it before it binds the library.
  std::string sdkLibrary = kSdkLibraryFile;
  // The program's binding when null.
  VexoSdkExpl* sdk = nullptr;
  unsigned highestComPort = kMaxComPort;
};

class SchnittstelleDlg : public QDialog {
  Q_OBJECT

 public:
  // readInterface: the caption of the main window's InterfaceLabel, the COM entry to preselect.
  // The binding's assertion failure is shown here, in the standard error box.
  explicit SchnittstelleDlg(const QString& readInterface, InterfaceDlgOptions options = {},
                            QWidget* parent = nullptr);

  const std::vector<InterfaceEntry>& Entries() const { return m_entries; }
  // The check boxes of PortBox in the order of their creation.
  const QList<QCheckBox*>& EntryBoxes() const { return m_entryBoxes; }
  // An entry's status label, by its name.
  QLabel* StatusLabel(const QString& entryName) const;
  // Liste's text: the interface chosen for reading.
  QString ReadInterface() const;

  // The write's mark of an entry whose transfer failed (clRed), and its reset (clWindowText).
  static void SetFaulty(QCheckBox* entry, bool faulty);
  static bool IsRed(const QCheckBox* entry);
  // The first entry that is checked and red, or null.
  QCheckBox* FirstFaultyEntry() const;

  // Starts Timer1, which blinks the faulty-ports caption.
  void StartBlinking();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void CreateControls();
  void FormCreate(const QString& readInterface, InterfaceDlgOptions options);
  void CreateEntry(const InterfaceEntry& entry);
  void FormShow();
  void FormHide();
  void alle_comports_einClick();
  void alle_comports_loeschenClick();
  void fehlerhafte_comportsClick();
  void Timer1Timer();
  QString FaultyPortsText() const;

  QFrame* m_bevel1 = nullptr;
  QLabel* m_leseComPort = nullptr;
  QComboBox* m_liste = nullptr;
  QPushButton* m_okBtn = nullptr;
  QPushButton* m_cancelBtn = nullptr;
  QPushButton* m_alleComportsEin = nullptr;
  QPushButton* m_alleComportsLoeschen = nullptr;
  QPushButton* m_fehlerhafteComports = nullptr;
  QTimer* m_timer1 = nullptr;
  QScrollArea* m_portBox = nullptr;
  QWidget* m_portBoxArea = nullptr;
  QLabel* m_schreibeComPort = nullptr;

  std::vector<InterfaceEntry> m_entries;
  QList<QCheckBox*> m_entryBoxes;
};

}  // namespace qm
