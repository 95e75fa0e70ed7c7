#pragma once

// TQM, the main window: language buttons, New/Open of a configuration, the phonebook and the
// twenty texts of the open configuration, the transfer buttons and the UDP listener on 4001.

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/configuration_dlg.h"
#include "app/phonebook/confirm_dlg.h"
#include "app/qt_gui_thread_call.h"
#include "app/question_dlg.h"
#include "app/schnittstelle_dlg.h"
#include "app/transfer_status_dlg.h"
#include "core/configuration.h"
#include "core/i18n/languages.h"
#include "core/phonebook_exchange.h"
#include "core/transfer_image.h"
#include "link/datagram_listener.h"
#include "link/link_timing.h"
#include "link/peer_event_list.h"
#include "link/transfer_job.h"

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace qm {

class PhonebookEditor;

struct StartOptions {
  uint16_t udpPort = 4001;
  // Height of the screen in pixels; the primary screen's when not given.
  std::function<int()> screenHeight;
  // Where the interface dialog looks for COM ports and device servers.
  InterfaceDlgOptions interfaces;
  // The waits of the transfers' link.
  LinkTiming timing;
  // How long an open waits for a configuration another program holds for a moment.
  std::chrono::milliseconds busyWait = kWaitWhileBusy;
};

class MainForm : public QWidget {
  Q_OBJECT

 public:
  explicit MainForm(StartOptions options = {});
  ~MainForm() override;

  // The phonebook grid needs the delete confirmation, which is created after this window.
  void AttachDialogs(ConfigurationDlg& chooser, ConfirmDlg& confirmation);

  // The interface dialog is created after this window and keeps the interfaces to write to.
  void AttachInterfaceDialog(SchnittstelleDlg& dialog) { m_interfaceDlg = &dialog; }
  // The transfer status window and the question window, created after this one.
  void AttachTransferWindows(TransferStatusDlg& status, QuestionDlg& question);
  // Cancels the transfers still running and waits for their ends, serving their calls into the
  // windows; before those windows go.
  void StopTransfers();

  // Sets the name of the interface used for reading, sized to Empfangen and centred.
  void SetInterfaceCaption(const QString& caption);
  // InterfaceLabel's caption: the interface used for reading, empty when none was chosen.
  QString InterfaceCaption() const;
  // After a write: shows the interface dialog without modality, its faulty-ports caption
  // blinking, when a checked entry stayed red.
  void ShowFaultyInterfaces();
  void SaveSettings();
  // Writes one of Edit1..Edit20 into its row of Texte; throws UserError.
  void StoreText(QLineEdit* edit);

  // The listener's port while it runs, 0 when it could not be opened.
  uint16_t UdpPort() const { return m_listener.Port(); }
  // Called on the GUI thread for every datagram on port 4001, while the listener thread waits:
  // hands its byte to the UDP worker registered for the sender's address.
  void IdUDPServer1UDPRead(const QString& sourceAddress, const QByteArray& bytes);

  // What the workers of a transfer share, TransferLock among it, and the pairs by which the UDP
  // workers get their bytes; both live as long as the window.
  TransferShared& Transfer() { return m_transferShared; }
  PeerEventList& PeerEvents() { return m_peerEventList; }

 signals:
  // Every datagram on port 4001, once IdUDPServer1UDPRead has handed it over.
  void DatagramReceived(const QString& sourceAddress, const QByteArray& bytes);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateLanguageGroup();
  void CreateConfigurationGroup();
  void CreatePhonebookGroup();
  void CreateTextsGroup();
  void CreateFileDialogs();

  void FormCreate();
  void FormResize();
  void DeutschClick() { ApplyLanguage(Language::German); }
  void EnglischClick() { ApplyLanguage(Language::English); }
  void FranzoesischClick() { ApplyLanguage(Language::French); }
  void HollandClick() { ApplyLanguage(Language::Dutch); }
  void ApplyLanguage(Language language);
  void NeuClick();
  void SchnittstelleClick();
  void SendenClick();
  void EmpfangenClick();
  void OeffnenClick();
  void UebertragenClick();
  // SuchhilfeClick, AnwahlbestaetigungClick and scrollenClick: one handler for the three options.
  void OptionClick();
  void Edit1Exit(QLineEdit* edit);
  // -> TB: replaces the phonebook with the rows of a spreadsheet file.
  void BitBtn1Click();
  // TB ->: writes the phonebook into a new spreadsheet file.
  void BitBtn2Click();

  std::optional<std::string> ChooseConfiguration(const std::string& title);
  void OpenTextsIntoEdits();
  void CloseTables();
  OptionsRecord CheckedOptions() const;
  void SaveOptions();
  void ShowNoConfiguration();
  bool ShowConfiguration();
  void ShowPleaseWait();
  void RestoreHint();
  QSize SizeRule(QSize requested) const;
  void Fail(const std::exception& error);
  // Shows the dialog in LastExcelFolder; the file chosen, whose folder becomes LastExcelFolder.
  std::optional<std::filesystem::path> ChooseSpreadsheet(QFileDialog* dialog);
  void ShowExchangeError(const ExchangeError& error);

  // The image of a transfer, from and into the open configuration.
  void BuildPhonebookImage();
  void BuildTextImage();
  void ClearPhonebookForRead();
  void ClearTextsForRead();
  // Stores a whole received image in one step and shows what was stored; nothing changes when
  // the store refuses it.
  void StoreImage(TransferMode mode);
  bool ConfigurationIsEmpty() const;

  class EntryHost;
  struct RunningWorker;
  // Starts a worker for SelectedInterface; entry and label are null for a read.
  RunningWorker& StartWorker(QCheckBox* entry, TransferMode mode, QLabel* label);
  std::string DeviceServerAddress(const std::string& interfaceName) const;
  void ResetTransferCounters();
  bool SendEnded();
  // Runs the event loop until every started worker has finished or the operator cancelled.
  void WaitForSend();
  // Runs the calls the workers wait for on this thread.
  void ServeWorkers();
  // While workers may run, nothing that changes the image or starts a transfer can be clicked.
  void SetTransferRunning(bool running);
  // Re-enables the window once the last worker has ended, at once or from a timer.
  void EndTransferWhenWorkersEnd();

  StartOptions m_options;
  TransferShared m_transferShared;
  PeerEventList m_peerEventList{m_transferShared.TransferLock};
  QtGuiThreadCall m_guiThread{this};
  DatagramListener m_listener;

  QScrollArea* m_scrollArea = nullptr;
  QWidget* m_client = nullptr;

  QGroupBox* m_sprachePanel = nullptr;
  QPushButton* m_deutsch = nullptr;
  QPushButton* m_englisch = nullptr;
  QPushButton* m_franzoesisch = nullptr;
  QPushButton* m_holland = nullptr;

  QGroupBox* m_konfigurationPanel = nullptr;
  QPushButton* m_neu = nullptr;
  QPushButton* m_oeffnen = nullptr;
  QLineEdit* m_konfigurationsname = nullptr;
  QLabel* m_hinweis = nullptr;
  QPushButton* m_schnittstelle = nullptr;
  QPushButton* m_empfangen = nullptr;
  QPushButton* m_senden = nullptr;
  QLabel* m_interfaceLabel = nullptr;

  QGroupBox* m_telefonbuchPanel = nullptr;
  QCheckBox* m_telefonbuchUebertragen = nullptr;
  QCheckBox* m_suchhilfe = nullptr;
  QCheckBox* m_anwahlbestaetigung = nullptr;
  QCheckBox* m_scrollen = nullptr;
  QCheckBox* m_spracheinstellung = nullptr;
  QPushButton* m_bitBtn1 = nullptr;
  QPushButton* m_bitBtn2 = nullptr;
  QFileDialog* m_openDialog1 = nullptr;
  QFileDialog* m_saveDialog1 = nullptr;
  // Where both file dialogs open; empty at start, kept for the run of the program.
  QString m_lastExcelFolder;

  QGroupBox* m_textePanel = nullptr;
  QCheckBox* m_texteUebertragen = nullptr;
  std::array<QLineEdit*, 20> m_edits{};

  ConfigurationDlg* m_chooser = nullptr;
  SchnittstelleDlg* m_interfaceDlg = nullptr;
  TransferStatusDlg* m_statusDlg = nullptr;
  QuestionDlg* m_questionDlg = nullptr;

  TransferImage m_transferImage;
  int m_workersStarted = 0;
  QString m_selectedInterface;
  std::vector<std::unique_ptr<RunningWorker>> m_workers;
  QTimer* m_transferEndTimer = nullptr;

  uint8_t m_language = 0;
  QString m_savedHint;
  bool m_skipValidation = false;
  std::unique_ptr<Configuration> m_configuration;
  // Declared after the tables: it is detached before they close.
  std::unique_ptr<PhonebookEditor> m_editor;
};

// The windows of the program in the order of their creation at start; they all live until the
// program ends.
struct ProgramWindows {
  explicit ProgramWindows(StartOptions options = {});
  // Transfers still running report to the windows below: they end first.
  ~ProgramWindows();
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  MainForm qm;
  TransferStatusDlg datenuebertragung;
  // Reads InterfaceLabel while it is created.
  SchnittstelleDlg schnittstelleDlg;
  ConfigurationDlg osDialog;
  ConfirmDlg bestaetigungDlg;
  QuestionDlg bestaetigung;
};

}  // namespace qm
