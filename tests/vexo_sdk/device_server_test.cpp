// The library's exports against simulated device servers on loopback addresses.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/ds-sim/simulator.h"
#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/datagram_transport.h"
#include "vexo_sdk/core/local_addresses.h"
#include "vexo_sdk/core/requests.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {
namespace {

using dssim::Channel;
using dssim::Faults;
using Bytes = std::vector<uint8_t>;

// Identity the simulated device reports; the tests compare each found or completed record against
// it.
constexpr std::array<uint8_t, 4> kClass = {0xC1, 0xC2, 0xC3, 0xC4};
constexpr std::array<uint8_t, 2> kModel = {0x4D, 0x31};
constexpr std::array<uint8_t, 6> kMac = {0x02, 0x1E, 0xC0, 0xA8, 0x00, 0x15};
// The simulator's password, so logins made with it succeed.
constexpr char kPassword[] = "secret";

uint32_t Address(const char* dotted) {
  in_addr in{};
  inet_pton(AF_INET, dotted, &in);
  return in.s_addr;
}

// Filled by CollectDevices: each non-null record is copied here, each null call is counted as a
// quiet window, and g_answerOnEmpty is what such a call returns.
std::vector<DSINFO> g_found;
int g_emptyCalls = 0;
int32_t g_answerOnEmpty = 1;

// Returns 1 for a record. For a null record it returns g_answerOnEmpty: 1 keeps the search waiting
// one more window and 0 ends it, as the {1, 2} and {0, 1} cases show.
int32_t DSC_API CollectDevices(const DSINFO* record) {
  if (record)
    g_found.push_back(*record);
  else
    ++g_emptyCalls;
  return record ? 1 : g_answerOnEmpty;
}

std::vector<uint32_t> g_progressCodes;
// Records each progress code and returns 0, which ends the exchange with DSC_ERR_STOPPED.
int32_t DSC_API StopAtOnce(uint32_t code, int32_t, int32_t, int32_t) {
  g_progressCodes.push_back(code);
  return 0;
}

class DeviceServerTest : public testing::Test {
 protected:
  // Globals are reset for each test. dsc_SetSearchOpt(150, 2) keeps searches short, and under it a
  // callback that keeps returning 1 sees two quiet windows.
  void SetUp() override {
    g_found.clear();
    g_emptyCalls = 0;
    g_answerOnEmpty = 1;
    g_progressCodes.clear();
    dsc_SetSearchOpt(150, 2);
  }

  // The session table and the search options outlive a test, so every handle is detached, every
  // slot's options are reset and the search settings return to 1000 and 5.
  void TearDown() override {
    for (int32_t handle : m_handles) dsc_Detach(handle);
    for (auto& slot : SessionTable()) slot.options = TransportOptions{};
    dsc_SetSearchOpt(1000, 5);
  }

  // One simulated device server; each test uses its own loopback address.
  dssim::Simulator& StartDevice(const char* address, Faults faults = {},
                                const char* bindAddress = "") {
    // address is what the device reports; bindAddress, when not empty, is where it listens, which
    // lets a test make the two differ.
    dssim::DeviceConfig device;
    device.address = address;
    device.bindAddress = bindAddress;
    device.deviceClass = kClass;
    device.modelId = kModel;
    device.mac = kMac;
    device.name = "DS-1";
    device.password = kPassword;
    device.faults = faults;
    // Assigning constructs the new simulator before the old one is destroyed, which is why the
    // loops reset m_sim before starting another on the same address.
    m_sim = std::make_unique<dssim::Simulator>(std::vector{device});
    std::string error;
    EXPECT_TRUE(m_sim->start(&error)) << error;
    return *m_sim;
  }

  // Builds a record as a directed search would: the identity, DSINFO_FLAG_DIRECT, and one address
  // both reported and replied from. LocalAddress stays 0.
  static DSINFO DirectRecord(const char* address) {
    DSINFO record{};
    std::copy(kClass.begin(), kClass.end(), record.DeviceClass);
    std::copy(kModel.begin(), kModel.end(), record.ModelId);
    std::copy(kMac.begin(), kMac.end(), record.Mac);
    record.Flags = DSINFO_FLAG_DIRECT;
    record.ReportedAddress = record.ReplyAddress = Address(address);
    return record;
  }

