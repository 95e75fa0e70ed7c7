/*
 * Checks DatagramListener over loopback. Opening on port 0 and sending to Port() delivers each
 * datagram with its sender's address. A port held by another listener cannot be opened. Close can
 * be given a callback that unblocks a handler still running.
 */
#include "link/datagram_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Sends one datagram from a fresh socket to the loopback address at the given port.
void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
  ::close(fd);
}

TEST(DatagramListener, HandsEveryDatagramWithItsSender) {
  std::promise<std::pair<std::string, std::vector<uint8_t>>> received;
  DatagramListener listener;
  ASSERT_TRUE(listener.Open(0, [&](const std::string& source, const std::vector<uint8_t>& bytes) {
    received.set_value({source, bytes});
  }));
  SendTo(listener.Port(), {0x1E, 0x06});
  // Blocks until the handler has set the promise.
  const auto [source, bytes] = received.get_future().get();
  EXPECT_EQ(source, "127.0.0.1");
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x1E, 0x06}));
}

TEST(DatagramListener, ATakenPortCannotBeOpened) {
  DatagramListener first;
  ASSERT_TRUE(first.Open(0, [](const std::string&, const std::vector<uint8_t>&) {}));
  DatagramListener second;
  EXPECT_FALSE(second.Open(first.Port(), [](const std::string&, const std::vector<uint8_t>&) {}));
  EXPECT_FALSE(second.IsOpen());
}

TEST(DatagramListener, CloseServesAHandlerThatWaitsForTheClosingThread) {
  std::atomic<bool> inHandler{false};
  std::atomic<bool> served{false};
  DatagramListener listener;
  ASSERT_TRUE(listener.Open(0, [&](const std::string&, const std::vector<uint8_t>&) {
    inHandler = true;
    while (!served) std::this_thread::yield();
  }));
  SendTo(listener.Port(), {0x1E, 0x02});
  while (!inHandler) std::this_thread::yield();
  // The handler spins until served is set, and only this callback sets it, so the test can end
  // only if Close runs the callback while the handler is still inside.
  listener.Close([&] { served = true; });
  EXPECT_FALSE(listener.IsOpen());
}

}  // namespace
}  // namespace qm
