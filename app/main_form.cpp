/*
 * Runs the main window. It holds a language row and a configuration row with the New, Open,
 * interface, send and receive buttons, and once a configuration is open it also shows the
 * phonebook and twenty text edits, all inside a scroll area whose size SizeRule governs. New and
 * Open close the current configuration, ask for a name through the chooser and open it
 * exclusively; the grid editor and the edits then write to its tables. A send starts one worker
 * per checked interface and a receive starts a single one. All of them share m_transferImage and
 * m_transferShared and reach the windows through an EntryHost on this thread. ProgramWindows has
 * to attach the dialogs before any click handler runs.
 */
#include "app/main_form.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/error_box.h"
#include "app/flags.h"
#include "app/form_widgets.h"
#include "app/phonebook/phonebook_editor.h"
#include "core/configuration.h"
#include "core/configuration_image.h"
#include "core/configuration_store.h"
#include "core/i18n/cp1252.h"
#include "core/i18n/user_error.h"
#include "core/phonebook_exchange.h"
#include "core/settings_file.h"
#include "core/table_store.h"
#include "link/comm_thread.h"
#include "link/gui_thread_call.h"
#include "link/ip_thread.h"
#include "link/serial_port_map.h"

namespace qm {

namespace {

// Sizes of the whole window in its two states.
constexpr int kWidth = 561;
// Nineteen pixels wider than kWidth, for the vertical scroll bar that SizeRule allows when the
// window is lower than its contents.
constexpr int kWidthWithScrollBar = 580;
constexpr int kNoConfigurationHeight = 245;
constexpr int kConfigurationHeight = 825;
// A screen taller than kTallScreen gets the full kConfigurationHeight; a lower one gets its own
// height less kScreenReserve, so 768 gives 718.
constexpr int kTallScreen = 875;
constexpr int kScreenReserve = 50;
// The client area holding the group boxes, in both states.
constexpr int kClientWidth = 553;
constexpr int kClientHeightNoConfiguration = 221;
constexpr int kClientHeightConfiguration = 797;

// Not translated: the warning has to be readable before any language is known.
const char* const kPortBusy =
    "Ein Programm verwendet den Port 4001 (bsp. Saldek ZE-Ravuz).\r\n"
    "Bitte beenden Sie das Programm und starten Sie QM-Ravedav neu!";

// A button with its picture above a caption that wraps, as the flag and transfer buttons are.
class GlyphButton : public QPushButton {
 public:
  GlyphButton(const QString& name, const QString& caption, QWidget* parent)
      : QPushButton(caption, parent) {
    setObjectName(name);
  }
  void SetGlyph(const QPixmap& glyph) { m_glyph = glyph; }

 protected:
  // Draws only the bevel from the style. The glyph then goes centred near the top of the area
  // inside a 4-pixel margin, and the caption wraps in the space left below it. Example: an 83 by
  // 54 button with a 30 by 20 flag puts the flag's corner at (27, 6) and starts the text area at y
  // 28.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are cleared so that the style draws neither; both are drawn below by hand.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    QRect area = rect().adjusted(4, 4, -4, -4);
    if (!m_glyph.isNull()) {
      const QPoint corner(area.center().x() - m_glyph.width() / 2 + 1, area.top() + 2);
      painter.drawPixmap(corner, m_glyph);
      area.setTop(corner.y() + m_glyph.height() + 2);
    }
    style()->drawItemText(&painter, area, Qt::AlignCenter | Qt::TextWordWrap, palette(),
                          isEnabled(), text(), QPalette::ButtonText);
  }

 private:
  QPixmap m_glyph;
};

// How often the send's wait loop looks at the finished workers, and the window after a cancel.
constexpr auto kTransferCheckInterval = std::chrono::milliseconds(25);

// The spreadsheet formats the exchange reads and writes, .xlsx first.
const char* const kOpenFilters[] = {"xlsx xls ods csv (*.xlsx *.xls *.ods *.csv)", "xlsx (*.xlsx)",
                                    "xls (*.xls)", "ods (*.ods)", "csv (*.csv)"};
const char* const kSaveFilters[] = {"xlsx (*.xlsx)", "csv (*.csv)"};

// The open dialog accepts only an existing file, and the save dialog accepts any name. Each dialog
// is owned by parent and reused for every choice.
QFileDialog* SpreadsheetDialog(const QString& name, QFileDialog::AcceptMode mode,
                               const QStringList& filters, QWidget* parent) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(name);
  // Qt's own dialog, not the desktop's: a window of this program, found by its name like all
  // the others.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(mode);
  dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
  dialog->setNameFilters(filters);
  return dialog;
}

}  // namespace

// The windows as one worker sees them: the status line, and the entry and label of a send's
// interface. Runs on the GUI thread, behind HostOnGuiThread.
class MainForm::EntryHost final : public TransferHost {
 public:
  // A receive's worker gets null for entry and label, so ShowResult changes nothing for it.
  EntryHost(TransferStatusDlg& status, QCheckBox* entry, QLabel* label)
      : m_status(status), m_entry(entry), m_label(label) {}

  void ShowStatus(const std::string& line) override {
    m_status.ShowStatus(QString::fromStdString(line));
  }
  // A success clears the faulty mark that SendenClick set on the entry beforehand. The label shows
  // the version text whenever one came back, even from a failed job, and a success with empty text
  // shows "[V: ]".
  void ShowResult(bool succeeded, const std::string& versionText) override {
    if (!m_entry) return;
    if (succeeded) SchnittstelleDlg::SetFaulty(m_entry, false);
    if (!m_label || (!succeeded && versionText.empty())) return;
    m_label->setText("[V: " + Q(versionText) + "]");
    m_label->setEnabled(true);
    m_label->show();
  }
  // The flag lets EmpfangenClick skip running the window modally once more.
  void CloseStatusWindow() override {
    m_closed = true;
    m_status.CloseByWorker();
  }

  // The read's worker closed the status window.
  bool Closed() const { return m_closed; }

