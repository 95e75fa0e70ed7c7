#pragma once

// A transfer job on a thread of its own, started at construction: the common part of CommThread
// and IPThread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/transfer_image.h"
#include "link/transfer_job.h"

namespace qm {

class TransferWorker {
 public:
  TransferWorker(const TransferWorker&) = delete;
  TransferWorker& operator=(const TransferWorker&) = delete;
  // Waits for the job's end without serving anything: see Wait.
  virtual ~TransferWorker();

  // Returns once the job has ended. The job shows its status through calls that wait for the
  // GUI thread; a GUI thread that waits here passes whileWaiting, which is called again and
  // again until the end and serves those calls.
  void Wait(const std::function<void()>& whileWaiting = {});
  bool Ended() const;
  // Valid once Ended().
  const JobOutcome& Outcome() const { return m_outcome; }

 protected:
  // The image, the host and the shared values must outlive the worker.
  TransferWorker(const JobSettings& settings, TransferImage& image, TransferHost& host,
                 TransferShared& shared, std::unique_ptr<JobTransport> transport);

 private:
  void Run(TransferImage& image, TransferHost& host, TransferShared& shared);

  const JobSettings m_settings;
  const std::unique_ptr<JobTransport> m_transport;
  JobOutcome m_outcome;
  mutable std::mutex m_mutex;
  std::condition_variable m_endedSignal;
  bool m_ended = false;
  std::thread m_thread;  // last: starts once everything above is there
};

}  // namespace qm