  // Attaches with 200 ms waits and 2 retries unless given others, and keeps the handle so TearDown
  // detaches it.
  int32_t Attach(const DSINFO& record, int32_t timeoutMs = 200, int32_t retries = 2) {
    int32_t handle = -1;
    EXPECT_EQ(dsc_Attach(&record, &handle), DSC_OK);
    m_handles.push_back(handle);
    dsc_LibSetTimeout(handle, timeoutMs, retries);
    return handle;
  }

  size_t Count(Channel channel) const { return m_sim->count(0, channel); }

  // Returns the frames on one channel in the order the simulator logged them.
  std::vector<Bytes> Frames(Channel channel) const {
    std::vector<Bytes> frames;
    for (const auto& entry : m_sim->log())
      if (entry.channel == channel) frames.push_back(entry.bytes);
    return frames;
  }

  std::unique_ptr<dssim::Simulator> m_sim;
  std::vector<int32_t> m_handles;
};

// A search aimed at one address returns that device's record with its identity, the direct flag
// and one of this host's local addresses. It ends without ever calling back with null.
TEST_F(DeviceServerTest, DirectedSearchFindsTheDeviceAndEndsThere) {
  StartDevice("127.0.0.21");
  EXPECT_EQ(dsc_EnumSearch(Address("127.0.0.21"), CollectDevices), DSC_OK);
  ASSERT_EQ(g_found.size(), 1u);
  const DSINFO& record = g_found[0];
  EXPECT_TRUE(std::equal(kClass.begin(), kClass.end(), record.DeviceClass));
  EXPECT_TRUE(std::equal(kModel.begin(), kModel.end(), record.ModelId));
  EXPECT_TRUE(std::equal(kMac.begin(), kMac.end(), record.Mac));
  EXPECT_EQ(record.Flags, DSINFO_FLAG_DIRECT);
  const uint8_t* reported = reinterpret_cast<const uint8_t*>(&record.ReportedAddress);
  EXPECT_EQ(Bytes(reported, reported + 4), (Bytes{127, 0, 0, 21}));
  EXPECT_EQ(record.ReplyAddress, Address("127.0.0.21"));
  const auto& locals = LocalAddressList();
  EXPECT_NE(std::find(locals.begin(), locals.end(), record.LocalAddress), locals.end());
  EXPECT_EQ(g_emptyCalls, 0) << "a directed search ends at the first device, without a window";
  // Every datagram of the search is the same 8-byte identify request: command 1, with the
  // datagram's total size in the fourth byte.
  for (const Bytes& request : Frames(Channel::Datagram))
    EXPECT_EQ(request, (Bytes{1, 0, 0, 8, 0, 0, 0, 0}));
}

TEST_F(DeviceServerTest, RequestsGoWhereTheReplyCameFromNotToTheReportedAddress) {
  // The device reports an address that is not its own (behind NAT, or misconfigured).
  StartDevice("192.0.2.55", {}, "127.0.0.32");
  ASSERT_EQ(dsc_EnumSearch(Address("127.0.0.32"), CollectDevices), DSC_OK);
  ASSERT_EQ(g_found.size(), 1u);
  EXPECT_EQ(g_found[0].ReportedAddress, Address("192.0.2.55"));
  EXPECT_EQ(g_found[0].ReplyAddress, Address("127.0.0.32"));
  const int32_t handle = Attach(g_found[0]);
  EXPECT_EQ(dsc_Locate(handle, 5), DSC_OK);
}

TEST_F(DeviceServerTest, DirectedSearchWithoutAnswerEndsAfterTheQuietWindows) {
  struct Case {
    int32_t answerOnEmpty;
    int expectedWindows;
  } cases[] = {{1, 2}, {0, 1}};
  for (const Case& c : cases) {
    g_emptyCalls = 0;
    g_answerOnEmpty = c.answerOnEmpty;
    EXPECT_EQ(dsc_EnumSearch(Address("127.0.0.99"), CollectDevices), DSC_ERR_TIMEOUT);
    EXPECT_EQ(g_emptyCalls, c.expectedWindows);
  }
  EXPECT_TRUE(g_found.empty());
  // A null callback is refused.
  EXPECT_EQ(dsc_EnumSearch(Address("127.0.0.99"), nullptr), DSC_ERR_BAD_ARGUMENT);
}

// Runs a second search inside the first one's callback. It stores nothing itself, so the single
// record in g_found comes from the nested search's CollectDevices.
int32_t DSC_API SearchAgainFromCallback(const DSINFO* record) {
  // The search lock is held here; a nested search on the same thread must not deadlock.
  if (record) dsc_EnumSearch(record->ReplyAddress, CollectDevices);
  return 1;
}

TEST_F(DeviceServerTest, SearchStartedFromTheCallbackRunsNested) {
  StartDevice("127.0.0.22");
  EXPECT_EQ(dsc_EnumSearch(Address("127.0.0.22"), SearchAgainFromCallback), DSC_OK);
  EXPECT_EQ(g_found.size(), 1u);
}

// A record holding only ReplyAddress is filled in by the identify exchange, which sends the same
// request as a search.
TEST_F(DeviceServerTest, IdentifyCompletesARecordThatHoldsOnlyTheAddress) {
  StartDevice("127.0.0.23");
  DSINFO partial{};
  partial.ReplyAddress = Address("127.0.0.23");
  const int32_t handle = Attach(partial);
  DSINFO record = partial;
  ASSERT_EQ(dsc_GetDSINFO(handle, &record), DSC_OK);
  EXPECT_TRUE(std::equal(kClass.begin(), kClass.end(), record.DeviceClass));
  EXPECT_TRUE(std::equal(kModel.begin(), kModel.end(), record.ModelId));
  EXPECT_TRUE(std::equal(kMac.begin(), kMac.end(), record.Mac));
  EXPECT_EQ(record.ReportedAddress, Address("127.0.0.23"));
  EXPECT_EQ(Frames(Channel::Datagram).at(0), (Bytes{1, 0, 0, 8, 0, 0, 0, 0}));

  // A wrong Mac contradicts the device; the handle keeps the identified record, which the
  // device still answers to.
  DSINFO wrong = record;
  // Flipping the last Mac byte makes the record disagree with the device.
  wrong.Mac[5] ^= 0xFF;
  EXPECT_EQ(dsc_GetDSINFO(handle, &wrong), DSC_ERR_FAILED);
  EXPECT_EQ(dsc_Locate(handle, 1), DSC_OK);
  // The device logged exactly one locate, with value 1.
  EXPECT_EQ(m_sim->locateValues(0), std::vector<uint16_t>{1});
}

// Linux files every neighbour of the loopback link under 0.0.0.0: a static entry made there for
// a device heard on 127.0.0.1 would outlive the exchange and break the host's loopback traffic.
TEST_F(DeviceServerTest, DeviceHeardOnLoopbackGetsNoTemporaryHostEntries) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to change the neighbour and route tables it must leave alone";
  StartDevice("127.0.0.25");
  DSINFO record = DirectRecord("127.0.0.25");
  // Flags 0 takes the path used for a device found by broadcast, here for a device heard through
  // 127.0.0.1.
  record.Flags = 0;  // as found by a broadcast
  record.LocalAddress = Address("127.0.0.1");
  const int32_t handle = Attach(record);
  EXPECT_EQ(dsc_Locate(handle, 1), DSC_OK);
  EXPECT_EQ(dsc_Locate(handle, 2), DSC_OK) << "loopback must still carry the next exchange";
  // Runs a shell command and returns its output with stderr folded in through 2>&1, so an error
  // message also fails the empty-output checks.
  const auto output = [](const char* command) {
    std::string text;
    if (FILE* pipe = ::popen(command, "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
      ::pclose(pipe);
    }
    return text;
  };
  EXPECT_EQ(output("ip -4 neigh show dev lo 2>&1"), "");
  EXPECT_EQ(output("ip -4 route show 127.0.0.25 2>&1"), "");
}

// 0x7FFF1234 goes out as its low half only: bytes 20 and 21 of the 22-byte request are 0x34 and
// 0x12, low byte first, and 0x7FFF is dropped.
TEST_F(DeviceServerTest, LocateSendsIdentityAndLowSixteenBitsOfTheValue) {
  StartDevice("127.0.0.24");
  const int32_t handle = Attach(DirectRecord("127.0.0.24"));
  EXPECT_EQ(dsc_Locate(handle, 0x7FFF1234), DSC_OK);
  const Bytes request = Frames(Channel::Datagram).at(0);
  ASSERT_EQ(request.size(), 22u);
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 8), (Bytes{2, 0, 0, 22, 0, 0, 0, 0}));
  EXPECT_EQ(request[20], 0x34);
  EXPECT_EQ(request[21], 0x12);
}

