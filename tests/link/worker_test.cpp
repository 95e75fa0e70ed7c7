// CommThread and IPThread against the simulated QM: on a real pseudo-terminal, and behind a
// simulated device server on a loopback address, its bytes coming back through a listener that
// hands them over as the program's listener on port 4001 does.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/comm_thread.h"
#include "link/datagram_listener.h"
#include "link/ip_thread.h"
#include "link/peer_event_list.h"
#include "link/serial_channel.h"
#include "link/serial_port_map.h"
#include "tools/qm-sim/qm_sim.h"

namespace qm {
namespace {

using qmsim::QmMemory;
using qmsim::Simulator;

// The QM's waits cut down so that a resend or an error pause costs milliseconds.
LinkTiming FastTiming() {
  // Short resend, reply and error waits keep a retried exchange down to milliseconds.
  // udp.sendPauseMs of 0 removes the pause after each datagram that the channel test measures.
  LinkTiming timing;
  timing.exchangeDeadlineMs = 2000;
  timing.serial.maxLinkRequests = 80;
  timing.serial.errorPauseMs = 20;
  timing.udp.linkLimitMs = 2000;
  timing.udp.resendMs = 300;
  timing.udp.replyWaitMs = 300;
  timing.udp.sendPauseMs = 0;
  timing.udp.errorPauseMs = 20;
  return timing;
}

std::string Padded(std::string text, std::size_t size) {
  // Pads with blanks up to size but never shortens: Padded("AB", 5) gives "AB   ", while a
  // 25-character text stays as it is.
  text.resize(std::max(text.size(), size), ' ');
  return text;
}

std::string Numbered(const char* pattern, int number) {
  // snprintf cuts any result longer than 31 characters; the patterns used here give at most 15.
  char text[32];
  std::snprintf(text, sizeof text, pattern, number);
  return text;
}

TransferImage SampleImage(int entries, char tag) {
  // Entries and lines are filled from index 1, so index 0 keeps its default. The tag starts every
  // field so images from different tests differ: SampleImage(2, 'A') names entry 2 "A TEILNEHMER
  // 002", with number "0049301234002". EntryCount is a uint8_t, so entries has to stay within
  // 0..255.
  TransferImage image;
  image.EntryCount = static_cast<std::uint8_t>(entries);
  for (int k = 1; k <= entries; ++k) {
    image.Entries[k] = {.name = tag + Numbered(" TEILNEHMER %03d", k),
                        .number = Numbered("0049301234%03d", k)};
  }
  for (int line = 1; line <= kImageLines; ++line) {
    image.Lines[line] = tag + Numbered(" TEXT ZEILE %02d", line);
  }
  image.SearchHelp = image.DialConfirm = image.Scroll = true;
  return image;
}

// A QM that already holds the image, as a write would have left it.
QmMemory MemoryHolding(const TransferImage& image) {
  // Fills the simulator's memory directly, with no transfer, so that a read can be checked against
  // a known image.
  QmMemory memory;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 1; k <= image.EntryCount; ++k)
    entries.emplace_back(image.Entries[k].name, image.Entries[k].number);
  memory.setPhonebook(entries);
  for (int line = 1; line <= kImageLines; ++line) memory.setText(line, image.Lines[line]);
  memory.setByte(qmsim::kSearchHelpAddress, image.SearchHelp);
  memory.setByte(qmsim::kDialConfirmAddress, image.DialConfirm);
  memory.setByte(qmsim::kScrollAddress, image.Scroll);
  return memory;
}

std::string Why(const JobOutcome& outcome) {
  if (outcome.cancelled) return "cancelled";
  // Empty when the job was neither cancelled nor failed; an error shows as the integer value of
  // its enum.
  return outcome.error ? "LinkError " + std::to_string(static_cast<int>(*outcome.error)) : "";
}

// A read gives the fields as the QM holds them, padded with blanks.
void ExpectReadBack(const TransferImage& read, const TransferImage& written) {
  // ASSERT stops here on a count mismatch, so the loops below never index past the entries that
  // were read.
  ASSERT_EQ(read.EntryCount, written.EntryCount);
  for (int k = 1; k <= written.EntryCount; ++k) {
    // Names are compared padded to 18 characters, numbers and text lines to 20. For example, "A
    // TEILNEHMER 001" has 16 characters and reads back with two trailing blanks.
    EXPECT_EQ(read.Entries[k].name, Padded(written.Entries[k].name, 18)) << k;
    EXPECT_EQ(read.Entries[k].number, Padded(written.Entries[k].number, 20)) << k;
  }
  for (int line = 1; line <= kImageLines; ++line)
    EXPECT_EQ(read.Lines[line], Padded(written.Lines[line], 20)) << line;
  EXPECT_EQ(read.SearchHelp, written.SearchHelp);
  EXPECT_EQ(read.DialConfirm, written.DialConfirm);
  EXPECT_EQ(read.Scroll, written.Scroll);
}

class RecordingHost final : public TransferHost {
 public:
  // Called on the worker's thread with the number of the status line, 1 for the first.
  std::function<void(std::size_t)> onStatus;

