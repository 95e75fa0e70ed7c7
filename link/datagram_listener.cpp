/*
 * Receives UDP datagrams on a thread of its own and hands each to the handler with the sender's
 * address. Close sets the stop flag, shuts the socket down to wake the blocked read, waits for the
 * loop to report its end, then joins and closes.
 */
#include "link/datagram_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qm {

namespace {

// Large enough for any UDP datagram, so none is cut short.
constexpr size_t kMaxDatagram = 65536;
constexpr auto kServePause = std::chrono::milliseconds(2);

}  // namespace

DatagramListener::~DatagramListener() {
  Close();
}

bool DatagramListener::Open(uint16_t port, Handler handler) {
  // Reopening first ends any running loop and frees its port.
  Close();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  // No SO_REUSEADDR: a second program on the port must make this fail, as it does on Windows.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  m_socket = fd;
  m_port = ntohs(address.sin_port);
  m_handler = std::move(handler);
  // Reset before the thread starts, since a previous Close left both set.
  m_stopping = false;
  m_loopEnded = false;
  m_thread = std::thread([this] { ReceiveLoop(); });
  return true;
}

void DatagramListener::Close(const std::function<void()>& whileWaiting) {
  if (m_socket < 0) return;
  m_stopping = true;
  // Wakes the blocked recvfrom; Linux does this for unconnected datagram sockets too.
  ::shutdown(m_socket, SHUT_RDWR);
  {
    std::unique_lock lock(m_mutex);
    // With whileWaiting the wait gives way every 2 ms to serve the caller's hand-over; otherwise
    // it blocks until notified.
    while (!m_loopEnded) {
      if (whileWaiting) {
        lock.unlock();
        whileWaiting();
        lock.lock();
        m_ended.wait_for(lock, kServePause);
      } else {
        m_ended.wait(lock);
      }
    }
  }
  m_thread.join();
  ::close(m_socket);
  m_socket = -1;
  m_port = 0;
}

void DatagramListener::ReceiveLoop() {
  std::vector<uint8_t> buffer(kMaxDatagram);
  while (!m_stopping) {
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t received = ::recvfrom(m_socket, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&source), &length);
    // An interrupted read is retried and is not taken as the end.
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 || m_stopping) break;
    // After shutdown a read returns 0 bytes with no sender; an empty datagram has one.
    if (received == 0 && length == 0) break;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
    // The handler gets a copy of exactly the received bytes; buffer is reused for the next read.
    m_handler(text, std::vector<uint8_t>(buffer.begin(), buffer.begin() + received));
  }
  // Set under the mutex so Close cannot miss the notification between its check and its wait.
  std::lock_guard lock(m_mutex);
  m_loopEnded = true;
  m_ended.notify_all();
}

}  // namespace qm