// retries counts sends, and 0 still sends once. Replies with an error status, with another
// sequence, or delayed 300 ms past the 100 ms wait are not answers, so every case ends
// DSC_ERR_TIMEOUT.
TEST_F(DeviceServerTest, UnansweredRequestIsSentRetriesTimes) {
  struct Case {
    Faults faults;
    int32_t retries;
    size_t datagrams;
  } cases[] = {
      {{.silent = true}, 3, 3},         {{.silent = true}, 0, 1},
      {{.datagramStatus = 1}, 2, 2},     // an error status is not an answer
      {{.datagramSequence = 7u}, 2, 2},  // nor a reply to another sequence
      {{.delayMs = 300}, 1, 1},          // nor one that comes too late
  };
  for (const Case& c : cases) {
    StartDevice("127.0.0.25", c.faults);
    const int32_t handle = Attach(DirectRecord("127.0.0.25"), 100, c.retries);
    EXPECT_EQ(dsc_Locate(handle, 0), DSC_ERR_TIMEOUT);
    EXPECT_EQ(Count(Channel::Datagram), c.datagrams);
    // Destroyed before the next case so the next simulator can take 127.0.0.25.
    m_sim.reset();
  }
}

// A procedure that returns 0 on its first call stops the exchange before any retry: of up to 5
// sends only one datagram goes out, and the login stops after its challenge request.
TEST_F(DeviceServerTest, ProgressProcedureStopsTheExchangeAndNothingMoreIsSent) {
  StartDevice("127.0.0.26", {.silent = true});
  const int32_t handle = Attach(DirectRecord("127.0.0.26"), 100, 5);
  ASSERT_EQ(dsc_LibSetProc(handle, StopAtOnce, 42), DSC_OK);
  EXPECT_EQ(dsc_Locate(handle, 0), DSC_ERR_STOPPED);
  EXPECT_EQ(dsc_Login(handle, kPassword), DSC_ERR_STOPPED);
  // 150 ms is longer than the 100 ms wait, so a retry, had one been sent, would be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(Count(Channel::Datagram), 1u);
  EXPECT_EQ(Count(Channel::Session), 1u) << "only the challenge request";
  // Datagram requests report their command code; session requests report DSC_PROGRESS_SESSION plus
  // theirs.
  EXPECT_EQ(g_progressCodes,
            (std::vector<uint32_t>{kUdpLocate, DSC_PROGRESS_SESSION + kSessionChallenge}));
}

