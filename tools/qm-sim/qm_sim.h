// In-process QM: its memory and line (qm_memory.h, qm_line.h) behind a pseudo-terminal or behind
// a simulated serial device server on UDP, with switchable faults. Tests start it, run a transfer
// against it and then look at its memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/qm-sim/qm_line.h"
#include "tools/qm-sim/qm_memory.h"

namespace qmsim {

inline constexpr uint16_t kDeviceServerPort = 4002;
inline constexpr uint16_t kPcPort = 4001;
// First byte of every datagram the device server exchanges with the PC; the second is the byte.
inline constexpr uint8_t kDatagramPrefix = 0x1E;
// Time the QM works on a command between the echo of its ETX and the reply's STX.
inline constexpr std::chrono::microseconds kDefaultReplyDelay{2000};

struct PtyOptions {
  // Each byte takes 10 bits at 4800 baud on its way, in both directions.
  bool baudEmulation = false;
  // Bytes that arrive while the PC's side of the terminal is not set to 4800 baud 8N1 are lost,
  // as the QM would only see noise.
  bool checkLineSettings = true;
};

struct UdpOptions {
  std::string address;                // IPv4 address of the device server
  uint16_t port = kDeviceServerPort;  // 0: any free port, see udpPort()
  // The QM's bytes go to this port at the address of the last datagram from the PC.
  uint16_t pcPort = kPcPort;
};

class Simulator {
 public:
  // Gets a line per link start answered, per command and per fault that struck, on the
  // simulator's thread while it holds its lock: the sink must not call back into the simulator.
  using EventSink = std::function<void(const std::string& line)>;

  explicit Simulator(const QmMemory& memory = QmMemory());
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // One of the two, once. The pseudo-terminal's slave path is then in ptyPath(); the PC opens it.
  bool startPty(const PtyOptions& options, std::string* error);
  bool startUdp(const UdpOptions& options, std::string* error);
  void stop();

  std::string ptyPath() const;
  uint16_t udpPort() const;
  // "pty /dev/pts/N" or "udp A.B.C.D:4002, sending to port 4001 of the PC".
  std::string listening() const;

  void setEventSink(EventSink sink);
  // The counters of the fault switches start again.
  void setFaults(const Faults& faults);
  void setReplyDelay(std::chrono::microseconds delay);

  QmMemory memory() const;
  void setMemory(const QmMemory& memory);
  Stats stats() const;
  // Payloads of the command frames the QM has taken, unescaped, in order.
  std::vector<Bytes> commands() const;
  void clearLog();

 private:
  friend class Farm;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Many QMs served by one thread, so that dozens of them stay light on a small machine. Each
// behaves as a Simulator started alone would.
class Farm {
 public:
  Farm();
  ~Farm();
  Farm(const Farm&) = delete;
  Farm& operator=(const Farm&) = delete;

  // Before start(): adds a QM with the given memory; its index is qmCount() - 1.
  bool addPty(const PtyOptions& options, std::string* error, const QmMemory& memory = QmMemory());
  bool addUdp(const UdpOptions& options, std::string* error, const QmMemory& memory = QmMemory());
  bool start(std::string* error);
  void stop();

  size_t qmCount() const { return qms_.size(); }
  // Its reply delay and faults may be set, its memory and counters read; it is not started alone.
  Simulator& qm(size_t index) { return *qms_.at(index); }

 private:
  void run();

  std::vector<std::unique_ptr<Simulator>> qms_;
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qmsim