  void ShowStatus(const std::string& line) override {
    std::size_t count = 0;
    {
      const std::lock_guard lock(m_mutex);
      m_lines.push_back(line);
      count = m_lines.size();
    }
    // onStatus runs after the lock is released, so a handler may call back into this host without
    // deadlocking on m_mutex.
    if (onStatus) onStatus(count);
  }
  void ShowResult(bool succeeded, const std::string& versionText) override {
    const std::lock_guard lock(m_mutex);
    m_results.emplace_back(succeeded, versionText);
  }
  void CloseStatusWindow() override {}

  std::vector<std::pair<bool, std::string>> results() const {
    const std::lock_guard lock(m_mutex);
    return m_results;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::vector<std::pair<bool, std::string>> m_results;
};

std::string RandomLoopbackAddress(int secondByte) {
  // One generator, seeded once, serves every call. The second byte keeps simulated QMs (77) and
  // stray senders (79) in separate 127.x/16 ranges.
  static std::mt19937 random(std::random_device{}());
  return "127." + std::to_string(secondByte) + "." + std::to_string(random() % 250 + 1) + "." +
         std::to_string(random() % 250 + 1);
}

// A simulated QM and how a worker reaches it.
struct Qm {
  Transport transport;
  std::unique_ptr<Simulator> simulator;
  std::string where;  // the pseudo-terminal, or the device server's address
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // StartQm later reads this listener's port through Port() and gives it to each UDP simulator
    // as the port to answer to. A datagram that ReceiveDatagram hands to no event is counted in
    // m_dropped.
    ASSERT_TRUE(m_listener.Open(
        0, [this](const std::string& source, const std::vector<std::uint8_t>& datagram) {
          if (!ReceiveDatagram(m_peers, source, datagram)) ++m_dropped;
        }));
  }

  Qm StartQm(Transport transport, const QmMemory& memory = {}) {
    Qm qm{.transport = transport, .simulator = std::make_unique<Simulator>(memory), .where = {}};
    // Replies come with no delay unless a test sets one, as the burst test does.
    qm.simulator->setReplyDelay(std::chrono::microseconds(0));
    std::string error;
    if (transport == Transport::Serial) {
      EXPECT_TRUE(qm.simulator->startPty({}, &error)) << error;
      qm.where = qm.simulator->ptyPath();
      return qm;
    }
    // Other tests may run at the same time, each with device servers on port 4002.
    for (int attempt = 0; attempt < 50 && qm.where.empty(); ++attempt) {
      // Tries up to 50 random 127.77.x.y addresses and stops at the first one where the simulator
      // starts. pcPort sends its replies to this test's listener.
      const std::string address = RandomLoopbackAddress(77);
      if (qm.simulator->startUdp({.address = address, .pcPort = m_listener.Port()}, &error))
        qm.where = address;
    }
    // ASSERT cannot be used in a function that returns a value, so a failed start is reported here
    // and where is left empty.
    EXPECT_FALSE(qm.where.empty()) << error;
    return qm;
  }