// With the first local datagram port held elsewhere, the exchange moves to another port, seen by
// the simulator as peer port 17412; with every port held, the send fails.
TEST_F(DeviceServerTest, LocalPortMovesOnWhenTheFirstIsTaken) {
  StartDevice("127.0.0.27");
  const int32_t handle = Attach(DirectRecord("127.0.0.27"));
  std::vector<int> taken;
  const auto take = [&taken](uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Binds to any address on the port. The descriptor is kept even if the bind fails, and all of
    // them are closed at the end.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    taken.push_back(fd);
    return bound;
  };
  if (!take(LocalDatagramPort(0))) GTEST_SKIP() << "port 13316 is held by another program";
  EXPECT_EQ(dsc_Locate(handle, 0), DSC_OK);
  EXPECT_EQ(m_sim->log().at(0).peerPort, 17412);

  // Takes the remaining ports of the set, kLocalDatagramPortCount ports counting the first.
  for (int k = 1; k < kLocalDatagramPortCount; ++k) take(LocalDatagramPort(k));
  EXPECT_EQ(dsc_Locate(handle, 0), DSC_ERR_NETWORK)
      << "no port left: the send fails on an empty set";
  for (int fd : taken) ::close(fd);
}

// Logout and restart both need a login. The login is a challenge request followed by a 20-byte
// answer, and the password is kept in the session slot.
TEST_F(DeviceServerTest, LoginLogoutAndWhatTheyAllow) {
  StartDevice("127.0.0.28");
  const int32_t handle = Attach(DirectRecord("127.0.0.28"));
  EXPECT_EQ(dsc_Logout(handle), DSC_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(dsc_Restart(handle), DSC_ERR_NOT_LOGGED_IN);
  ASSERT_EQ(dsc_Login(handle, kPassword), DSC_OK);
  const std::vector<Bytes> frames = Frames(Channel::Session);
  ASSERT_EQ(frames.size(), 2u);
  // The challenge request is command 0 with no payload; the answer is a 4-byte header with length
  // 16, then 16 bytes.
  EXPECT_EQ(frames[0], (Bytes{0, 1, 0, 0}));
  ASSERT_EQ(frames[1].size(), 20u);
  EXPECT_EQ(Bytes(frames[1].begin(), frames[1].begin() + 4), (Bytes{1, 1, 0, 16}));
  EXPECT_EQ(std::string(SessionTable()[handle].password.data()), kPassword);

  const DSINFO record = DirectRecord("127.0.0.28");
  // Writing the record fails while logged in and succeeds after logout; identify over datagrams
  // works in both states.
  EXPECT_EQ(dsc_UpdateDSINFO(handle, &record), DSC_ERR_FAILED);
  DSINFO identified{};
  identified.ReplyAddress = Address("127.0.0.28");
  EXPECT_EQ(dsc_GetDSINFO(handle, &identified), DSC_OK) << "datagram reads work while logged in";
  EXPECT_EQ(dsc_SaveAndRestart(handle), DSC_OK);
  EXPECT_EQ(dsc_Restart(handle), DSC_OK);
  // SaveAndRestart asked for mode 0 and Restart for mode 2.
  EXPECT_EQ(m_sim->restartModes(0), (std::vector<int>{0, 2}));
  EXPECT_EQ(dsc_Logout(handle), DSC_OK);
  EXPECT_EQ(dsc_Logout(handle), DSC_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(dsc_UpdateDSINFO(handle, &record), DSC_OK);
}

// A 16-character or null password is refused locally, while 15 characters reach the device.
TEST_F(DeviceServerTest, LoginPasswordRules) {
  StartDevice("127.0.0.29");
  const int32_t handle = Attach(DirectRecord("127.0.0.29"));
  EXPECT_EQ(dsc_Login(handle, "0123456789ABCDEF"), DSC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(dsc_Login(handle, nullptr), DSC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Count(Channel::Session), 0u) << "refused before any traffic";
  EXPECT_EQ(dsc_Login(handle, "0123456789ABCDE"), DSC_ERR_DEVICE_REJECTED)
      << "15 characters go to the device";
  EXPECT_EQ(dsc_Login(handle, "wrong"), DSC_ERR_DEVICE_REJECTED);
  EXPECT_EQ(dsc_Logout(handle), DSC_ERR_NOT_LOGGED_IN) << "a failed login keeps no session";
  EXPECT_EQ(dsc_Login(handle, kPassword), DSC_OK);
  EXPECT_EQ(dsc_Login(handle, kPassword), DSC_OK) << "a second login replaces the first";
  EXPECT_EQ(dsc_Detach(handle), DSC_OK) << "detach logs out";
  EXPECT_FALSE(SessionTable()[handle].loggedIn());
}

// Each session status byte maps to one public code, and other values or a reply split into parts
// give DSC_ERR_FAILED. authFailStatus changes only the answer to a wrong digest, so the right
// password still logs in.
TEST_F(DeviceServerTest, SessionStatusReachesTheCallerAsPublicCode) {
  struct Case {
    Faults faults;
    int32_t result;
  } cases[] = {
      {{.sessionStatus = 0xFB}, DSC_ERR_BAD_ARGUMENT},
      {{.sessionStatus = 0xFC}, DSC_ERR_DEVICE_FAILED},
      {{.sessionStatus = 0xFD}, DSC_ERR_TIMEOUT},
      {{.sessionStatus = 0xFE}, DSC_ERR_DEVICE_REJECTED},
      {{.sessionStatus = 0xFF}, DSC_ERR_DEVICE_FAILED},
      {{.sessionStatus = 0x00}, DSC_ERR_FAILED},
      {{.sessionStatus = 0x42}, DSC_ERR_FAILED},
      {{.splitSessionReply = true}, DSC_ERR_FAILED},
      {{.authFailStatus = 0xFB}, DSC_OK},  // only a wrong digest is refused
  };
  for (const Case& c : cases) {
    StartDevice("127.0.0.30", c.faults);
    const int32_t handle = Attach(DirectRecord("127.0.0.30"));
    EXPECT_EQ(dsc_Login(handle, kPassword), c.result);
    m_sim.reset();
  }
}

// A silent device with 50 ms waits and 2 retries times out the login and leaves no session.
TEST_F(DeviceServerTest, SilentSessionRunsOutOfWaits) {
  StartDevice("127.0.0.31", {.silent = true});
  const int32_t handle = Attach(DirectRecord("127.0.0.31"), 50, 2);
  EXPECT_EQ(dsc_Login(handle, kPassword), DSC_ERR_TIMEOUT);
  EXPECT_FALSE(SessionTable()[handle].loggedIn());
}

TEST_F(DeviceServerTest, PendingConnectionReportsProgressAndTimesOut) {
  // A listener whose accept queue is full drops further connection requests, so a connection
  // to it stays pending.
  const auto socketTo = [](const char* address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(4900);
    sa.sin_addr.s_addr = Address(address);
    return sa;
  };
  const sockaddr_in device = socketTo("127.0.0.34");
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&device), sizeof device), 0);
  // A backlog of 0 with one connection already queued leaves the next connection pending.
  ASSERT_EQ(::listen(listener, 0), 0);
  const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<const sockaddr*>(&device), sizeof device), 0);

  const int32_t handle = Attach(DirectRecord("127.0.0.34"), 60, 2);
  EXPECT_EQ(dsc_Login(handle, kPassword), DSC_ERR_TIMEOUT) << "no connection within 60 ms x 2";
  ASSERT_EQ(dsc_LibSetProc(handle, StopAtOnce, 0), DSC_OK);
  EXPECT_EQ(dsc_Login(handle, kPassword), DSC_ERR_STOPPED);
  // The only progress report is DSC_PROGRESS_CONNECT, and returning 0 from it stops the login.
  EXPECT_EQ(g_progressCodes, std::vector<uint32_t>{DSC_PROGRESS_CONNECT});
  ::close(queued);
  ::close(listener);
}

