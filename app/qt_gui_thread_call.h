#pragma once

#include <QObject>

#include "link/gui_thread_call.h"

namespace qm {

// Runs calls on the thread of the given object (the GUI thread for a window) through a blocking
// queued call; a call made on that thread itself runs at once instead of deadlocking.
class QtGuiThreadCall final : public GuiThreadCall {
 public:
  explicit QtGuiThreadCall(QObject* guiObject) : m_target(guiObject) {}
  void RunAndWait(const std::function<void()>& call) override;

 private:
  QObject* m_target;
};

}  // namespace qm
