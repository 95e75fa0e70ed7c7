// Renders the windows of QM_DISPLAY_128 to PNG files without a display, for looking at the
// layout in every language: render-ui OUTDIR.

#include <QAbstractButton>
#include <QApplication>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "app/error_box.h"

#include "app/main_form.h"
#include "core/configuration.h"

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

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render-ui OUTDIR\n");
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
  qm::StartOptions options;
  options.udpPort = 0;
  options.screenHeight = [] { return 1080; };
  qm::ProgramWindows windows(std::move(options));
  qm::MainForm& window = windows.qm;
  window.SetInterfaceCaption("IP_QM-LAGER");
  window.show();
  renderer.Save(window, "main-no-configuration");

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

  return renderer.failed() ? 1 : 0;
}
