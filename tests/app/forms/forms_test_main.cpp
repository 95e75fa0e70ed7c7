#include <QApplication>

#include <cstdlib>
#include "app/error_box.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // The windows are tested without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  QApplication::setApplicationName(qm::kApplicationTitle);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