 private:
  TransferStatusDlg& m_status;
  QCheckBox* m_entry;
  QLabel* m_label;
  bool m_closed = false;
};

// Declared in the order of their destruction's needs: the worker goes first and waits for its
// thread, which calls into the hosts until it ends.
struct MainForm::RunningWorker {
  std::unique_ptr<EntryHost> windows;
  std::unique_ptr<HostOnGuiThread> host;
  std::unique_ptr<TransferWorker> worker;
};

// FormCreate runs last because it fills captions and settings into the controls that the Create
// steps make.
MainForm::MainForm(StartOptions options) : m_options(std::move(options)) {
  setObjectName("QM");
  setWindowTitle("QM Ravedav 1.28");
  // The layout is made for captions in an 8-point font; a larger platform default would clip.
  QFont captions = font();
  captions.setPointSize(8);
  setFont(captions);

  m_scrollArea = new QScrollArea(this);
  m_scrollArea->setFrameShape(QFrame::NoFrame);
  // m_client has no layout: its group boxes sit at absolute places, and the scroll area scrolls it
  // when the window is lower than it.
  m_client = new QWidget;
  m_scrollArea->setWidget(m_client);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_scrollArea);

  CreateLanguageGroup();
  CreateConfigurationGroup();
  CreatePhonebookGroup();
  CreateTextsGroup();
  CreateFileDialogs();
  m_transferEndTimer = new QTimer(this);
  m_transferEndTimer->setInterval(kTransferCheckInterval);
  // The timer is started only by EndTransferWhenWorkersEnd while some worker has not yet ended,
  // and it is stopped once all have ended.
  connect(m_transferEndTimer, &QTimer::timeout, this, &MainForm::EndTransferWhenWorkersEnd);
  FormCreate();
}

MainForm::~MainForm() {
  // Workers are cancelled and waited for first, while this object is still whole.
  StopTransfers();
  // The receive thread may be waiting for this thread to take a datagram.
  m_listener.Close([this] { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); });
}

void MainForm::CreateLanguageGroup() {
  m_sprachePanel = GroupBox("SprachePanel", "Sprache", {0, 0, 553, 78}, m_client);
  // Each entry holds a reference to its member pointer, so the loop stores the button it makes in
  // the matching field.
  struct Entry {
    QPushButton*& button;
    const char* name;
    const char* caption;
    Language language;
    int left;
    void (MainForm::*handler)();
  };
  const Entry entries[] = {
      {m_deutsch, "Deutsch", "Deutsch", Language::German, 8, &MainForm::DeutschClick},
      {m_englisch, "Englisch", "English", Language::English, 97, &MainForm::EnglischClick},
      {m_franzoesisch, "Franzoesisch", "Français", Language::French, 186,
       &MainForm::FranzoesischClick},
      {m_holland, "Holland", "Nederland", Language::Dutch, 275, &MainForm::HollandClick},
  };
  for (const Entry& entry : entries) {
    auto* button = new GlyphButton(entry.name, QString::fromUtf8(entry.caption), m_sprachePanel);
    button->SetGlyph(FlagPixmap(entry.language, {30, 20}));
    // The buttons are 83 wide with left edges 89 apart, which leaves 6 pixels between them.
    button->setGeometry(entry.left, 15, 83, 54);
    connect(button, &QPushButton::clicked, this, entry.handler);
    entry.button = button;
  }
}

void MainForm::CreateConfigurationGroup() {
  m_konfigurationPanel =
      GroupBox("KonfigurationPanel", "Konfiguration", {0, 80, 553, 141}, m_client);
  m_neu = Button("Neu", "Neu", {8, 15, 83, 26}, m_konfigurationPanel);
  m_oeffnen = Button("Oeffnen", "Öffnen", {97, 16, 83, 25}, m_konfigurationPanel);
  m_konfigurationsname = new QLineEdit(m_konfigurationPanel);
  m_konfigurationsname->setObjectName("Konfigurationsname");
  m_konfigurationsname->setGeometry(186, 18, 359, 21);
  m_konfigurationsname->setReadOnly(true);

  m_hinweis = new QLabel(m_konfigurationPanel);
  m_hinweis->setObjectName("Hinweis");
  m_hinweis->setGeometry(8, 46, 537, 83);
  m_hinweis->setFrameStyle(QFrame::Panel | QFrame::Raised);
  m_hinweis->setAlignment(Qt::AlignCenter);
  m_hinweis->setWordWrap(true);
  m_hinweis->hide();

  m_schnittstelle = new GlyphButton("Schnittstelle", "Schnittstelle wählen", m_konfigurationPanel);
  m_schnittstelle->setGeometry(8, 47, 127, 89);
  m_empfangen =
      new GlyphButton("Empfangen", "Daten vom QM zum PC übertragen", m_konfigurationPanel);
  m_empfangen->setGeometry(143, 47, 197, 89);
  m_senden = new GlyphButton("Senden", "Daten vom PC zum QM übertragen", m_konfigurationPanel);
  m_senden->setGeometry(348, 47, 197, 89);

  // The label is a child of the receive button, so the chosen interface's name shows along that
  // button's top edge; SetInterfaceCaption sizes it.
  m_interfaceLabel = new QLabel(m_empfangen);
  m_interfaceLabel->setObjectName("InterfaceLabel");
  QFont small = m_interfaceLabel->font();
  small.setPointSize(6);
  m_interfaceLabel->setFont(small);
  m_interfaceLabel->move(2, 2);
  // A click on the caption is a click on the button.
  m_interfaceLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

  connect(m_neu, &QPushButton::clicked, this, &MainForm::NeuClick);
  connect(m_oeffnen, &QPushButton::clicked, this, &MainForm::OeffnenClick);
  connect(m_schnittstelle, &QPushButton::clicked, this, &MainForm::SchnittstelleClick);
  connect(m_senden, &QPushButton::clicked, this, &MainForm::SendenClick);
  connect(m_empfangen, &QPushButton::clicked, this, &MainForm::EmpfangenClick);
}