// The internal runners return success without sending for a command in no table, and refuse a
// known command given another request's arguments; neither case reaches the device.
TEST_F(DeviceServerTest, RequestsOutsideTheTablesOrWithForeignArgumentsSendNothing) {
  constexpr uint16_t kInNoTable = 0xFF;
  StartDevice("127.0.0.35");
  const int32_t handle = Attach(DirectRecord("127.0.0.35"));
  const SessionSlot& slot = SessionTable()[handle];
  // A copy of the handle's record, taken through the slot's pointer.
  DSINFO record = *slot.record;
  EXPECT_EQ(RunDeviceRequest(kInNoTable, record, LocateArgs{1}, slot.options), kInternalSuccess);
  EXPECT_EQ(RunDeviceRequest(kUdpLocate, record, IdentifyArgs{record}, slot.options),
            kInternalMalformed);
  EXPECT_EQ(Count(Channel::Datagram), 0u);

  ASSERT_EQ(dsc_Login(handle, kPassword), DSC_OK);
  const size_t loginFrames = Count(Channel::Session);
  Challenge challenge{};
  // The same rules hold for session requests after login: no frame beyond the login's, and no
  // restart at the device.
  EXPECT_EQ(RunSessionRequest(kInNoTable, slot, RestartArgs{0}, slot.options), kInternalSuccess);
  EXPECT_EQ(RunSessionRequest(kSessionRestart, slot, ChallengeArgs{challenge}, slot.options),
            kInternalMalformed);
  EXPECT_EQ(Count(Channel::Session), loginFrames);
  EXPECT_TRUE(m_sim->restartModes(0).empty());
}

TEST_F(DeviceServerTest, NoDeviceServerListeningIsNoAnswer) {
  const int32_t handle = Attach(DirectRecord("127.0.0.98"), 50, 1);
  EXPECT_EQ(dsc_Login(handle, kPassword), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_Locate(handle, 0), DSC_ERR_TIMEOUT);
}

}  // namespace
}  // namespace vexo