  std::unique_ptr<TransferWorker> StartWorker(const Qm& qm, TransferMode mode,
                                              TransferImage& image) {
    JobSettings settings{.mode = mode, .interfaceName = "COM7", .timing = FastTiming()};
    if (qm.transport == Transport::Serial) {
      // The serial worker finds its device by name: the map ties COM7 to the simulator's
      // pseudo-terminal.
      return std::make_unique<CommThread>(settings, SerialPortMap::Parse("COM7=" + qm.where), image,
                                          m_host, m_shared);
    }
    settings.interfaceName = "IP_QM";
    // The UDP worker gets the address directly, together with m_peers, through which the
    // listener's handler reaches its event.
    return std::make_unique<IPThread>(settings, qm.where, m_peers, image, m_host, m_shared);
  }

  JobOutcome Run(const Qm& qm, TransferMode mode, TransferImage& image) {
    // No start call comes before Wait, so the worker runs once it is constructed. It is destroyed
    // when Run returns.
    const std::unique_ptr<TransferWorker> worker = StartWorker(qm, mode, image);
    worker->Wait();
    return worker->Outcome();
  }

  int WorkersFinished() {
    const std::lock_guard lock(m_shared.TransferLock);
    return m_shared.WorkersFinished;
  }
  std::size_t PeersListed() {
    const std::lock_guard lock(m_shared.TransferLock);
    return m_peers.Count();
  }

  TransferShared m_shared;
  // Built with m_shared's lock, so m_shared must be declared before it.
  PeerEventList m_peers{m_shared.TransferLock};
  RecordingHost m_host;
  std::atomic<int> m_dropped{0};
  DatagramListener m_listener;  // last: ends before what its handler uses
};

class WorkerTransportTest : public WorkerTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(WorkerTransportTest, WriteAllThenReadAllGiveBackTheSameImage) {
  const Qm qm = StartQm(GetParam());
  TransferImage written = SampleImage(200, 'A');

  const JobOutcome write = Run(qm, TransferMode::WriteAll, written);
  ASSERT_TRUE(write.succeeded()) << Why(write);
  EXPECT_EQ(write.versionText, "1.34");
  const QmMemory memory = qm.simulator->memory();
  EXPECT_EQ(memory.phonebook().size(), 200u);
  EXPECT_EQ(memory.phonebookProblem(), "");

  TransferImage read;
  const JobOutcome readBack = Run(qm, TransferMode::ReadAll, read);
  ASSERT_TRUE(readBack.succeeded()) << Why(readBack);
  ExpectReadBack(read, written);

