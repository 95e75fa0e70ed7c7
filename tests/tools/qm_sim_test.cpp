/*
 * Tests the QM simulator in two layers. `QmMemory` is run directly: its commands, L to read, S to
 * write and **** to erase; the linked phonebook; text lines; the reorganisation flag; and the JSON
 * dump and load. Then `Simulator` is run through a pty or UDP front end, with the PC's half of the
 * line protocol written out here. That half covers link request and ack, STX/ETX frames, an echo
 * for every byte and escaping of control bytes. Faults set on the simulator drop bytes, spoil
 * replies, hang the echo or delay replies. Its stats and command record then show what it saw, and
 * a `Farm` runs several QMs side by side.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/qm-sim/qm_sim.h"

namespace {

using namespace std::chrono_literals;
using qmsim::Bytes;
using qmsim::QmMemory;

// `kWait` bounds every wait for a byte that should come. `kSilence` is how long a test listens to
// confirm none comes, and it is only used after `eventually()` shows the simulator took the input.
constexpr auto kWait = 150ms;
constexpr auto kSilence = 40ms;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Pads with blanks or cuts to `size`: names are stored in 18 bytes, numbers and text lines in 20.
std::string blanks(std::string_view text, size_t size) {
  std::string out(text);
  out.resize(size, ' ');
  return out;
}

QmMemory withPhonebook(const std::vector<std::pair<std::string, std::string>>& entries) {
  QmMemory memory;
  memory.setPhonebook(entries);
  return memory;
}

// ---- The memory and its command set, without a line.

TEST(QmMemoryTest, AnswersEachCommand) {
  // A read replies with the success mark '1' and the bytes read. So "L0000019", 19 bytes from
  // address 0, gives these 20 bytes, and "L0000004" gives '1' followed by "1.34".
  const Bytes identification = {'1', '1', '.',  '3',  '4', 0, 0,    0,    0xFF, 0,
                                0,   0,   0x00, 0x01, 0,   0, 0x00, 0x29, 0,    0};
  struct Case {
    const char* what;
    Bytes command;
    // The address is 5 decimal digits and the count 2. Because "L1638301" succeeds and "L1638302"
    // fails, the last address is 16383. "S16383AB" fails likewise, writing 2 bytes there. Any
    // failure answers a lone "0".
    Bytes reply;
  } cases[] = {
      {"version", bytes("L0000004"), bytes("11.34")},
      {"identification block", bytes("L0000019"), identification},
      {"options", bytes("L0001904"), {'1', 0, 0, 0, 0}},
      {"last byte", bytes("L1638301"), {'1', 0}},
      {"read past the end", bytes("L1638302"), bytes("0")},
      {"write", concat(bytes("S00022"), {1}), bytes("1")},
      {"write past the end", bytes("S16383AB"), bytes("0")},
      {"erase", bytes("****"), bytes("1")},
      {"empty frame", {}, bytes("0")},
      {"read too short", bytes("L000000"), bytes("0")},
      {"read with a letter in the address", bytes("L00a0004"), bytes("0")},
      {"unknown command", bytes("X"), bytes("0")},
  };
  for (const Case& c : cases) {
    // A fresh memory per case, so a write or erase cannot leak into the next case.
    QmMemory memory;
    EXPECT_EQ(memory.execute(c.command), c.reply) << c.what;
  }
}

TEST(QmMemoryTest, WriteLandsWhereReadFindsIt) {
  QmMemory memory;
  ASSERT_EQ(memory.textBase(), 10496);
  EXPECT_EQ(memory.execute(bytes("S10516HELLO")), bytes("1"));
  EXPECT_EQ(memory.execute(bytes("L1051605")), bytes("1HELLO"));
  EXPECT_EQ(memory.text(2), blanks("HELLO", 20));
  // Writes the 4 bytes at addresses 19 to 22, which this test shows are read by searchHelp,
  // language, dialConfirm and scroll in that order.
  EXPECT_EQ(memory.execute(concat(bytes("S00019"), {1, 3, 1, 1})), bytes("1"));
  EXPECT_EQ(memory.searchHelp(), 1);
  EXPECT_EQ(memory.language(), 3);
  EXPECT_EQ(memory.dialConfirm(), 1);
  EXPECT_EQ(memory.scroll(), 1);
}

// A fresh memory starts cleared, and a text write leaves it so. Erase, a slot write or a head
// write at address 9 mark it pending, and writing 0xFF to address 7 brings back the cleared value.
TEST(QmMemoryTest, PhonebookChangesMarkTheReorganisationUntilThePcClearsIt) {
  const Bytes slot1Name = concat(bytes("S00296"), bytes(blanks("ADAM", 18)));
  struct Case {
    const char* what;
    std::vector<Bytes> commands;
    uint8_t flag;
  } cases[] = {
      {"erase", {bytes("****")}, qmsim::kReorganisationPending},
      {"slot write", {slot1Name}, qmsim::kReorganisationPending},
      {"head write", {concat(bytes("S00009"), {1})}, qmsim::kReorganisationPending},
      {"whole list written, flag cleared",
       {bytes("****"), slot1Name, concat(bytes("S00009"), {1}), concat(bytes("S00007"), {0xFF})},
       qmsim::kReorganisationCleared},
      {"text write", {bytes("S10496HELLO")}, qmsim::kReorganisationCleared},
  };
  for (const Case& c : cases) {
    QmMemory memory;
    for (const Bytes& command : c.commands)
      ASSERT_EQ(memory.execute(command), bytes("1")) << c.what;
    EXPECT_EQ(memory.reorganisationFlag(), c.flag) << c.what;
  }
}

TEST(QmMemoryTest, PhonebookIsWalkedFromTheHead) {
  // `setPhonebook` links slots 1 to n in the given order. Slot k has previous k - 1 and next k +
  // 1, and the last slot's next is 0. Name and number come back padded to 18 and 20.
  QmMemory memory = withPhonebook({{"ADAM", "111"}, {"M\xDCLLER", "222"}, {"ZORRO", "333"}});
  std::vector<qmsim::PhonebookEntry> list = memory.phonebook();
  ASSERT_EQ(list.size(), 3u);
  for (uint8_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(list[k - 1].slot, k);
    EXPECT_EQ(list[k - 1].previous, k - 1);
    EXPECT_EQ(list[k - 1].next, k == 3 ? 0 : k + 1);
  }
  EXPECT_EQ(list[1].name, blanks("M\xDCLLER", 18));
  EXPECT_EQ(list[1].number, blanks("222", 20));
  EXPECT_EQ(memory.phonebookProblem(), "");

  memory.execute(bytes("****"));
  EXPECT_TRUE(memory.phonebook().empty());
}

TEST(QmMemoryTest, BrokenLinksAreReported) {
  struct Case {
    const char* what;
    size_t offset;  // into slot 2
    uint8_t value;
    size_t walked;
    std::string problem;
  } cases[] = {
      {"wrong previous", qmsim::kPreviousOffset, 3, 3, "slot 2 has previous 3, expected 1"},
      {"cycle", qmsim::kNextOffset, 1, 2, "the list does not end: slot 2 has next 1"},
  };
  for (const Case& c : cases) {
    QmMemory memory = withPhonebook({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    // Slot k starts at phonebookBase + k * kSlotSize. A wrong previous still lets the walk visit
    // all 3 slots but is reported. Next 1 in slot 2 is reported as a cycle after 2 slots.
    memory.setByte(memory.phonebookBase() + 2 * qmsim::kSlotSize + c.offset, c.value);
    EXPECT_EQ(memory.phonebook().size(), c.walked) << c.what;
    EXPECT_EQ(memory.phonebookProblem(), c.problem) << c.what;
  }
}

TEST(QmMemoryTest, JsonDumpLoadsBackIntoTheSameMemory) {
  QmMemory original = withPhonebook({{"\xC4RZTE-NOTDIENST", "0800 123"}, {"B\xDCRO", "**21#"}});
  original.setVersion("1.28");
  original.setByte(qmsim::kLanguageAddress, 3);
  original.setByte(qmsim::kScrollAddress, 1);
  original.setText(1, "Gr\xFC\xDF Gott \x80");
  original.setText(20, "LAST");
  // Both dump forms must reload into identical memory; the raw pass changes byte 5 first.
  for (bool raw : {false, true}) {
    if (raw) original.setByte(5, 0x42);
    std::string json = original.dumpJson(raw);
    QmMemory loaded;
    std::string error;
    ASSERT_TRUE(loaded.loadJson(json, &error)) << error;
    EXPECT_EQ(loaded.read(0, qmsim::kMemorySize), original.read(0, qmsim::kMemorySize)) << json;
  }
  // The dump is UTF-8: the CP1252 byte 0xC4 appears as 0xC3 0x84.
  EXPECT_NE(original.dumpJson(false).find("\"name\": \"\xC3\x84RZTE-NOTDIENST\""),
            std::string::npos);
}

TEST(QmMemoryTest, JsonThatDoesNotFitIsRefused) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"[1]", "not a JSON object"},
      {R"({"phonebook": [{"name": "NINETEEN CHARACTERS", "number": ""}]})",
       "phonebook entry 1 name is longer than 18 characters"},
      {R"({"texts": ["\u4e2d"]})", "text line 1 must be text in the CP1252 character set"},
      {R"({"phonebookBase": 8000})",
       "the phonebook or the texts do not fit into the memory at these bases"},
      {R"({"language": 256})", "\"language\" must be a number from 0 to 255"},
  };
  for (const Case& c : cases) {
    QmMemory memory;
    std::string error;
    EXPECT_FALSE(memory.loadJson(c.json, &error)) << c.json;
    EXPECT_EQ(error, c.error);
    // A refused load leaves the memory exactly as a fresh one.
    EXPECT_EQ(memory.read(0, qmsim::kMemorySize), QmMemory().read(0, qmsim::kMemorySize));
  }
}

// ---- The PC's side, written out here byte by byte.

class Pc {
 public:
  virtual ~Pc() = default;
  virtual void send(uint8_t byte) = 0;
  virtual std::optional<uint8_t> receive(std::chrono::milliseconds wait) = 0;
};

class PtyPc : public Pc {
 public:
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. The speed is set right
  // away, since the simulator garbles bytes sent at any rate other than 4800.
  PtyPc(const std::string& path, speed_t speed)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    setSpeed(speed);
  }
  ~PtyPc() override { close(fd_); }
  bool opened() const { return fd_ >= 0; }
  void setSpeed(speed_t speed) {
    termios settings{};
    tcgetattr(fd_, &settings);
    // Raw mode turns off line editing, echo and character translation, so every byte passes
    // unchanged.
    cfmakeraw(&settings);
    cfsetspeed(&settings, speed);
    tcsetattr(fd_, TCSANOW, &settings);
  }
  void send(uint8_t byte) override { EXPECT_EQ(write(fd_, &byte, 1), 1); }
  std::optional<uint8_t> receive(std::chrono::milliseconds wait) override {
    pollfd fd{fd_, POLLIN, 0};
    uint8_t byte = 0;
    // nullopt when nothing arrives within `wait` or the one-byte read fails.
    if (poll(&fd, 1, static_cast<int>(wait.count())) != 1 || read(fd_, &byte, 1) != 1) {
      return std::nullopt;
    }
    return byte;
  }

 private:
  int fd_;
};

class UdpPc : public Pc {
 public:
  // Binds loopback port 0 and reads back the port the system chose, which the simulator is then
  // told to send to.
  UdpPc() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local = endpoint(0);
    socklen_t size = sizeof local;
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  ~UdpPc() override { close(fd_); }
  uint16_t port() const { return port_; }
  void setDevicePort(uint16_t port) { devicePort_ = port; }
  void sendDatagram(const Bytes& datagram) {
    sockaddr_in device = endpoint(devicePort_);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&device),
           sizeof device);
  }
  // Each byte travels as a 2-byte datagram: the prefix, then the byte.
  void send(uint8_t byte) override { sendDatagram({qmsim::kDatagramPrefix, byte}); }
  std::optional<uint8_t> receive(std::chrono::milliseconds wait) override {
    pollfd fd{fd_, POLLIN, 0};
    uint8_t datagram[16];
    if (poll(&fd, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    // Every datagram from the simulator must have that shape; the 16-byte buffer lets a longer one
    // show up as a wrong count.
    ssize_t n = recv(fd_, datagram, sizeof datagram, 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(datagram[0], qmsim::kDatagramPrefix);
    return datagram[1];
  }

 private:
  static sockaddr_in endpoint(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  int fd_;
  uint16_t port_ = 0;
  uint16_t devicePort_ = 0;
};

// The simulator works on its own thread; a test that expects silence first waits until the
// simulator has taken the bytes, so that a late answer cannot slip past the check.
bool eventually(const std::function<bool()>& condition) {
  // Checks the condition every 1 ms until it holds or `kWait` has passed.
  for (auto end = std::chrono::steady_clock::now() + kWait; !condition();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool linkStart(Pc& pc) {
  pc.send(qmsim::kLinkRequest);
  return pc.receive(kWait) == qmsim::kLinkAck;
}

bool sendEchoed(Pc& pc, uint8_t byte) {
  pc.send(byte);
  return pc.receive(kWait) == byte;
}

// One command frame out, each byte echoed by the QM; one reply frame back, each byte echoed by
// the PC. nullopt when an echo or a reply byte does not come.
std::optional<Bytes> pcExchange(Pc& pc, const Bytes& command) {
  if (!sendEchoed(pc, qmsim::kStx)) return std::nullopt;
  for (uint8_t b : command) {
    // A byte below 0x20 goes as the escape byte followed by the byte plus 0x30. For example, 0x1F
    // is sent as the escape byte then 0x4F, each echoed; the reply loop below undoes this.
    bool sent = b < 0x20 ? sendEchoed(pc, qmsim::kLinkEscape) && sendEchoed(pc, b + 0x30)
                         : sendEchoed(pc, b);
    if (!sent) return std::nullopt;
  }
  if (!sendEchoed(pc, qmsim::kEtx)) return std::nullopt;
  // After ETX, the QM opens its reply with STX; the PC echoes it without waiting for anything
  // back.
  if (pc.receive(kWait) != qmsim::kStx) return std::nullopt;
  pc.send(qmsim::kStx);
  Bytes reply;
  bool escaped = false;
  for (;;) {
    std::optional<uint8_t> b = pc.receive(kWait);
    if (!b) return std::nullopt;
    // The PC echoes every reply byte, escape and ETX included, before interpreting it.
    pc.send(*b);
    if (escaped) {
      reply.push_back(static_cast<uint8_t>(*b - 0x30));
      escaped = false;
    } else if (*b == qmsim::kLinkEscape) {
      escaped = true;
    } else if (*b == qmsim::kEtx) {
      return reply;
    } else {
      reply.push_back(*b);
    }
  }
}

// ---- The simulator on each front end.

enum class FrontEnd { Pty, PtyAtLineRate, Udp };

class QmSimTest : public testing::TestWithParam<FrontEnd> {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<qmsim::Simulator>();
    std::string error;
    // UDP: the simulator gets loopback, port 0 and the PC's port, and the PC is then told the
    // simulator's port. Pty: the first start option is set only for `PtyAtLineRate`.
    if (GetParam() == FrontEnd::Udp) {
      auto udp = std::make_unique<UdpPc>();
      ASSERT_TRUE(sim_->startUdp({"127.0.0.1", 0, udp->port()}, &error)) << error;
      udp->setDevicePort(sim_->udpPort());
      udpPc_ = udp.get();
      pc_ = std::move(udp);
      return;
    }
    ASSERT_TRUE(sim_->startPty({GetParam() == FrontEnd::PtyAtLineRate, true}, &error)) << error;
    auto pty = std::make_unique<PtyPc>(sim_->ptyPath(), B4800);
    ASSERT_TRUE(pty->opened());
    ptyPc_ = pty.get();
    pc_ = std::move(pty);
  }

  std::unique_ptr<qmsim::Simulator> sim_;
  std::unique_ptr<Pc> pc_;
  // Non-owning views of `pc_` for front-end-specific calls; only the one matching the parameter is
  // set.
  UdpPc* udpPc_ = nullptr;
  PtyPc* ptyPc_ = nullptr;
};

TEST_P(QmSimTest, LinkStartThenVersionAndIdentification) {
  ASSERT_TRUE(linkStart(*pc_));
  EXPECT_EQ(pcExchange(*pc_, bytes("L0000004")), bytes("11.34"));
  std::optional<Bytes> identification = pcExchange(*pc_, bytes("L0000019"));
  ASSERT_TRUE(identification);
  EXPECT_EQ(identification->size(), 20u);
  // `commands()` records each received frame in order.
  EXPECT_EQ(sim_->commands(), (std::vector<Bytes>{bytes("L0000004"), bytes("L0000019")}));
}

TEST_P(QmSimTest, WriteThenReadBack) {
  ASSERT_TRUE(linkStart(*pc_));
  struct Case {
    Bytes write;
    Bytes read;
    Bytes reply;
  } cases[] = {
      {concat(bytes("S00022"), {0x01}), bytes("L0002201"), {'1', 0x01}},
      {concat(bytes("S00007"), {0xFF}), bytes("L0000701"), {'1', 0xFF}},
      {bytes("S10496GR\xDC\x1F\x45"), bytes("L1049605"), bytes("1GR\xDC\x1F\x45")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pcExchange(*pc_, c.write), bytes("1"));
    EXPECT_EQ(pcExchange(*pc_, c.read), c.reply);
  }
  EXPECT_EQ(sim_->memory().scroll(), 1);
  EXPECT_EQ(sim_->memory().text(1), blanks("GR\xDC\x1F\x45", 20));
}

TEST_P(QmSimTest, EraseEmptiesThePhonebook) {
  sim_->setMemory(withPhonebook({{"ADAM", "1"}, {"EVA", "2"}}));
  ASSERT_TRUE(linkStart(*pc_));
  EXPECT_EQ(pcExchange(*pc_, bytes("****")), bytes("1"));
  EXPECT_TRUE(sim_->memory().phonebook().empty());
  EXPECT_EQ(sim_->memory().head(), 0);
}

TEST_P(QmSimTest, BurstSendsTheReplyWithoutItsDelay) {
  // Only the burst makes the reply come within the PC's wait.
  sim_->setReplyDelay(10s);
  sim_->setFaults({.burstEtxEchoAndReply = true});
  ASSERT_TRUE(linkStart(*pc_));
  EXPECT_EQ(pcExchange(*pc_, bytes("L0000004")), bytes("11.34"));
  EXPECT_EQ(pcExchange(*pc_, bytes("L0000004")), bytes("11.34"));
}

TEST_P(QmSimTest, NoLinkAckFault) {
  sim_->setFaults({.ignoreLinkRequest = true});
  pc_->send(qmsim::kLinkRequest);
  // Waits until the simulator has counted the request before listening for silence.
  EXPECT_TRUE(eventually([&] { return sim_->stats().linkRequests == 1; }));
  EXPECT_EQ(pc_->receive(kSilence), std::nullopt);
}

TEST_P(QmSimTest, EchoLimitHangsTheQmUntilFaultsChange) {
  // STX, 8 command bytes and ETX: the next frame's STX is the 11th byte to echo.
  sim_->setFaults({.echoLimit = 10});
  EXPECT_EQ(pcExchange(*pc_, bytes("L0000004")), bytes("11.34"));
  pc_->send(qmsim::kStx);
  pc_->send(qmsim::kLinkRequest);
  // The frame, the PC's 7 echoes of the reply "11.34", then STX and the link request.
  EXPECT_TRUE(eventually([&] { return sim_->stats().received == 10 + 7 + 2; }));
  EXPECT_EQ(pc_->receive(kSilence), std::nullopt);
  sim_->setFaults({});
  EXPECT_TRUE(linkStart(*pc_));
}

TEST_P(QmSimTest, BadReplies) {
  struct Case {
    qmsim::BadReply kind;
    Bytes reply;
  } cases[] = {
      {qmsim::BadReply::NoSuccessMark, bytes("01.34")},
      {qmsim::BadReply::Short, bytes("11.3")},
      {qmsim::BadReply::Long, bytes("11.34 ")},
      {qmsim::BadReply::Overlong, bytes(blanks("11.34", 22))},
  };
  for (const Case& c : cases) {
    // `badReplyAt = 2` spoils the second reply after the faults are set, so each case's first
    // exchange stays normal. NoSuccessMark swaps the leading '1' for '0', Short drops the last
    // byte, Long adds a blank and Overlong pads to 22 bytes.
    sim_->setFaults({.badReply = c.kind, .badReplyAt = 2});
    EXPECT_EQ(pcExchange(*pc_, bytes("L0000004")), bytes("11.34"));
    EXPECT_EQ(pcExchange(*pc_, bytes("L0000004")), c.reply);
  }
}

TEST_P(QmSimTest, LostBytesEitherWay) {
  // `next = 1` drops the first byte in each direction. The second request is acked but the ack is
  // lost, so linkStart's ack is the second one.
  sim_->setFaults({.dropFromPc = {.next = 1}, .dropToPc = {.next = 1}});
  pc_->send(qmsim::kLinkRequest);  // lost on the way to the QM
  EXPECT_EQ(pc_->receive(kSilence), std::nullopt);
  pc_->send(qmsim::kLinkRequest);  // answered, answer lost
  EXPECT_EQ(pc_->receive(kSilence), std::nullopt);
  EXPECT_TRUE(linkStart(*pc_));
  qmsim::Stats stats = sim_->stats();
  EXPECT_EQ(stats.droppedFromPc, 1u);
  EXPECT_EQ(stats.droppedToPc, 1u);
  EXPECT_EQ(stats.linkAcks, 2u);
}

TEST_P(QmSimTest, PcThatStopsEchoingTheReplyCanStartAgain) {
  ASSERT_TRUE(linkStart(*pc_));
  // STX, command and ETX go out and are echoed; the reply's STX then gets no echo.
  for (uint8_t b : bytes("\x02L0000004\x03")) ASSERT_TRUE(sendEchoed(*pc_, b));
  EXPECT_EQ(pc_->receive(kWait), qmsim::kStx);
  // A link request instead of the echo makes the simulator give up the reply and ack; the
  // abandoned reply is counted.
  EXPECT_TRUE(linkStart(*pc_));
  EXPECT_EQ(pcExchange(*pc_, bytes("L0000004")), bytes("11.34"));
  EXPECT_EQ(sim_->stats().abandonedReplies, 1u);
}

std::string frontEndName(const testing::TestParamInfo<FrontEnd>& param) {
  switch (param.param) {
    case FrontEnd::Pty:
      return "Pty";
    case FrontEnd::PtyAtLineRate:
      return "PtyAtLineRate";
    case FrontEnd::Udp:
      return "Udp";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, QmSimTest,
                         testing::Values(FrontEnd::Pty, FrontEnd::PtyAtLineRate, FrontEnd::Udp),
                         frontEndName);

// Subclasses instantiated with one front end only, so their tests can use `udpPc_` or `ptyPc_`
// without a null check.
class QmSimUdpTest : public QmSimTest {};

TEST_P(QmSimUdpTest, DatagramsOfAnotherShapeAreNotForwarded) {
  for (const Bytes& datagram : {Bytes{0xAA}, Bytes{0x1F, 0xAA}, Bytes{0x1E, 0xAA, 0xAA}}) {
    udpPc_->sendDatagram(datagram);
  }
  // All three are counted as malformed and none is answered: one byte long, two bytes whose first
  // is not the prefix, and three bytes long.
  EXPECT_TRUE(eventually([&] { return sim_->stats().malformedDatagrams == 3; }));
  EXPECT_EQ(pc_->receive(kSilence), std::nullopt);
  EXPECT_TRUE(linkStart(*pc_));
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, QmSimUdpTest, testing::Values(FrontEnd::Udp), frontEndName);

class QmSimPtyTest : public QmSimTest {};

TEST_P(QmSimPtyTest, TerminalNotAt4800BaudGarblesTheLine) {
  // A mismatched speed on the PC end makes the simulator count a garbled byte and stay silent; at
  // 4800 again, the link starts.
  ptyPc_->setSpeed(B9600);
  pc_->send(qmsim::kLinkRequest);
  EXPECT_TRUE(eventually([&] { return sim_->stats().garbledBytes == 1; }));
  EXPECT_EQ(pc_->receive(kSilence), std::nullopt);
  ptyPc_->setSpeed(B4800);
  EXPECT_TRUE(linkStart(*pc_));
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, QmSimPtyTest, testing::Values(FrontEnd::Pty), frontEndName);

}  // namespace

// A farm serves each of its QMs, on either front end, as a simulator of its own would.
TEST(QmFarm, EachQmAnswersItsOwnPcAndKeepsItsOwnMemory) {
  qmsim::Farm farm;
  std::vector<std::unique_ptr<UdpPc>> udpPcs;
  std::string error;
  for (int i = 0; i < 2; ++i) {
    udpPcs.push_back(std::make_unique<UdpPc>());
    // Each UDP QM is told its PC's port and reports its own port right after `addUdp`, before
    // `start()`; `qm(qmCount() - 1)` is the one just added. The pty QM, added third, is index 2.
    ASSERT_TRUE(farm.addUdp({"127.0.0.1", 0, udpPcs.back()->port()}, &error)) << error;
    udpPcs.back()->setDevicePort(farm.qm(farm.qmCount() - 1).udpPort());
  }
  ASSERT_TRUE(farm.addPty({true, true}, &error)) << error;
  ASSERT_TRUE(farm.start(&error)) << error;
  PtyPc ptyPc(farm.qm(2).ptyPath(), B4800);
  ASSERT_TRUE(ptyPc.opened());
  std::vector<Pc*> pcs = {udpPcs[0].get(), udpPcs[1].get(), &ptyPc};

  for (size_t i = 0; i < pcs.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(linkStart(*pcs[i]));
    Bytes write = bytes("S00023");
    write.push_back(static_cast<uint8_t>('a' + i));
    EXPECT_EQ(pcExchange(*pcs[i], write), bytes("1"));
  }
  for (size_t i = 0; i < pcs.size(); ++i) {
    EXPECT_EQ(farm.qm(i).commands().size(), 1u);
    // Each PC wrote a different letter to address 23. So each QM holding its own letter and a
    // single command shows no traffic or memory is shared.
    EXPECT_EQ(farm.qm(i).memory().byte(23), 'a' + i);
  }
  farm.stop();
}
