#pragma once

// "Run this on the GUI thread and wait": the one way a worker reaches the windows. The program
// runs the call through Qt's blocking queued call; tests and the command-line tool, which have
// no GUI thread, run it in place.

#include <functional>
#include <string>

#include "link/transfer_job.h"

namespace qm {

class GuiThreadCall {
 public:
  virtual ~GuiThreadCall() = default;
  // Returns when the call has run.
  virtual void RunAndWait(const std::function<void()>& call) = 0;
};

class InPlaceCall final : public GuiThreadCall {
 public:
  void RunAndWait(const std::function<void()>& call) override { call(); }
};

// A TransferHost whose every call runs on the GUI thread while the worker waits.
class HostOnGuiThread final : public TransferHost {
 public:
  HostOnGuiThread(TransferHost& windows, GuiThreadCall& gui) : m_windows(windows), m_gui(gui) {}

  void ShowStatus(const std::string& line) override {
    m_gui.RunAndWait([&] { m_windows.ShowStatus(line); });
  }
  void ShowResult(bool succeeded, const std::string& versionText) override {
    m_gui.RunAndWait([&] { m_windows.ShowResult(succeeded, versionText); });
  }
  void CloseStatusWindow() override {
    m_gui.RunAndWait([&] { m_windows.CloseStatusWindow(); });
  }

 private:
  TransferHost& m_windows;
  GuiThreadCall& m_gui;
};

}  // namespace qm
