#include <QApplication>

#include "app/error_box.h"

#include "app/main_form.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Caption of every message box and of the task bar entry.
  QApplication::setApplicationName(qm::kApplicationTitle);
  qm::ProgramWindows windows;
  windows.qm.show();
  return QApplication::exec();
}