void MainForm::CreatePhonebookGroup() {
  m_telefonbuchPanel = GroupBox("TelefonbuchPanel", "Telefonbuch", {0, 225, 321, 572}, m_client);
  m_telefonbuchUebertragen = CheckBox("TelefonbuchUebertragen", "Telefonbuch übertragen", {16, 20},
                                      297, m_telefonbuchPanel);
  m_telefonbuchUebertragen->setChecked(true);
  m_suchhilfe = CheckBox("Suchhilfe", "Suchhilfe", {16, 48}, 225, m_telefonbuchPanel);
  m_anwahlbestaetigung =
      CheckBox("Anwahlbestaetigung", "Anwahlbestätigung", {16, 64}, 225, m_telefonbuchPanel);
  m_scrollen = CheckBox("scrollen", "Scrollen A->Z    Z->A", {16, 80}, 225, m_telefonbuchPanel);
  // Spracheinstellung is not part of OptionsRecord, so OptionClick never writes it; its state is
  // read only when a send builds the phonebook image.
  m_spracheinstellung = CheckBox("Spracheinstellung", "Spracheinstellung übernehmen", {16, 96}, 225,
                                 m_telefonbuchPanel);
  m_bitBtn1 = Button("BitBtn1", "-> TB", {247, 45, 66, 31}, m_telefonbuchPanel);
  m_bitBtn2 = Button("BitBtn2", "TB ->", {247, 79, 66, 31}, m_telefonbuchPanel);
  connect(m_bitBtn1, &QPushButton::clicked, this, &MainForm::BitBtn1Click);
  connect(m_bitBtn2, &QPushButton::clicked, this, &MainForm::BitBtn2Click);

  // Either transfer box enables or disables send and receive through UebertragenClick.
  connect(m_telefonbuchUebertragen, &QCheckBox::toggled, this, &MainForm::UebertragenClick);
  // toggled, not clicked: a change made by the program (a receive) is written too.
  for (QCheckBox* option : {m_suchhilfe, m_anwahlbestaetigung, m_scrollen})
    connect(option, &QCheckBox::toggled, this, &MainForm::OptionClick);
}

void MainForm::CreateTextsGroup() {
  m_textePanel = GroupBox("TextePanel", "Variable Texte", {328, 225, 225, 572}, m_client);
  m_texteUebertragen =
      CheckBox("TexteUebertragen", "Variable Texte übertragen", {16, 20}, 201, m_textePanel);
  m_texteUebertragen->setChecked(true);
  connect(m_texteUebertragen, &QCheckBox::toggled, this, &MainForm::UebertragenClick);

  QFont numberFont = font();
  numberFont.setPixelSize(16);
  QFont textFont("Courier");
  textFont.setStyleHint(QFont::TypeWriter);
  textFont.setFixedPitch(true);
  textFont.setPixelSize(13);

  const int panelTops[] = {48, 153, 258, 363, 467};
  for (int p = 0; p < 5; ++p) {
    auto* panel = new QFrame(m_textePanel);
    panel->setObjectName(QString("Panel%1").arg(p + 1));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(8, panelTops[p], 209, 101);
    auto* number = new QLabel(QString::number(p + 1), panel);
    number->setFont(numberFont);
    number->setGeometry(16, 8, 14, 20);
    for (int line = 0; line < 4; ++line) {
      const int k = p * 4 + line + 1;
      auto* edit = new QLineEdit(panel);
      edit->setObjectName(QString("Edit%1").arg(k));
      edit->setGeometry(32, 8 + line * 21, 169, 21);
      // kTextLength bounds each line while it is typed; the character set is checked only when the
      // edit is stored.
      edit->setMaxLength(kTextLength);
      edit->setFont(textFont);
      // With the filter, eventFilter can store an edit's text when the edit loses the focus.
      edit->installEventFilter(this);
      m_edits[k - 1] = edit;
    }
  }
}

void MainForm::CreateFileDialogs() {
  QStringList openFilters;
  for (const char* filter : kOpenFilters) openFilters << filter;
  QStringList saveFilters;
  for (const char* filter : kSaveFilters) saveFilters << filter;
  m_openDialog1 = SpreadsheetDialog("OpenDialog1", QFileDialog::AcceptOpen, openFilters, this);
  m_saveDialog1 = SpreadsheetDialog("SaveDialog1", QFileDialog::AcceptSave, saveFilters, this);
  // A name typed without extension takes the one of the chosen format.
  m_saveDialog1->setDefaultSuffix("xlsx");
  // Choosing the csv filter makes a bare name end in .csv; choosing any other filter returns it to
  // .xlsx.
  connect(m_saveDialog1, &QFileDialog::filterSelected, this, [this](const QString& filter) {
    m_saveDialog1->setDefaultSuffix(filter.startsWith("csv") ? "csv" : "xlsx");
  });
}

// The editor exists only from this point on. ApplyLanguage during construction therefore skips it,
// and its column titles are set here in the language already in force.
void MainForm::AttachDialogs(ConfigurationDlg& chooser, ConfirmDlg& confirmation) {
  m_chooser = &chooser;
  m_editor = std::make_unique<PhonebookEditor>(m_telefonbuchPanel, &confirmation,
                                               [this] { return m_skipValidation; });
  m_editor->SetColumnTitles(CaptionsFor(LanguageFromByte(m_language)));
}

void MainForm::FormCreate() {
  // The callback runs on the receive thread. source and bytes are captured by reference into the
  // GUI-thread call, so they must stay alive until RunAndWait returns.
  const bool listening = m_listener.Open(
      m_options.udpPort, [this](const std::string& source, const std::vector<uint8_t>& bytes) {
        m_guiThread.RunAndWait([&] {
          IdUDPServer1UDPRead(QString::fromStdString(source),
                              QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<qsizetype>(bytes.size())));
        });
      });
  // Without the port the program carries on with no listener, after showing the notice.
  if (!listening) ShowNotice(this, kPortBusy);

  // The label gets its size once here, even when no settings exist.
  SetInterfaceCaption(QString());

  // Start-up errors are shown once a language is there to say them in; after one, the program
  // goes on as with a missing settings file.
  std::optional<UserError> startError;
  Language language = Language::German;
  try {
    EnsurePrivateFolder(ProgramFolder());
    // With no settings record, German and an empty interface caption stay in force.
    if (const std::optional<SettingsRecord> settings = ReadSettings(SettingsFilePath())) {
      SetInterfaceCaption(Q(settings->interfaceName));
      language = LanguageFromByte(settings->language);
    }
  } catch (const UserError& error) {
    startError = error;
  }
  // ApplyLanguage also writes the settings, so even after a failed read a settings file with the
  // current language and caption is attempted.
  ApplyLanguage(language);
  ShowNoConfiguration();
  // The error comes last, in the language just applied and over the window in its no-configuration
  // state.
  if (startError) Fail(*startError);
}

