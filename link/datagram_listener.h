#pragma once

// The UDP listener on port 4001: device servers send the QM's bytes there. A plain socket read
// on a thread of its own; every datagram goes to one handler, called on that thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm {

class DatagramListener {
 public:
  // sourceAddress is the sender's IPv4 address in dotted decimal.
  using Handler =
      std::function<void(const std::string& sourceAddress, const std::vector<uint8_t>& bytes)>;

  DatagramListener() = default;
  ~DatagramListener();
  DatagramListener(const DatagramListener&) = delete;
  DatagramListener& operator=(const DatagramListener&) = delete;

  // Binds 0.0.0.0:port (0 lets the system choose) and starts receiving; false when the socket
  // cannot be made or the port is taken.
  bool Open(uint16_t port, Handler handler);
  bool IsOpen() const { return m_socket >= 0; }
  uint16_t Port() const { return m_port; }

  // Ends the receive thread. The handler may be waiting for the thread that calls Close (a
  // blocking hand-over to the GUI thread): whileWaiting is called until the receive thread has
  // ended, so that such a hand-over can be served instead of deadlocking.
  void Close(const std::function<void()>& whileWaiting = {});

 private:
  void ReceiveLoop();

  int m_socket = -1;
  uint16_t m_port = 0;
  Handler m_handler;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_loopEnded = false;
};

}  // namespace qm
