/*
 * Runs one job on the worker's own thread and lets another thread wait for its outcome. Run stores
 * the outcome and sets m_ended under m_mutex, then signals; Wait loops on that flag until it is
 * set.
 */
#include "link/transfer_worker.h"

#include <chrono>

namespace qm {

namespace {

constexpr auto kServePause = std::chrono::milliseconds(2);

}  // namespace

TransferWorker::TransferWorker(const JobSettings& settings, TransferImage& image,
                               TransferHost& host, TransferShared& shared,
                               std::unique_ptr<JobTransport> transport)
    : m_settings(settings),
      m_transport(std::move(transport)),
      m_thread([this, &image, &host, &shared] { Run(image, host, shared); }) {}

TransferWorker::~TransferWorker() {
  Wait();
}

void TransferWorker::Run(TransferImage& image, TransferHost& host, TransferShared& shared) {
  JobOutcome outcome = RunTransferJob(m_settings, image, *m_transport, host, shared);
  const std::lock_guard lock(m_mutex);
  m_outcome = std::move(outcome);
  m_ended = true;
  m_endedSignal.notify_all();
}

void TransferWorker::Wait(const std::function<void()>& whileWaiting) {
  {
    std::unique_lock lock(m_mutex);
    while (!m_ended) {
      if (whileWaiting) {
        // Unlocked while whileWaiting runs, so that Run can take the mutex to record the end
        // meanwhile.
        lock.unlock();
        whileWaiting();
        lock.lock();
        // The timed wait returns after at most kServePause, so whileWaiting is called again about
        // every 2 ms until the end is signalled.
        m_endedSignal.wait_for(lock, kServePause);
      } else {
        m_endedSignal.wait(lock);
      }
    }
  }
  if (m_thread.joinable()) m_thread.join();
}

bool TransferWorker::Ended() const {
  const std::lock_guard lock(m_mutex);
  return m_ended;
}

}  // namespace qm
