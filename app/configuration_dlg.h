#pragma once

// TOSDialog: the chooser of New and Open. Lists the configurations of the program folder and
// takes a name of up to 30 letters and digits in upper case.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qm {

class ConfigurationDlg : public QDialog {
  Q_OBJECT

 public:
  // The main window sets these before each showing, in the language current then.
  struct Captions {
    QString title;          // MsgNewConfiguration or MsgOpenConfiguration
    QString existing;       // MsgExistingConfigurations
    QString configuration;  // caption of the main window's KonfigurationPanel
    QString ok;             // MsgOK
    QString cancel;         // MsgCancel
  };

  explicit ConfigurationDlg(QWidget* parent = nullptr);

  void SetCaptions(const Captions& captions);
  // The name as typed in Dateiname once the dialog has closed.
  QString ChosenName() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void KonfigurationenClick();
  void KonfigurationenDblClick();

  QLabel* m_bestehendeKonfigurationen;
  QListWidget* m_konfigurationen;
  QLabel* m_konfiguration;
  QLineEdit* m_dateiname;
  QPushButton* m_okBtn;
  QPushButton* m_cancelBtn;
};

}  // namespace qm