void MainForm::IdUDPServer1UDPRead(const QString& sourceAddress, const QByteArray& bytes) {
  // The datagram goes into m_peerEventList, which every IPThread is given, before the signal tells
  // any other receiver.
  ReceiveDatagram(m_peerEventList, sourceAddress.toStdString(),
                  std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size())));
  emit DatagramReceived(sourceAddress, bytes);
}

void MainForm::SetInterfaceCaption(const QString& caption) {
  m_interfaceLabel->setText(caption);
  // The label spans the receive button's width less 2 pixels on each side and is as tall as its
  // text needs, centred at the top.
  m_interfaceLabel->setGeometry(2, 2, m_empfangen->width() - 4,
                                m_interfaceLabel->sizeHint().height());
  m_interfaceLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

QString MainForm::InterfaceCaption() const {
  return m_interfaceLabel->text();
}

void MainForm::SchnittstelleClick() {
  // The dialog takes the interface button's caption, so its title is in the current language;
  // Cancel keeps the old interface and writes nothing.
  m_interfaceDlg->setWindowTitle(m_schnittstelle->text());
  if (m_interfaceDlg->exec() != QDialog::Accepted) return;
  SetInterfaceCaption(m_interfaceDlg->ReadInterface());
  SaveSettings();
}

void MainForm::AttachTransferWindows(TransferStatusDlg& status, QuestionDlg& question) {
  m_statusDlg = &status;
  m_questionDlg = &question;
}

void MainForm::SendenClick() {
  if (!m_configuration) return;
  ResetTransferCounters();
  const QList<QCheckBox*>& entries = m_interfaceDlg->EntryBoxes();
  // Every checked entry is marked faulty up front and every unchecked one is cleared. Only a
  // worker's successful ShowResult clears a mark, so the entries still marked afterwards are the
  // ones ShowFaultyInterfaces reports.
  for (QCheckBox* entry : entries) SchnittstelleDlg::SetFaulty(entry, entry->isChecked());
  const bool anyChecked = std::any_of(entries.begin(), entries.end(),
                                      [](QCheckBox* entry) { return entry->isChecked(); });
  if (anyChecked) {
    const bool phonebook = m_telefonbuchUebertragen->isChecked();
    const bool texts = m_texteUebertragen->isChecked();
    try {
      // Pending grid edits are posted and the images built before any worker starts. Any UserError
      // here starts no worker and hides the status window again.
      m_editor->PostPending();
      m_statusDlg->show();
      m_statusDlg->repaint();
      if (phonebook) BuildPhonebookImage();
      if (texts) BuildTextImage();
    } catch (const UserError& error) {
      m_statusDlg->hide();
      Fail(error);
      return;
    }
    SetTransferRunning(true);
    for (QCheckBox* entry : entries) {
      if (!entry->isChecked()) continue;
      // StartWorker reads m_selectedInterface, so it is set to each entry's name before that
      // entry's worker starts.
      m_selectedInterface = entry->objectName();
      QLabel* label = m_interfaceDlg->StatusLabel(m_selectedInterface);
      // Both boxes checked gives WriteAll, and one box alone gives its own mode. With neither box
      // checked no worker would start, but UebertragenClick keeps the send button disabled in that
      // case.
      if (phonebook && texts)
        StartWorker(entry, TransferMode::WriteAll, label);
      else if (phonebook)
        StartWorker(entry, TransferMode::WritePhonebook, label);
      else if (texts)
        StartWorker(entry, TransferMode::WriteTexts, label);
    }
    // Blocks in a nested event loop until every worker has finished or the send is cancelled.
    WaitForSend();
    m_statusDlg->UpdateProgress();
    m_statusDlg->hide();
    ShowFaultyInterfaces();
  }
  // When no worker started, as when no interface was checked, the interface dialog opens so that
  // one can be chosen.
  if (m_workersStarted == 0) SchnittstelleClick();
  // After a cancel the workers may still be running; the controls come back only when all of them
  // have ended.
  EndTransferWhenWorkersEnd();
}

void MainForm::EmpfangenClick() {
  if (!m_configuration) return;
  m_transferShared.TransferCancelled = false;
  // A receive uses the single interface shown on the receive button, not the send's checked
  // entries; the loop keeps asking until one is chosen.
  m_selectedInterface = InterfaceCaption();
  while (m_selectedInterface.isEmpty()) {
    m_interfaceDlg->setWindowTitle(m_schnittstelle->text());
    // With no interface chosen the read ends, nothing changed.
    if (m_interfaceDlg->exec() != QDialog::Accepted) return;
    SetInterfaceCaption(m_interfaceDlg->ReadInterface());
    m_selectedInterface = InterfaceCaption();
    SaveSettings();
  }

  const bool phonebook = m_telefonbuchUebertragen->isChecked();
  const bool texts = m_texteUebertragen->isChecked();
  if (!phonebook && !texts) return;
  // A configuration with no phonebook records and only empty edits is received into without
  // asking.
  if (!ConfigurationIsEmpty()) {
    m_questionDlg->show();
    m_questionDlg->repaint();
    m_questionDlg->hide();
    if (m_questionDlg->exec() != QDialog::Accepted) return;
  }
  try {
    m_editor->PostPending();
  } catch (const UserError& error) {
    Fail(error);
    return;
  }

  ResetTransferCounters();
  m_statusDlg->show();
  m_statusDlg->repaint();
  if (phonebook) ClearPhonebookForRead();
  if (texts) ClearTextsForRead();
  // Example: phonebook checked and texts unchecked gives ReadPhonebook; the early return above
  // rules out the case where neither is checked.
  const TransferMode mode = phonebook && texts ? TransferMode::ReadAll
                            : phonebook        ? TransferMode::ReadPhonebook
                                               : TransferMode::ReadTexts;
  SetTransferRunning(true);
  // A single worker with no entry or label, so its ShowResult changes nothing in the interface
  // dialog. The reference stays valid until m_workers is cleared.
  RunningWorker& reader = StartWorker(nullptr, mode, nullptr);
  m_statusDlg->hide();
  // The worker may have closed the window already, while it was shown without modality.
  if (!reader.windows->Closed()) m_statusDlg->exec();
  // Only an accepted status window leads to waiting for the worker, serving its calls meanwhile,
  // and then to storing the image if the worker succeeded; otherwise nothing is stored.
  if (m_statusDlg->result() == QDialog::Accepted) {
    reader.worker->Wait([this] { ServeWorkers(); });
    if (reader.worker->Outcome().succeeded()) StoreImage(mode);
  }
  EndTransferWhenWorkersEnd();
}

void MainForm::BuildPhonebookImage() {
  // Building the image walks the table, so the record that was current is made current again
  // afterwards; a RecNo below 0 restores nothing.
  Table& phonebook = m_configuration->Phonebook();
  const int current = phonebook.RecNo();
  qm::BuildPhonebookImage(phonebook, CheckedOptions(), m_spracheinstellung->isChecked(),
                          m_transferImage);
  if (current >= 0) phonebook.MoveTo(current);
}

void MainForm::BuildTextImage() {
  TextLines lines;
  // The lines come from the edits as shown, not from the texts table, so edits not yet stored are
  // sent too.
  for (size_t k = 0; k < m_edits.size(); ++k) lines[k] = m_edits[k]->text().toStdString();
  qm::BuildTextImage(lines, m_transferImage);
}

// A read fills a cleared image; the configuration keeps its phonebook and texts until the whole
// image has arrived.
void MainForm::ClearPhonebookForRead() {
  m_transferImage.EntryCount = 0;
  m_transferImage.SearchHelp = false;
  m_transferImage.DialConfirm = false;
  m_transferImage.Scroll = false;
}

void MainForm::ClearTextsForRead() {
  for (std::string& line : m_transferImage.Lines) line.clear();
}

void MainForm::StoreImage(TransferMode mode) {
  try {
    qm::StoreReceivedImage(*m_configuration, mode, m_transferImage, m_skipValidation);
  } catch (const UserError& error) {
    Fail(error);
    return;
  }
  // The grid follows the table; the option boxes and the edits are set from what was stored.
  if (mode != TransferMode::ReadTexts) {
    const OptionsRecord options = m_configuration->ReadOptions();
    // Signals are blocked so that setting the boxes from the stored options calls OptionClick for
    // none of them.
    for (QCheckBox* box : {m_suchhilfe, m_anwahlbestaetigung, m_scrollen}) box->blockSignals(true);
    m_suchhilfe->setChecked(options.searchHelp);
    m_anwahlbestaetigung->setChecked(options.callConfirmation);
    m_scrollen->setChecked(options.scrolling);
    for (QCheckBox* box : {m_suchhilfe, m_anwahlbestaetigung, m_scrollen}) box->blockSignals(false);
  }
  if (mode != TransferMode::ReadPhonebook) {
    const TextLines lines = ReadTextRows(m_configuration->Texts());
    for (size_t k = 0; k < m_edits.size(); ++k) {
      m_edits[k]->setText(Q(lines[k]));
      // Each edit is marked unmodified, so the next focus-out does not store the received text
      // back through Edit1Exit.
      m_edits[k]->setModified(false);
    }
  }
}

bool MainForm::ConfigurationIsEmpty() const {
  return m_configuration->Phonebook().RecordCount() == 0 &&
         std::all_of(m_edits.begin(), m_edits.end(),
                     [](const QLineEdit* edit) { return edit->text().isEmpty(); });
}

// Builds the chain from worker to HostOnGuiThread to EntryHost, with the worker sharing
// m_transferImage and m_transferShared with every other worker; m_workers owns the whole chain.
MainForm::RunningWorker& MainForm::StartWorker(QCheckBox* entry, TransferMode mode, QLabel* label) {
  ++m_workersStarted;
  auto running = std::make_unique<RunningWorker>();
  running->windows = std::make_unique<EntryHost>(*m_statusDlg, entry, label);
  running->host = std::make_unique<HostOnGuiThread>(*running->windows, m_guiThread);
  const JobSettings settings{.mode = mode,
                             .interfaceName = m_selectedInterface.toStdString(),
                             .hasEntry = entry != nullptr,
                             .timing = m_options.timing};
  // An interface name starting with 'C' takes a CommThread, with the port map loaded afresh from
  // the program folder. Any other name, an empty one included, takes an IPThread with the address
  // from DeviceServerAddress.
  if (settings.interfaceName.starts_with('C')) {
    running->worker =
        std::make_unique<CommThread>(settings, SerialPortMap::Load(ProgramFolder()),
                                     m_transferImage, *running->host, m_transferShared);
  } else {
    running->worker = std::make_unique<IPThread>(
        settings, DeviceServerAddress(settings.interfaceName), m_peerEventList, m_transferImage,
        *running->host, m_transferShared);
  }
  m_workers.push_back(std::move(running));
  return *m_workers.back();
}

// The address in the hint of the interface's entry; empty for a device server the search did
// not find, whose job then fails at its first datagram.
std::string MainForm::DeviceServerAddress(const std::string& interfaceName) const {
  // The first entry with that name wins.
  for (const InterfaceEntry& entry : m_interfaceDlg->Entries())
    if (entry.name == interfaceName) return entry.hint;
  return {};
}

void MainForm::ResetTransferCounters() {
  m_transferShared.TransferCancelled = false;
  m_workersStarted = 0;
  {
    // WorkersFinished is the one counter that SendEnded reads under TransferLock, so it is reset
    // under the lock as well.
    const std::lock_guard lock(m_transferShared.TransferLock);
    m_transferShared.WorkersFinished = 0;
  }
  m_transferShared.CommandsPlanned = 0;
  m_transferShared.CommandsDone = 0;
}

bool MainForm::SendEnded() {
  // A cancel ends the wait at once, whether or not the workers have finished. Otherwise the send
  // goes on while, for example, two of three started workers have finished.
  if (m_transferShared.TransferCancelled) return true;
  const std::lock_guard lock(m_transferShared.TransferLock);
  return m_transferShared.WorkersFinished == m_workersStarted;
}

void MainForm::WaitForSend() {
  // The loop hands each worker's call to this thread as it comes, and the window stays usable.
  QEventLoop loop;
  QTimer check;
  check.setInterval(kTransferCheckInterval);
  connect(&check, &QTimer::timeout, &loop, [this, &loop] {
    if (SendEnded()) loop.quit();
  });
  check.start();
  // The check first skips the loop when the workers are already done; otherwise the timer ends the
  // loop within 25 ms of the end.
  if (!SendEnded()) loop.exec();
}

void MainForm::ServeWorkers() {
  // Delivers the queued cross-thread calls posted to this object; nothing else would deliver them
  // while Wait blocks the GUI thread.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void MainForm::SetTransferRunning(bool running) {
  for (QWidget* control :
       std::initializer_list<QWidget*>{m_neu, m_oeffnen, m_deutsch, m_englisch, m_franzoesisch,
                                       m_holland, m_bitBtn1, m_bitBtn2})
    control->setEnabled(!running);
  // The interface button is enabled only while it is visible, that is, while a configuration is
  // shown.
  m_schnittstelle->setEnabled(!running && !m_schnittstelle->isHidden());
  if (running) {
    m_senden->setEnabled(false);
    m_empfangen->setEnabled(false);
  } else {
    // When the transfer ends, send and receive follow the two transfer boxes again.
    UebertragenClick();
  }
}

void MainForm::EndTransferWhenWorkersEnd() {
  // With no workers, all_of is true, so the timer stops and the controls are re-enabled. This runs
  // at the end of both clicks and on every 25 ms tick of the timer.
  const bool allEnded = std::all_of(m_workers.begin(), m_workers.end(),
                                    [](const auto& running) { return running->worker->Ended(); });
  if (!allEnded) {
    if (!m_transferEndTimer->isActive()) m_transferEndTimer->start();
    return;
  }
  m_transferEndTimer->stop();
  // Clearing destroys each RunningWorker, worker first, and only after all of them have ended.
  m_workers.clear();
  SetTransferRunning(false);
}

void MainForm::StopTransfers() {
  m_transferShared.TransferCancelled = true;
  // Each wait serves the workers' queued calls so that no worker stays blocked on this thread. A
  // second call, as the two destructors make, finds m_workers empty.
  for (const auto& running : m_workers) running->worker->Wait([this] { ServeWorkers(); });
  m_workers.clear();
  m_transferEndTimer->stop();
}

void MainForm::ShowFaultyInterfaces() {
  // The repaint shows the marks even when no entry is faulty; the dialog is shown and blinks only
  // if one is.
  m_interfaceDlg->repaint();
  if (!m_interfaceDlg->FirstFaultyEntry()) return;
  m_interfaceDlg->show();
  m_interfaceDlg->StartBlinking();
}

void MainForm::SaveSettings() {
  // A settings file that cannot be written is not reported.
  WriteSettings(SettingsFilePath(), {m_language, m_interfaceLabel->text().toStdString()});
}

void MainForm::ApplyLanguage(Language language) {
  // Kept as the byte that SaveSettings writes.
  m_language = static_cast<uint8_t>(language);
  SetCurrentLanguage(language);
  SaveSettings();

  const MainWindowCaptions& captions = CaptionsFor(language);
  m_sprachePanel->setTitle(Q(captions.SprachePanel));
  m_konfigurationPanel->setTitle(Q(captions.KonfigurationPanel));
  m_neu->setText(Q(captions.Neu));
  m_oeffnen->setText(Q(captions.Oeffnen));
  m_hinweis->setText(Q(captions.Hinweis));
  m_schnittstelle->setText(Q(captions.Schnittstelle));
  m_empfangen->setText(Q(captions.Empfangen));
  m_senden->setText(Q(captions.Senden));
  m_telefonbuchPanel->setTitle(Q(captions.TelefonbuchPanel));
  m_telefonbuchUebertragen->setText(Q(captions.TelefonbuchUebertragen));
  m_suchhilfe->setText(Q(captions.Suchhilfe));
  m_scrollen->setText(Q(captions.scrollen));
  m_spracheinstellung->setText(Q(captions.Spracheinstellung));
  m_anwahlbestaetigung->setText(Q(captions.Anwahlbestaetigung));
  // The grid comes with the dialogs, after the language of FormCreate.
  if (m_editor) m_editor->SetColumnTitles(captions);
  m_textePanel->setTitle(Q(captions.TextePanel));
  m_texteUebertragen->setText(Q(captions.TexteUebertragen));
}

std::optional<std::string> MainForm::ChooseConfiguration(const std::string& title) {
  const MessageStrings& messages = Messages();
  // The chooser's captions are rebuilt at each call in the current language, and its configuration
  // caption is copied from the main window's panel title.
  m_chooser->SetCaptions({Q(title), Q(messages.MsgExistingConfigurations),
                          m_konfigurationPanel->title(), Q(messages.MsgOK), Q(messages.MsgCancel)});
  if (m_chooser->exec() != QDialog::Accepted) return std::nullopt;
  // An empty result from ConfigurationName counts as Cancel.
  std::string name = ConfigurationName(m_chooser->ChosenName().toStdString());
  if (name.empty()) return std::nullopt;
  return name;
}

void MainForm::NeuClick() {
  // The open configuration is closed before the chooser even opens, so a Cancel also leaves none
  // open.
  ShowNoConfiguration();
  const std::optional<std::string> name = ChooseConfiguration(Messages().MsgNewConfiguration);
  if (!name) return;
  // The hint shows the please-wait message during the slow create or open; RestoreHint puts the
  // old text back on every path that follows.
  ShowPleaseWait();
  try {
    // The configuration is created with the options currently checked, which ShowNoConfiguration
    // has just cleared, and then opened exclusively.
    Configuration::Create(ProgramFolder(), *name, CheckedOptions());
    m_configuration = std::make_unique<Configuration>(
        ProgramFolder(), *name, Configuration::Access::Exclusive, m_options.busyWait);
  } catch (const UserError& error) {
    CloseTables();
    RestoreHint();
    Fail(error);
    return;
  }
  // The name is shown only if ShowConfiguration could load the configuration; otherwise the window
  // is back in its no-configuration state.
  if (ShowConfiguration()) m_konfigurationsname->setText(Q(*name));
  RestoreHint();
}

void MainForm::OeffnenClick() {
  ShowNoConfiguration();
  const std::optional<std::string> name = ChooseConfiguration(Messages().MsgOpenConfiguration);
  if (!name) return;
  ShowPleaseWait();
  try {
    m_configuration = std::make_unique<Configuration>(
        ProgramFolder(), *name, Configuration::Access::Exclusive, m_options.busyWait);
    OpenTextsIntoEdits();
  } catch (const std::exception& error) {
    CloseTables();
    RestoreHint();
    // A configuration that another program holds is not an invalid one.
    const auto* userError = dynamic_cast<const UserError*>(&error);
    if (userError && userError->MessageKey() == &MessageStrings::MsgTableBusy)
      Fail(*userError);
    else
      Fail(UserError(Messages().MsgInvalidConfiguration));
    return;
  }
  if (ShowConfiguration()) m_konfigurationsname->setText(Q(*name));
  RestoreHint();
}

void MainForm::OpenTextsIntoEdits() {
  // EnsureTextRows runs before the read. setText leaves each edit unmodified, so opening stores
  // nothing back.
  EnsureTextRows(m_configuration->Texts());
  const TextLines lines = ReadTextRows(m_configuration->Texts());
  for (size_t k = 0; k < m_edits.size(); ++k) m_edits[k]->setText(Q(lines[k]));
}

void MainForm::CloseTables() {
  // The editor is unbound before the configuration whose table it shows is destroyed.
  if (m_editor) m_editor->Bind(nullptr);
  m_configuration.reset();
}

void MainForm::StoreText(QLineEdit* edit) {
  // Takes the row number from the name, e.g. "Edit12".mid(4) gives 12.
  const int k = edit->objectName().mid(4).toInt();
  // The edit is marked unmodified before the check, so a rejected text, once restored, is not
  // stored on the next focus-out.
  edit->setModified(false);
  const std::string text = edit->text().toStdString();
  // A text outside CP1252 brings back the stored row and throws before StoreTextRow is reached.
  if (!FitsCp1252(text)) {
    edit->setText(Q(ReadTextRows(m_configuration->Texts())[static_cast<size_t>(k - 1)]));
    throw UserError(Messages().MsgInvalidCharacter);
  }
  StoreTextRow(m_configuration->Texts(), k, text);
}

void MainForm::Edit1Exit(QLineEdit* edit) {
  if (!edit->isModified() || !m_configuration) return;
  try {
    StoreText(edit);
  } catch (const UserError& error) {
    Table& texts = m_configuration->Texts();
    // A failed store may leave the texts table out of browse state; it is cancelled back before
    // the error box appears.
    if (texts.State() != TableState::Browse) texts.Cancel();
    Fail(error);
  }
}

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the window (another application, a message box) is not leaving the edit.
  if (event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason) {
    for (QLineEdit* edit : m_edits)
      if (watched == edit) Edit1Exit(edit);
  }
  // The base filter lets the event through, so the edit still receives its focus-out.
  return QWidget::eventFilter(watched, event);
}

