/*
 * Runs a call on the target object's thread and returns only once the call has finished.
 */
#include "app/qt_gui_thread_call.h"

#include <QMetaObject>
#include <QThread>

namespace qm {

void QtGuiThreadCall::RunAndWait(const std::function<void()>& call) {
  if (QThread::currentThread() == m_target->thread()) {
    call();
    return;
  }
  // Capturing call by reference holds because the blocking connection keeps this frame waiting
  // until the call returns.
  QMetaObject::invokeMethod(
      m_target, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

}  // namespace qm