  // Each finished worker adds one to the shared count, and no worker leaves an event behind in
  // m_peers.
  EXPECT_EQ(WorkersFinished(), 2);
  EXPECT_EQ(PeersListed(), 0u);
  EXPECT_EQ(m_host.results(),
            (std::vector<std::pair<bool, std::string>>{{true, "1.34"}, {true, "1.34"}}));
}

TEST_P(WorkerTransportTest, EchoOfEtxAndReplyStxBackToBackAreBothTaken) {
  const TransferImage held = SampleImage(10, 'B');
  const Qm qm = StartQm(GetParam(), MemoryHolding(held));
  // The default reply delay together with the burst fault puts the ETX echo and the reply's STX
  // right behind each other, across the real transports.
  qm.simulator->setReplyDelay(std::chrono::microseconds(qmsim::kDefaultReplyDelay));
  qm.simulator->setFaults({.burstEtxEchoAndReply = true});

  TransferImage read;
  const JobOutcome outcome = Run(qm, TransferMode::ReadAll, read);
  ASSERT_TRUE(outcome.succeeded()) << Why(outcome);
  ExpectReadBack(read, held);
}

INSTANTIATE_TEST_SUITE_P(Transports, WorkerTransportTest,
                         ::testing::Values(Transport::Serial, Transport::Udp),
                         [](const ::testing::TestParamInfo<Transport>& transport) {
                           // Names the instances by worker class instead of by parameter index.
                           return transport.param == Transport::Serial ? "CommThread" : "IPThread";
                         });

using IPThreadTest = WorkerTest;

TEST_F(IPThreadTest, LostDatagramOfACommandIsSentAgain) {
  const TransferImage held = SampleImage(0, 'C');
  const Qm qm = StartQm(Transport::Udp, MemoryHolding(held));
  // The second status line comes with LinkAck: the next datagram is the first command's STX.
  m_host.onStatus = [&](std::size_t line) {
    // This runs on the worker's thread; qm outlives it because Run waits for the worker. next = 1
    // drops a single datagram.
    if (line == 2) qm.simulator->setFaults({.dropFromPc = {.next = 1}});
  };

  TransferImage read;
  const JobOutcome outcome = Run(qm, TransferMode::ReadTexts, read);
  ASSERT_TRUE(outcome.succeeded()) << Why(outcome);
  // Exactly one datagram was lost, yet the job succeeded, so the worker must have sent it again
  // within its 300 ms resend wait.
  EXPECT_EQ(qm.simulator->stats().droppedFromPc, 1u);
  EXPECT_EQ(qm.simulator->stats().commands, 21u);
  for (int line = 1; line <= kImageLines; ++line)
    EXPECT_EQ(read.Lines[line], Padded(held.Lines[line], 20));
}

TEST_F(IPThreadTest, TwoDeviceServersAtOnceEachGetOnlyTheirOwnBytes) {
  const Qm first = StartQm(Transport::Udp);
  const Qm second = StartQm(Transport::Udp);
  TransferImage forFirst = SampleImage(30, 'D');
  TransferImage forSecond = SampleImage(25, 'E');

  {
    // Both workers run at the same time and share m_peers and the listener, so each reply has to
    // be routed by its sender's address.
    const auto one = StartWorker(first, TransferMode::WriteAll, forFirst);
    const auto two = StartWorker(second, TransferMode::WriteAll, forSecond);
    one->Wait();
    two->Wait();
    ASSERT_TRUE(one->Outcome().succeeded()) << Why(one->Outcome());
    ASSERT_TRUE(two->Outcome().succeeded()) << Why(two->Outcome());
  }
  TransferImage fromFirst;
  TransferImage fromSecond;
  {
    const auto one = StartWorker(first, TransferMode::ReadAll, fromFirst);
    const auto two = StartWorker(second, TransferMode::ReadAll, fromSecond);
    one->Wait();
    two->Wait();
    ASSERT_TRUE(one->Outcome().succeeded()) << Why(one->Outcome());
    ASSERT_TRUE(two->Outcome().succeeded()) << Why(two->Outcome());
  }
  ExpectReadBack(fromFirst, forFirst);
  ExpectReadBack(fromSecond, forSecond);
  // Zero abandoned replies, frame errors and stray bytes mean neither simulator saw bytes meant
  // for the other.
  for (const Qm* qm : {&first, &second}) {
    const qmsim::Stats stats = qm->simulator->stats();
    EXPECT_EQ(stats.abandonedReplies, 0u);
    EXPECT_EQ(stats.frameErrors, 0u);
    EXPECT_EQ(stats.strayBytes, 0u);
  }
  // Two writes and two reads.
  EXPECT_EQ(WorkersFinished(), 4);
  // Every reply datagram found a registered event.
  EXPECT_EQ(m_dropped, 0);
}

// Sends frame bytes to the listener from a loopback address that no worker registered.
class StraySender {
 public:
  // Binds to a random 127.79.x.y with port 0, so the system picks the source port. The listener
  // then sees a sender address that no worker registered.
  explicit StraySender(std::uint16_t port) {
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, RandomLoopbackAddress(79).c_str(), &local.sin_addr);
    ::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    m_thread = std::thread([this, port] {
      sockaddr_in listener{};
      listener.sin_family = AF_INET;
      listener.sin_port = htons(port);
      listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const std::uint8_t bytes[] = {0x02, 0x03, 0x31, 0xCC};
      // Cycles through frame-like bytes, sending one {0x1E, byte} datagram every 500 µs until the
      // destructor sets m_stopping.
      for (std::size_t k = 0; !m_stopping; ++k) {
        const std::uint8_t datagram[] = {0x1E, bytes[k % sizeof bytes]};
        ::sendto(m_socket, datagram, sizeof datagram, 0,
                 reinterpret_cast<const sockaddr*>(&listener), sizeof listener);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~StraySender() {
    // The thread is joined before the socket is closed, so no sendto runs on a closed descriptor.
    m_stopping = true;
    m_thread.join();
    ::close(m_socket);
  }
  StraySender(const StraySender&) = delete;
  StraySender& operator=(const StraySender&) = delete;

 private:
  int m_socket = -1;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

TEST_F(IPThreadTest, DatagramsFromAnUnregisteredAddressAreDropped) {
  const TransferImage held = SampleImage(20, 'F');
  const Qm qm = StartQm(Transport::Udp, MemoryHolding(held));

  TransferImage read;
  JobOutcome outcome;
  {
    const StraySender stray(m_listener.Port());
    // Stray traffic lasts for the whole job, because the sender ends only when this scope does.
    outcome = Run(qm, TransferMode::ReadAll, read);
  }
  ASSERT_TRUE(outcome.succeeded()) << Why(outcome);
  ExpectReadBack(read, held);
  // At least one stray datagram reached the listener and was refused, yet the read still
  // succeeded.
  EXPECT_GT(m_dropped, 0);
}

TEST_F(IPThreadTest, SendTheNetworkRefusesEndsTheJobWithTransferFault) {
  for (const char* address : {"0.0.0.0", "255.255.255.255", ""}) {
    SCOPED_TRACE(address);
    const int finishedBefore = WorkersFinished();
    // No simulator is started, because the UDP path of StartWorker uses only transport and where.
    Qm unreachable{.transport = Transport::Udp, .simulator = nullptr, .where = address};
    TransferImage image = SampleImage(1, 'G');
    const JobOutcome outcome = Run(unreachable, TransferMode::WriteAll, image);
    // Each address fails at the first send. The worker still counts itself finished, leaves no
    // event in m_peers and reports a failed result.
    EXPECT_EQ(outcome.error, LinkError::TransferFault);
    EXPECT_EQ(WorkersFinished(), finishedBefore + 1);
    EXPECT_EQ(PeersListed(), 0u);
    EXPECT_FALSE(m_host.results().back().first);
  }
}

using CommThreadTest = WorkerTest;

TEST_F(CommThreadTest, PortThatCannotBeOpenedEndsWithPortNotOpened) {
  const Qm qm = StartQm(Transport::Serial);
  SerialChannel otherProgram;
  // Opening the pseudo-terminal first is what makes the worker's own open fail in the first case.
  ASSERT_EQ(otherProgram.Open(qm.where), SerialOpenError::None);

  const struct {
    const char* what;
    std::string interfaceName;
    std::string ports;
  } cases[] = {
      {"held by another program", "COM7", "COM7=" + qm.where},
      {"no such node", "COM7", "COM7=/dev/qm-no-such-port"},
      {"not a COM port name", "COM0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int finishedBefore = WorkersFinished();
    TransferImage image = SampleImage(1, 'H');
    CommThread worker(
        {.mode = TransferMode::WriteAll, .interfaceName = c.interfaceName, .timing = FastTiming()},
        SerialPortMap::Parse(c.ports), image, m_host, m_shared);
    worker.Wait();
    // All three causes end with the same error, and the finished count still rises by one each
    // time.
    EXPECT_EQ(worker.Outcome().error, LinkError::PortNotOpened);
    EXPECT_EQ(WorkersFinished(), finishedBefore + 1);
  }
  // No case sent a single byte to the simulator.
  EXPECT_EQ(qm.simulator->stats().received, 0u);
}

}  // namespace
}  // namespace qm