std::optional<std::filesystem::path> MainForm::ChooseSpreadsheet(QFileDialog* dialog) {
  // Each dialog opens in the folder of the last spreadsheet chosen in either dialog, with no file
  // name preset.
  if (!m_lastExcelFolder.isEmpty()) dialog->setDirectory(m_lastExcelFolder);
  dialog->selectFile(QString());
  const int chosen = dialog->exec();
  // The dialog is kept for the next time, hidden: the name field's completion list, a window of
  // its own, would otherwise stay on the screen until the next click.
  for (QCompleter* completer : dialog->findChildren<QCompleter*>())
    if (completer->popup()) completer->popup()->hide();
  if (chosen != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
  const QString file = dialog->selectedFiles().constFirst();
  m_lastExcelFolder = QFileInfo(file).absolutePath();
  // encodeName gives the file system's byte form of the name for std::filesystem::path.
  return std::filesystem::path(QFile::encodeName(file).toStdString());
}

void MainForm::ShowExchangeError(const ExchangeError& error) {
  // A missing reader or writer is shown as a notice without an error icon; every other exchange
  // error appears as a standard error.
  if (error.kind == ExchangeError::Kind::NoReaderOrWriter)
    ShowNotice(this, Q(error.message));
  else
    ShowStandardError(this, Q(error.message));
}

void MainForm::BitBtn1Click() {
  const std::optional<std::filesystem::path> file = ChooseSpreadsheet(m_openDialog1);
  // The file dialog opens even without a configuration, and nothing is imported in that case.
  if (!file || !m_configuration) return;
  // The grid follows the table: it shows the new entries, or the old ones still.
  const ExchangeResult<int> imported = ImportPhonebook(*file, m_configuration->Phonebook());
  if (const auto* refused = std::get_if<ExchangeError>(&imported)) ShowExchangeError(*refused);
}

void MainForm::BitBtn2Click() {
  const std::optional<std::filesystem::path> file = ChooseSpreadsheet(m_saveDialog1);
  if (!file || !m_configuration) return;
  try {
    // Pending grid edits are posted first, so the exported file contains them.
    m_editor->PostPending();
  } catch (const UserError& error) {
    Fail(error);
    return;
  }
  const ExchangeResult<int> exported = ExportPhonebook(m_configuration->Phonebook(), *file);
  if (const auto* refused = std::get_if<ExchangeError>(&exported)) ShowExchangeError(*refused);
}

OptionsRecord MainForm::CheckedOptions() const {
  // The order is that of OptionsRecord: search help, call confirmation, scrolling.
  return {m_suchhilfe->isChecked(), m_anwahlbestaetigung->isChecked(), m_scrollen->isChecked()};
}

void MainForm::SaveOptions() {
  m_configuration->WriteOptions(CheckedOptions());
}

void MainForm::OptionClick() {
  // While ShowConfiguration loads the options the buttons are still hidden: nothing to write.
  if (!m_configuration || m_schnittstelle->isHidden()) return;
  try {
    SaveOptions();
  } catch (const UserError& error) {
    Fail(error);
  }
}

void MainForm::UebertragenClick() {
  // Send and receive stay enabled while at least one of the two transfer boxes is checked.
  const bool any = m_telefonbuchUebertragen->isChecked() || m_texteUebertragen->isChecked();
  m_empfangen->setEnabled(any);
  m_senden->setEnabled(any);
}

void MainForm::ShowNoConfiguration() {
  m_skipValidation = false;
  m_konfigurationsname->clear();
  // Tables are closed before the boxes are reset, so the toggled signals reach OptionClick with no
  // configuration to write into.
  CloseTables();
  m_telefonbuchUebertragen->setChecked(true);
  m_suchhilfe->setChecked(false);
  m_scrollen->setChecked(false);
  m_anwahlbestaetigung->setChecked(false);
  m_texteUebertragen->setChecked(true);
  for (QLineEdit* edit : m_edits) edit->clear();
  for (QWidget* widget :
       std::initializer_list<QWidget*>{m_schnittstelle, m_interfaceLabel, m_empfangen, m_senden,
                                       m_telefonbuchPanel, m_textePanel})
    widget->hide();
  m_hinweis->show();
  m_schnittstelle->setEnabled(false);
  // Both the client and the window get fixed sizes, which ShowConfiguration lifts again.
  m_client->setFixedSize(kClientWidth, kClientHeightNoConfiguration);
  setFixedSize(kWidth, kNoConfigurationHeight);
}

bool MainForm::ShowConfiguration() {
  try {
    // Any failure in loading the options or binding the grid returns the window to its
    // no-configuration state and gives false.
    const OptionsRecord options = m_configuration->ReadOptions();
    m_suchhilfe->setChecked(options.searchHelp);
    m_anwahlbestaetigung->setChecked(options.callConfirmation);
    m_scrollen->setChecked(options.scrolling);
    m_editor->Bind(&m_configuration->Phonebook());
  } catch (const std::exception&) {
    ShowNoConfiguration();
    return false;
  }
  for (QWidget* widget :
       std::initializer_list<QWidget*>{m_schnittstelle, m_interfaceLabel, m_empfangen, m_senden,
                                       m_telefonbuchPanel, m_textePanel})
    widget->show();
  m_hinweis->hide();
  m_schnittstelle->setEnabled(true);

  m_client->setFixedSize(kClientWidth, kClientHeightConfiguration);
  // Undoes the fixed size of the no-configuration state before the resize.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // A screenHeight function in the options takes the place of the primary screen's height.
  const int screenHeight = m_options.screenHeight
                               ? m_options.screenHeight()
                               : QGuiApplication::primaryScreen()->size().height();
  const int height =
      screenHeight > kTallScreen ? kConfigurationHeight : screenHeight - kScreenReserve;
  // Example: a screen 768 high asks for 718, which SizeRule widens to 580 for the scroll bar; a
  // screen 1080 high gets 561 by 825.
  resize(SizeRule({kWidth, height}));
  return true;
}

void MainForm::ShowPleaseWait() {
  m_savedHint = m_hinweis->text();
  m_hinweis->setText(Q(Messages().MsgPleaseWait));
  // Repaints at once, because the create or open that follows runs without returning to the event
  // loop.
  repaint();
}

void MainForm::RestoreHint() {
  m_hinweis->setText(m_savedHint);
}

QSize MainForm::SizeRule(QSize requested) const {
  // Without a configuration the size is fixed. With one, the height is capped at
  // kConfigurationHeight, and a lower window is 580 wide.
  if (m_schnittstelle->isHidden()) return {kWidth, kNoConfigurationHeight};
  if (requested.height() >= kConfigurationHeight) return {kWidth, kConfigurationHeight};
  // Room for the vertical scroll bar of a window lower than its contents.
  return {kWidthWithScrollBar, requested.height()};
}

void MainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void MainForm::FormResize() {
  const QSize wanted = SizeRule(size());
  // A window dragged to 600 by 900 is set to 561 by 825. The resize event that follows asks for
  // the same size again, so the recursion ends there.
  if (wanted != size()) resize(wanted);
}

void MainForm::Fail(const std::exception& error) {
  ShowStandardError(this, error);
}

ProgramWindows::ProgramWindows(StartOptions options)
    : qm(options),
      datenuebertragung(qm.Transfer()),
      schnittstelleDlg(qm.InterfaceCaption(), std::move(options.interfaces)) {
  qm.AttachTransferWindows(datenuebertragung, bestaetigung);
  qm.AttachInterfaceDialog(schnittstelleDlg);
  // AttachDialogs creates the phonebook editor, which the send, receive and export handlers use.
  qm.AttachDialogs(osDialog, bestaetigungDlg);
}

ProgramWindows::~ProgramWindows() {
  // Workers are stopped while the dialogs they report to still exist; MainForm's destructor then
  // finds none left.
  qm.StopTransfers();
}

}  // namespace qm
