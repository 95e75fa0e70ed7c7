/*
 * Tests the DS device simulator over real loopback sockets. A datagram client sends identify,
 * search and locate requests to port 4800, and a stream client drives a session on port 4900:
 * challenge, authenticate, restart and a 0x40 command. Each test starts a `dssim::Simulator` with
 * two devices, then checks the replies byte for byte. It also checks the simulator's log, counters
 * and recorded values, where device index 0 is A and 1 is B. The per-device faults and the parsing
 * of textual device descriptions are covered too.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tools/ds-sim/simulator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 12 bytes each: `device()` takes 4 as the device class, 2 as the model id and the last 6 as the
// MAC. A and B differ only in the final MAC byte.
const Bytes kIdentityA = {1, 2, 3, 4, 5, 6, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kIdentityB = {1, 2, 3, 4, 5, 6, 0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Frame layout: an 8-byte header with command 2 and length 22 in its fourth byte, the 12 identity
// bytes, then the 16-bit value low byte first. So 0x0102 ends the frame with 0x02, 0x01, giving 8
// + 12 + 2 = 22 bytes, matching the length field.
Bytes locateRequest(const Bytes& identity, uint16_t value) {
  return concat({{2, 0, 0, 22, 0, 0, 0, 0},
                 identity,
                 {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}});
}

// Precondition: `identity` holds exactly 12 bytes, since the last copy runs to its end into a
// 6-byte MAC. The password "secret" is the one SessionCommands hashes to authenticate.
dssim::DeviceConfig device(const std::string& address, const Bytes& identity) {
  dssim::DeviceConfig config;
  config.address = address;
  std::copy(identity.begin(), identity.begin() + 4, config.deviceClass.begin());
  std::copy(identity.begin() + 4, identity.begin() + 6, config.modelId.begin());
  std::copy(identity.begin() + 6, identity.end(), config.mac.begin());
  config.password = "secret";
  return config;
}

sockaddr_in endpoint(const std::string& address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  return addr;
}

class Socket {
 public:
  // SO_RCVTIMEO makes a missing reply end a receive call with an error instead of blocking. For
  // example, 500 ms becomes tv = {0, 500000}.
  Socket(int type, int timeoutMs) : fd_(socket(AF_INET, type, 0)) {
    timeval tv{timeoutMs / 1000, timeoutMs % 1000 * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connectTo(const std::string& address, uint16_t port) {
    sockaddr_in addr = endpoint(address, port);
    return connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Every datagram goes to port 4800, where the simulator takes datagram requests in these tests.
  void sendTo(const std::string& address, const Bytes& bytes) {
    sockaddr_in addr = endpoint(address, 4800);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // MSG_NOSIGNAL makes a write to a connection the peer has closed fail instead of raising
  // SIGPIPE.
  void write(const Bytes& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // One datagram, with the address it came from.
  std::optional<std::pair<std::string, Bytes>> receiveFrom() {
    Bytes buffer(1024);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t n =
        recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    // A timeout or error yields nullopt, which the tests use as proof that nothing was sent.
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return std::pair(std::string(inet_ntoa(from.sin_addr)), buffer);
  }
  // Exactly `size` bytes of the stream, or what came before the timeout.
  Bytes read(size_t size) {
    Bytes buffer(size);
    size_t have = 0;
    while (have < size) {
      // A stream receive may return fewer bytes than asked, so this loops. End of stream (0) or
      // the receive timeout (-1) stops it, returning only what arrived.
      ssize_t n = recv(fd_, buffer.data() + have, size - have, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    buffer.resize(have);
    return buffer;
  }

 private:
  int fd_;
};

Bytes md5(const Bytes& data) {
  Bytes digest(16);
  unsigned int size = 0;
  // The length reported through `size` is not used; MD5 always gives 16 bytes.
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

class SimulatorTest : public ::testing::Test {
 protected:
  // A subnet of its own per test lets ctest run them in parallel.
  void start(uint8_t subnet) {
    a_ = "127.0." + std::to_string(subnet) + ".1";
    b_ = "127.0." + std::to_string(subnet) + ".2";
    ipA_ = {127, 0, subnet, 1};
    ipB_ = {127, 0, subnet, 2};
    sim_.emplace(std::vector{device(a_, kIdentityA), device(b_, kIdentityB)});
    std::string error;
    // An ASSERT in a void helper only leaves the helper, so callers wrap `start()` in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(sim_->start(&error)) << error;
  }

  std::string a_, b_;
  Bytes ipA_, ipB_;
  std::optional<dssim::Simulator> sim_;
};

TEST(ParseDeviceSpec, AcceptsFullDescriptionAndRejectsBadFields) {
  dssim::DeviceConfig d;
  std::string error;
  // Every key appears once. "password=a=b" yielding "a=b" shows a value runs past a second '='.
  // "session-status=251" yielding 0xFB shows numbers may be decimal or 0x-prefixed hex.
  ASSERT_TRUE(dssim::parseDeviceDescription(
      "ip=127.0.0.2,mac=00:11:22:33:44:55,class=01020304,model=0506,name=DS-1,password=a=b,"
      "bind=0.0.0.0,silent,status=0xFE,seq=7,session-status=251,split,delay=200,auth-fail=0xFB",
      &d, &error))
      << error;
  EXPECT_EQ(d.address, "127.0.0.2");
  EXPECT_EQ(d.bindAddress, "0.0.0.0");
  EXPECT_EQ(d.mac, (std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(d.deviceClass, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(d.modelId, (std::array<uint8_t, 2>{5, 6}));
  EXPECT_EQ(d.name, "DS-1");
  EXPECT_EQ(d.password, "a=b");
  EXPECT_TRUE(d.faults.silent);
  EXPECT_EQ(d.faults.datagramStatus, 0xFE);
  EXPECT_EQ(d.faults.datagramSequence, 7u);
  EXPECT_EQ(d.faults.sessionStatus, 0xFB);
  EXPECT_TRUE(d.faults.splitSessionReply);
  EXPECT_EQ(d.faults.delayMs, 200);
  EXPECT_EQ(d.faults.authFailStatus, 0xFB);

  // In turn: empty input, no ip, an octet above 255, a trailing comma, a short MAC, a wrong MAC
  // separator, a 3-byte class, a non-hex model, a status above 255, a negative sequence, a value
  // on a flag, an unknown key and a key without its value.
  for (const char* bad :
       {"", "mac=00:11:22:33:44:55", "ip=127.0.0.300", "ip=1.2.3.4,",
        "ip=1.2.3.4,mac=00:11:22:33:44", "ip=1.2.3.4,mac=00-11-22-33-44-55",
        "ip=1.2.3.4,class=010203", "ip=1.2.3.4,model=05g6", "ip=1.2.3.4,status=0x100",
        "ip=1.2.3.4,seq=-1", "ip=1.2.3.4,silent=1", "ip=1.2.3.4,colour=red", "ip=1.2.3.4,delay"}) {
    EXPECT_FALSE(dssim::parseDeviceDescription(bad, &d, &error)) << bad;
  }
}

TEST_F(SimulatorTest, DatagramRequests) {
  ASSERT_NO_FATAL_FAILURE(start(83));
  Socket client(SOCK_DGRAM, 500);
  // Identify reply length 24 = 8 header + 12 identity + 4 address bytes; locate reply length 20 =
  // 8 + 12.
  const Bytes identifyReplyA = concat({{0x81, 0, 0, 24, 0, 0, 0, 0}, kIdentityA, ipA_});
  const Bytes locateReplyA = concat({{0x82, 0, 0, 20, 0, 0, 0, 0}, kIdentityA});
  const uint16_t kProbe = 0xBEEF;
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;  // empty: no answer
  };
  // A search lists identities the host already knows after the header; the device answers only if
  // its own is absent. A list that is not whole 12-byte identities, or a length field that differs
  // from the datagram size, gets no answer.
  const Case cases[] = {
      {"identify", {1, 0, 0, 8, 0, 0, 0, 0}, identifyReplyA},
      {"search, others known", concat({{1, 0, 0, 20, 0, 0, 0, 0}, kIdentityB}), identifyReplyA},
      {"search, already known", concat({{1, 0, 0, 32, 0, 0, 0, 0}, kIdentityB, kIdentityA}), {}},
      {"search, ragged list", concat({{1, 0, 0, 15, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7}}), {}},
      {"length field disagrees", {1, 0, 0, 9, 0, 0, 0, 0}, {}},
      {"shorter than a header", {1, 0, 0}, {}},
      {"locate", locateRequest(kIdentityA, 0x0102), locateReplyA},
      {"locate for another device", locateRequest(kIdentityB, 0x0304), {}},
      {"locate without identity", {2, 0, 0, 10, 0, 0, 0, 0, 1, 2}, {}},
      {"unknown command", concat({{0x33, 0, 0, 20, 0, 0, 0, 0}, kIdentityA}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client.sendTo(a_, c.request);
    // A locate probe after an unanswered request shows no reply came before it.
    if (c.reply.empty()) client.sendTo(a_, locateRequest(kIdentityA, kProbe));
    auto reply = client.receiveFrom();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, a_);
    // Replies come in request order, so when no answer is expected, the first datagram back must
    // be the probe's locate reply.
    EXPECT_EQ(reply->second, c.reply.empty() ? locateReplyA : c.reply);
  }
  // Only locates addressed to A's identity are recorded. The 7 unanswered cases each add a probe,
  // and the accepted 0x0102 locate falls fifth in that order. The locate for B, though sent to A's
  // address, is recorded for neither device.
  EXPECT_EQ(sim_->locateValues(0), (std::vector<uint16_t>{kProbe, kProbe, kProbe, kProbe, 0x0102,
                                                          kProbe, kProbe, kProbe}));
  EXPECT_TRUE(sim_->locateValues(1).empty());
  // 10 requests plus 7 probes: every datagram is counted, including malformed ones.
  EXPECT_EQ(sim_->count(0, dssim::Channel::Datagram), std::size(cases) + 7);
  EXPECT_EQ(sim_->count(1, dssim::Channel::Datagram), 0u);
  // Entry 8 is the 3-byte datagram: identify, search, search, probe, ragged, probe, length, probe
  // come before it. So the log keeps even a datagram too short for a header.
  EXPECT_EQ(sim_->log().at(8).bytes, (Bytes{1, 0, 0}));
}

// Devices that listen on every address share one socket, which the host's broadcast reaches; each
// answers from its own address, and a request to one device's address reaches that one only.
TEST(SharedBroadcastSocket, EveryDeviceAnswersABroadcastAndOnlyTheAskedOneADirectRequest) {
  const std::string a = "127.0.86.1", b = "127.0.86.2";
  std::vector<dssim::DeviceConfig> configs = {device(a, kIdentityA), device(b, kIdentityB)};
  for (dssim::DeviceConfig& config : configs) config.bindAddress = "0.0.0.0";
  dssim::Simulator sim(configs);
  std::string error;
  ASSERT_TRUE(sim.start(&error)) << error;
  const Bytes identify = {1, 0, 0, 8, 0, 0, 0, 0};
  const Bytes replyA = concat({{0x81, 0, 0, 24, 0, 0, 0, 0}, kIdentityA, {127, 0, 86, 1}});
  const Bytes replyB = concat({{0x81, 0, 0, 24, 0, 0, 0, 0}, kIdentityB, {127, 0, 86, 2}});

  Socket client(SOCK_DGRAM, 300);
  client.sendTo("127.0.0.1", identify);
  std::vector<std::pair<std::string, Bytes>> replies;
  while (auto reply = client.receiveFrom()) replies.push_back(*reply);
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(replies, (std::vector<std::pair<std::string, Bytes>>{{a, replyA}, {b, replyB}}));

  client.sendTo(b, identify);
  auto reply = client.receiveFrom();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, std::pair(b, replyB));
  // A second read timing out shows B alone answered the direct request.
  EXPECT_FALSE(client.receiveFrom());

  Socket session(SOCK_STREAM, 500);
  ASSERT_TRUE(session.connectTo(b, 4900));
  session.write({0, 1, 0, 0});
  EXPECT_EQ(session.read(8).size(), 8u);
  EXPECT_EQ(sim.count(1, dssim::Channel::Session), 1u);
  EXPECT_EQ(sim.count(0, dssim::Channel::Session), 0u);
}

TEST_F(SimulatorTest, SessionCommands) {
  ASSERT_NO_FATAL_FAILURE(start(84));
  Socket client(SOCK_STREAM, 500);
  ASSERT_TRUE(client.connectTo(a_, 4900));
  // A challenge is command 0. Its reply has a 4-byte header, 0,1,0,4, followed by the 4 salt bytes
  // the digest must cover. In every frame here, the fourth header byte equals the number of bytes
  // after the header.
  auto challenge = [&] {
    client.write({0, 1, 0, 0});
    Bytes reply = client.read(8);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{0, 1, 0, 4}));
    return Bytes(reply.begin() + 4, reply.end());
  };
  const Bytes restart = {2, 1, 0, 2, 2, 0};

  // Before authentication, both restart and 0x40 are refused with 0xFC in the second byte.
  client.write(restart);
  EXPECT_EQ(client.read(4), (Bytes{2, 0xFC, 0, 0}));
  client.write({0x40, 1, 0, 0});
  EXPECT_EQ(client.read(4), (Bytes{0x40, 0xFC, 0, 0}));

  Bytes salt = challenge();
  // The digest is MD5 of password followed by salt; with the wrong password the device answers
  // status 0xFE.
  client.write(concat({{1, 1, 0, 16}, md5(concat({{'w', 'r', 'o', 'n', 'g'}, salt}))}));
  EXPECT_EQ(client.read(4), (Bytes{1, 0xFE, 0, 0}));

  salt = challenge();
  Bytes authenticate = concat({{1, 1, 0, 16}, md5(concat({{'s', 'e', 'c', 'r', 'e', 't'}, salt}))});
  // Pieces of a frame are reassembled before it is handled.
  client.write(Bytes(authenticate.begin(), authenticate.begin() + 3));
  client.write(Bytes(authenticate.begin() + 3, authenticate.end()));
  EXPECT_EQ(client.read(4), (Bytes{1, 1, 0, 0}));

  // Two frames in one write are both handled, replies in order. Once authenticated, restart
  // succeeds, 0x40 answers 0xFB and restart mode 2, the restart payload's first byte, is recorded.
  client.write(concat({restart, {0x40, 1, 0, 0}}));
  EXPECT_EQ(client.read(8), (Bytes{2, 1, 0, 0, 0x40, 0xFB, 0, 0}));
  EXPECT_EQ(sim_->restartModes(0), (std::vector<int>{2}));
  // 8 frames: restart, 0x40, challenge, bad authenticate, challenge, authenticate, restart, 0x40.
  // The authenticate sent in two pieces counts once.
  EXPECT_EQ(sim_->count(0, dssim::Channel::Session), 8u);
}

TEST_F(SimulatorTest, FaultsApplyPerDevice) {
  ASSERT_NO_FATAL_FAILURE(start(85));
  dssim::Faults faults;
  faults.datagramStatus = 0xFE;
  faults.datagramSequence = 7;
  faults.delayMs = 150;
  faults.sessionStatus = 0xFB;
  faults.splitSessionReply = true;
  // Only device 0 (A) gets these faults; B keeps answering normally.
  sim_->setFaults(0, faults);

  // A delayed device must not hold up another one.
  Socket client(SOCK_DGRAM, 500);
  // The last header byte, 9, comes back as B's sequence byte. A's faults replace its status with
  // 0xFE and its sequence with 7. A's 150 ms delay puts B's reply first, still well inside the 500
  // ms timeout.
  client.sendTo(a_, {1, 0, 0, 8, 0, 0, 0, 9});
  client.sendTo(b_, {1, 0, 0, 8, 0, 0, 0, 9});
  auto first = client.receiveFrom();
  auto second = client.receiveFrom();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->second, concat({{0x81, 0, 0, 24, 0, 0, 0, 9}, kIdentityB, ipB_}));
  EXPECT_EQ(second->second, concat({{0x81, 0xFE, 0, 24, 0, 0, 0, 7}, kIdentityA, ipA_}));

  faults.delayMs = 0;
  // The delay is cleared so the session check is not slowed. Status 0xFB appears in the session
  // reply's second byte; the split reply still arrives as 8 bytes because `read()` loops until it
  // has them.
  sim_->setFaults(0, faults);
  Socket session(SOCK_STREAM, 500);
  ASSERT_TRUE(session.connectTo(a_, 4900));
  session.write({0, 1, 0, 0});
  Bytes reply = session.read(8);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{0, 0xFB, 0, 4}));

  faults.silent = true;
  sim_->setFaults(0, faults);
  client.sendTo(a_, {1, 0, 0, 8, 0, 0, 0, 0});
  client.sendTo(b_, {1, 0, 0, 8, 0, 0, 0, 0});
  auto answer = client.receiveFrom();
  ASSERT_TRUE(answer);
  // Replies leave in request order, so a silent device's answer would have come first.
  EXPECT_EQ(answer->first, b_);
  // The two identifies sent to A are counted even though the silent one was never answered.
  EXPECT_EQ(sim_->count(0, dssim::Channel::Datagram), 2u);
}

}  // namespace
