#pragma once

// One transfer between the PC and one QM, as a state machine run by a single loop on the
// worker's own thread. The worker sees the windows only through TransferHost, whose calls the
// program runs on the GUI thread while the worker waits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/transfer_image.h"
#include "link/link_channel.h"
#include "link/link_engine.h"
#include "link/link_protocol.h"
#include "link/link_timing.h"

namespace qm {

// What the windows show of a job. Every call returns only when the window has been updated.
class TransferHost {
 public:
  virtual ~TransferHost() = default;
  // The composed status line: interface name, ":  ", message, " " and the version tag.
  virtual void ShowStatus(const std::string& line) = 0;
  // End of a job started for an interface entry: succeeded (finished without error and without
  // cancel) resets the entry's colour; versionText, when not empty, goes to the entry's label
  // as "[V: 1.28]".
  virtual void ShowResult(bool succeeded, const std::string& versionText) = 0;
  // End of a job started without an entry (a read): the status window closes.
  virtual void CloseStatusWindow() = 0;
};

// Shared by all workers of one transfer.
struct TransferShared {
  std::atomic<bool> TransferCancelled{false};
  std::mutex TransferLock;  // guards WorkersFinished and the peer list of the UDP workers
  int WorkersFinished = 0;
  // Progress of all jobs together, in commands sent to the QMs. A job plans its commands when it
  // starts (a read adds two for every entry the list reveals) and counts each one done; a job
  // that ends early counts its remainder as done, so the two meet once every job has ended.
  std::atomic<int> CommandsPlanned{0};
  std::atomic<int> CommandsDone{0};
};

// The channel side of a job: the serial port or the UDP path through a device server.
class JobTransport {
 public:
  virtual ~JobTransport() = default;
  virtual Transport kind() const = 0;
  // Opens the channel; false ends the job with PortNotOpened.
  virtual bool Open() = 0;
  virtual LinkChannel& channel() = 0;
  // Releases the channel; also after a failed open. Runs before the result is shown.
  virtual void Release() = 0;
  // After the job's last worker count, under TransferLock (the UDP worker leaves the peer list).
  virtual void Finished() {}
};

struct JobSettings {
  TransferMode mode = TransferMode::WriteAll;
  std::string interfaceName;  // "COM3", "IP_NAME"
  bool hasEntry = true;       // started for an interface entry (else a read without one)
  LinkTiming timing;
};

struct JobOutcome {
  std::optional<LinkError> error;  // the first error; it ended the job
  bool cancelled = false;          // TransferCancelled stopped it
  std::string versionText;         // the QM's version, once the identification was read
  bool succeeded() const { return !error && !cancelled; }
};

// Runs the whole job, end of job included: error message and pause, release of the channel,
// result display, and the count in WorkersFinished.
JobOutcome RunTransferJob(const JobSettings& settings, TransferImage& image,
                          JobTransport& transport, TransferHost& host, TransferShared& shared);

}  // namespace qm
