// A worker reaches the windows only through calls run on the GUI thread while it waits.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/qt_gui_thread_call.h"

namespace qm {
namespace {

class RecordingWindows : public TransferHost {
 public:
  void ShowStatus(const std::string& line) override { Record("status " + line); }
  void ShowResult(bool succeeded, const std::string& versionText) override {
    Record(std::string(succeeded ? "ok " : "failed ") + versionText);
  }
  void CloseStatusWindow() override { Record("close"); }

  std::vector<std::string> calls;
  std::vector<QThread*> threads;

 private:
  void Record(const std::string& call) {
    calls.push_back(call);
    threads.push_back(QThread::currentThread());
  }
};

// Serves queued calls on this (the GUI) thread until the worker is done.
void ServeUntil(const std::atomic<bool>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < limit)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(GuiThreadCall, WorkerCallsRunOnTheGuiThreadAndReturnAfterwards) {
  QObject window;
  QtGuiThreadCall gui(&window);
  RecordingWindows windows;
  HostOnGuiThread host(windows, gui);
  std::atomic<bool> done{false};
  std::vector<size_t> seenAfterEachCall;

  std::thread worker([&] {
    host.ShowStatus("COM3:  Lese Parameter ... ");
    seenAfterEachCall.push_back(windows.calls.size());
    host.ShowResult(true, "1.28");
    seenAfterEachCall.push_back(windows.calls.size());
    host.CloseStatusWindow();
    seenAfterEachCall.push_back(windows.calls.size());
    done = true;
  });
  ServeUntil(done);
  worker.join();

  EXPECT_EQ(windows.calls,
            (std::vector<std::string>{"status COM3:  Lese Parameter ... ", "ok 1.28", "close"}));
  EXPECT_EQ(seenAfterEachCall, (std::vector<size_t>{1, 2, 3})) << "each call waits for the window";
  for (QThread* thread : windows.threads) EXPECT_EQ(thread, window.thread());
}

TEST(GuiThreadCall, ACallFromTheGuiThreadItselfRunsAtOnce) {
  QObject window;
  QtGuiThreadCall gui(&window);
  bool ran = false;
  gui.RunAndWait([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qm
