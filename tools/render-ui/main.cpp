// Renders the windows of QM_DISPLAY_128 to PNG files without a display, for looking at the
// layout in every language: render-ui OUTDIR.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "app/error_box.h"
#include "app/main_form.h"
#include "core/configuration.h"
#include "core/i18n/languages.h"

namespace {

struct Entry {
  const char* name;
  const char* number;
};

// A configuration with a few entries and texts, so that grid and edits show content.
void MakeSampleConfiguration(const std::filesystem::path& folder) {
  qm::Configuration::Create(folder, "LAGER", {true, false, true});
  qm::Configuration configuration(folder, "LAGER");
  for (const Entry& entry : {Entry{"MEIER HANS", "0123456789"}, Entry{"ADAM", "*1*2"},
                             Entry{"ZENTRALE", "0"}, Entry{"MÜLLER", "004930123456"}})
    qm::AppendPhonebookEntry(configuration.Phonebook(), entry.name, entry.number);
  const std::vector<std::string> texts = {"WILLKOMMEN", "BITTE WAEHLEN", "",
                                          "",           "NACHT",         "ZENTRALE 0"};
  for (size_t row = 0; row < texts.size(); ++row)
    qm::StoreTextRow(configuration.Texts(), static_cast<int>(row) + 1, texts[row]);
}

class Renderer {
 public:
  explicit Renderer(const QString& folder) : m_folder(folder) {}
  void Save(QWidget& widget, const QString& name) {
    // Layouts and scroll bars follow a resize only once its events are handled.
    QCoreApplication::processEvents();
    const QString file = m_folder.filePath(name + ".png");
    if (!widget.grab().save(file)) {
      std::fprintf(stderr, "render-ui: cannot write %s\n", qPrintable(file));
      m_failed = true;
    }
  }
  bool failed() const { return m_failed; }

 private:
  QDir m_folder;
  bool m_failed = false;
};

void Click(qm::MainForm& window, const char* button) {
  window.findChild<QAbstractButton*>(button)->click();
}

// Three pseudo-terminals mapped as COM1 to COM3, so that the interface dialog lists the same ports
// on every machine; they stay open while the program runs.
void MapComPorts(const std::filesystem::path& folder) {
  std::ofstream ports(folder / "QM_DISPLAY_128.ports");
  for (int n = 1; n <= 3; ++n) {
    const int pty = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty < 0 || grantpt(pty) != 0 || unlockpt(pty) != 0) return;
    ports << "COM" << n << "=" << ptsname(pty) << "\n";
  }
}

// Whether every picture of expected is in rendered, of the same size and with at most a few
// pixels different (a text cursor may blink): the committed pictures are still what the program
// shows.
int Check(const QString& expected, const QString& rendered) {
  int stale = 0;
  const QStringList names = QDir(expected).entryList({"*.png"}, QDir::Files);
  for (const QString& name : names) {
    const QImage want(QDir(expected).filePath(name));
    const QImage got(QDir(rendered).filePath(name));
    qsizetype differing = 0;
    if (!got.isNull() && got.size() == want.size()) {
      for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
          if (want.pixel(x, y) != got.pixel(x, y)) ++differing;
    }
    if (got.isNull() || got.size() != want.size() ||
        differing > static_cast<qsizetype>(want.width()) * want.height() / 100) {
      std::fprintf(stderr, "render-ui: %s differs from what the program shows now\n",
                   qPrintable(name));
      ++stale;
    }
  }
  if (names.isEmpty()) std::fprintf(stderr, "render-ui: no pictures in %s\n", qPrintable(expected));
  if (stale > 0 || names.isEmpty())
    std::fprintf(stderr, "render-ui: run scripts/render-docs to render them anew\n");
  return stale > 0 || names.isEmpty() ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 4 && std::string(argv[1]) == "--check") {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    return Check(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: render-ui OUTDIR\n       render-ui --check PICTURES OUTDIR\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  setenv("QM_DISPLAY_HOME", QFile::encodeName(home.path()).constData(), 1);
  QApplication application(argc, argv);
  QApplication::setApplicationName(qm::kApplicationTitle);
  if (!QDir().mkpath(QString::fromLocal8Bit(argv[1]))) return 1;
  Renderer renderer(QString::fromLocal8Bit(argv[1]));

  MakeSampleConfiguration(home.path().toStdString());
  MapComPorts(home.path().toStdString());
  qm::StartOptions options;
  options.udpPort = 0;
  options.screenHeight = [] { return 1080; };
  // Device servers would come from a search of the network, different on every machine: the
  // pictures show COM ports only.
  options.interfaces.sdkLibrary = "libVEXO_SDK-not-for-pictures.so";
  qm::ProgramWindows windows(std::move(options));
  qm::MainForm& window = windows.qm;
  window.SetInterfaceCaption("IP_QM-LAGER");
  window.show();
  renderer.Save(window, "main-no-configuration-de");
  Click(window, "Englisch");
  renderer.Save(window, "main-no-configuration-en");
  Click(window, "Deutsch");

  // The chooser is modal: it is drawn and answered from inside its own event loop.
  QTimer::singleShot(0, [&] {
    renderer.Save(windows.osDialog, "chooser");
    windows.osDialog.findChild<QLineEdit*>("Dateiname")->setText("LAGER");
    windows.osDialog.findChild<QPushButton*>("OKBtn")->click();
  });
  Click(window, "Oeffnen");

  const std::pair<const char*, const char*> languages[] = {
      {"Deutsch", "de"}, {"Englisch", "en"}, {"Franzoesisch", "fr"}, {"Holland", "nl"}};
  for (const auto& [button, code] : languages) {
    Click(window, button);
    renderer.Save(window, QString("main-configuration-%1").arg(code));
  }

  windows.bestaetigungDlg.show();
  renderer.Save(windows.bestaetigungDlg, "confirm-delete");
  windows.bestaetigungDlg.hide();

  // After a send to three QMs, one of which failed.
  Click(window, "Englisch");
  qm::SchnittstelleDlg& interfaces = windows.schnittstelleDlg;
  for (QCheckBox* entry : interfaces.EntryBoxes()) {
    entry->setChecked(true);
    const bool failed = entry->objectName() == "COM2";
    qm::SchnittstelleDlg::SetFaulty(entry, failed);
    if (QLabel* label = interfaces.StatusLabel(entry->objectName()); label && !failed) {
      label->setText("[V: 1.34]");
      label->setEnabled(true);
      label->show();
    }
  }
  interfaces.setWindowTitle(window.findChild<QAbstractButton*>("Schnittstelle")->text());
  interfaces.show();
  renderer.Save(interfaces, "interfaces");
  interfaces.hide();

  // Half way through writing 200 entries and 20 lines into three QMs.
  qm::TransferShared& transfer = window.Transfer();
  transfer.CommandsPlanned = 3 * 430;
  transfer.CommandsDone = 3 * 430 / 2;
  qm::TransferStatusDlg& status = windows.datenuebertragung;
  status.show();
  status.ShowStatus(
      QString::fromStdString("COM1:  " + qm::Messages().MsgWritingEntry + "104 ... [1.34]"));
  status.UpdateProgress();
  renderer.Save(status, "transfer-status");
  status.hide();
  transfer.CommandsPlanned = 0;
  transfer.CommandsDone = 0;

  return renderer.failed() ? 1 : 0;
}
