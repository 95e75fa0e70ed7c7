// Changes of device settings and the session-side reads, against a simulated device server on a
// loopback address; the wire helpers on byte buffers.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/ds-sim/simulator.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/secrets.h"
#include "vexo_sdk/ops/set_frames.h"

namespace vexo {
namespace {

using Bytes = std::vector<uint8_t>;
using dssim::Channel;

// Loopback address on which the simulated device server listens.
constexpr char kDeviceAddress[] = "127.0.0.81";
// Password the simulator requires; SetUp logs in with it, and it is the key that masks the secrets
// sent later.
constexpr char kLoginPassword[] = "login-pw";

// Gives the address in network byte order, the form the SDK's address arguments take in these
// tests.
uint32_t Address(const char* dotted) {
  in_addr in{};
  inet_pton(AF_INET, dotted, &in);
  return in.s_addr;
}

// Little-endian encoders for expected payloads, for example Le16(255) is {0xFF, 0} and Le32(-3600)
// is {0xF0, 0xF1, 0xFF, 0xFF}.
Bytes Le16(uint16_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

Bytes Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Zero-pads the text to size; a text as long as size or longer is cut and gets no NUL.
Bytes Padded(const std::string& text, size_t size) {
  Bytes field(text.begin(), text.end());
  field.resize(size);
  return field;
}

// Distinct bytes, so that every offset shows where it went.
Bytes Pattern(size_t size, uint8_t start) {
  Bytes bytes(size);
  // The values wrap past 255, so Pattern(164, 1) ends with byte 164.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(start + i);
  return bytes;
}

class SetFamilyTest : public testing::Test {
 protected:
  void SetUp() override {
    dssim::DeviceConfig device;
    device.address = kDeviceAddress;
    // Class, model and MAC must match the twelve identity bytes in AttachDevice, which point the
    // attached record at this device.
    device.deviceClass = {0xC1, 0xC2, 0xC3, 0xC4};
    device.modelId = {0x41, 0x02};
    device.mac = {0x02, 0x1E, 0xC0, 0xA8, 0x00, 0x51};
    device.name = "DS-CHANGE";
    device.password = kLoginPassword;
    m_sim = std::make_unique<dssim::Simulator>(std::vector{device});
    std::string error;
    ASSERT_TRUE(m_sim->start(&error)) << error;
    m_handle = AttachDevice();
    ASSERT_EQ(dsc_Login(m_handle, kLoginPassword), DSC_OK);
    // Clearing after the login leaves only the frames a test causes itself.
    m_sim->clearLog();
  }

  void TearDown() override {
    // Only handles from AttachDevice are detached, so each test must attach through it.
    for (int32_t handle : m_handles) dsc_Detach(handle);
  }

  int32_t AttachDevice() {
    DSINFO record{};
    const uint8_t identity[12] = {0xC1, 0xC2, 0xC3, 0xC4, 0x41, 0x02,
                                  0x02, 0x1E, 0xC0, 0xA8, 0x00, 0x51};
    std::memcpy(record.DeviceClass, identity, 4);
    std::memcpy(record.ModelId, identity + 4, 2);
    std::memcpy(record.Mac, identity + 6, 6);
    // The direct flag and both addresses point at the loopback device.
    record.Flags = DSINFO_FLAG_DIRECT;
    record.ReportedAddress = record.ReplyAddress = Address(kDeviceAddress);
    int32_t handle = -1;
    EXPECT_EQ(dsc_Attach(&record, &handle), DSC_OK);
    // A 200 ms timeout with one retry keeps failing calls short; the result is not checked.
    dsc_LibSetTimeout(handle, 200, 1);
    m_handles.push_back(handle);
    return handle;
  }

  // Keeps the session-channel frames in the order the simulator logged them.
  std::vector<Bytes> SessionFrames() const {
    std::vector<Bytes> frames;
    for (const auto& entry : m_sim->log())
      if (entry.channel == Channel::Session) frames.push_back(entry.bytes);
    return frames;
  }

  // The payload of the only frame sent, after checking its header.
  Bytes OnlyPayload(uint8_t command) const {
    const auto frames = SessionFrames();
    EXPECT_EQ(frames.size(), 1u);
    // The count expectation has already failed here; returning empty avoids indexing a missing
    // frame.
    if (frames.size() != 1) return {};
    const Bytes& frame = frames[0];
    // Header layout: the command byte, a 1, then the payload length as a 16-bit big-endian number;
    // for example {81, 1, 0, 16} announces 16 payload bytes.
    EXPECT_EQ(frame[0], command);
    EXPECT_EQ(frame[1], 1);
    EXPECT_EQ(size_t{frame[2]} << 8 | frame[3], frame.size() - 4);
    return Bytes(frame.begin() + 4, frame.end());
  }

  // What the simulated device 0 stored under the command and key; empty when nothing was stored.
  Bytes Kept(uint8_t command, uint16_t key) const {
    return m_sim->setting(0, command, key).value_or(Bytes{});
  }

  std::unique_ptr<dssim::Simulator> m_sim;
  int32_t m_handle = -1;
  std::vector<int32_t> m_handles;
};

struct Refusal {
  const char* member;
  std::function<int32_t(int32_t handle)> call;
};

// Arguments that each member must refuse; all of them on a logged-in handle.
std::vector<Refusal> BadArguments() {
  // Static storage keeps the strings and buffers alive after the return, and lets the captureless
  // lambdas use them.
  static const std::string k40(40, 'n');
  static const std::string k16(16, 'p');
  static const std::string k15(15, 'k');
  static uint8_t record[640] = {};
  static const int32_t values[4] = {1, 1, 1, 1};
  const uint32_t good = Address("10.0.0.5");
  // The limits shown: names and time servers hold at most 39 characters, passwords, accounts and
  // port names 15, private keys 14; addresses ending in .0 or .255 are refused, ports above 16 are
  // refused, and time-zone indexes must lie in 0..69.
  return {
      {"SetIP last octet 0", [=](int32_t h) { return dsc_SetIP(h, 0, Address("10.0.0.0")); }},
      {"SetIP last octet 255", [=](int32_t h) { return dsc_SetIP(h, 0, Address("10.0.0.255")); }},
      {"SetIP interface 65", [=](int32_t h) { return dsc_SetIP(h, 65, good); }},
      {"SetNetmask interface -1", [=](int32_t h) { return dsc_SetNetmask(h, -1, good); }},
      {"SetGateway interface 254", [=](int32_t h) { return dsc_SetGateway(h, 254, good); }},
      {"SetIPConfig interface 65", [](int32_t h) { return dsc_SetIPConfig(h, 65, 1); }},
      {"SetDNS interface 0", [=](int32_t h) { return dsc_SetDNS(h, 0, good, good); }},
      {"SetName 40 characters", [](int32_t h) { return dsc_SetName(h, k40.c_str()); }},
      {"SetName NULL", [](int32_t h) { return dsc_SetName(h, nullptr); }},
      {"SetPassword 16 characters", [](int32_t h) { return dsc_SetPassword(h, k16.c_str()); }},
      {"SetPassword NULL", [](int32_t h) { return dsc_SetPassword(h, nullptr); }},
      {"SetPrivateKey 15 characters", [](int32_t h) { return dsc_SetPrivateKey(h, k15.c_str()); }},
      {"SetTimeServer 40 characters", [](int32_t h) { return dsc_SetTimeServer(h, k40.c_str()); }},
      {"SetTime NULL", [](int32_t h) { return dsc_SetTime(h, nullptr); }},
      {"SetWinTime NULL", [](int32_t h) { return dsc_SetWinTime(h, nullptr); }},
      {"Set_TimeZone_Index 70", [](int32_t h) { return dsc_Set_TimeZone_Index(h, 70); }},
      {"Set_TimeZone_Index -1", [](int32_t h) { return dsc_Set_TimeZone_Index(h, -1); }},
      {"SetIPLocation NULL", [](int32_t h) { return dsc_SetIPLocation(h, 0, nullptr); }},
      {"SetIPLocation text of 40",
       [](int32_t h) {
         // Forty 'x' bytes leave no NUL inside the 40-byte text, which is refused.
         uint8_t location[44];
         std::memset(location, 'x', sizeof location);
         return dsc_SetIPLocation(h, 0, location);
       }},
      {"SetSNMP NULL", [](int32_t h) { return dsc_SetSNMP(h, nullptr); }},
      {"SetMailAlert NULL", [](int32_t h) { return dsc_SetMailAlert(h, nullptr); }},
      {"SetSerialIOCtl port 17", [](int32_t h) { return dsc_SetSerialIOCtl(h, 17, 1, 2, 3); }},
      {"SetSerialFIFO port -1", [](int32_t h) { return dsc_SetSerialFIFO(h, -1, 1); }},
      {"SetSerialInterface port 17", [](int32_t h) { return dsc_SetSerialInterface(h, 17, 1); }},
      {"SetSerialPortName 16 characters",
       [](int32_t h) { return dsc_SetSerialPortName(h, 1, k16.c_str()); }},
      {"SetSerialPortName NULL", [](int32_t h) { return dsc_SetSerialPortName(h, 1, nullptr); }},
      {"SetOPMode port 17", [](int32_t h) { return dsc_SetOPMode(h, 17, 1); }},
      {"SetDataPacking NULL", [](int32_t h) { return dsc_SetDataPacking(h, 1, nullptr); }},
      {"SetDataPacking port 17", [](int32_t h) { return dsc_SetDataPacking(h, 17, record); }},
      {"SetInactivityTime port 17", [](int32_t h) { return dsc_SetInactivityTime(h, 17, 5); }},
      {"SetTCPAlive port 17", [](int32_t h) { return dsc_SetTCPAlive(h, 17, 5); }},
      {"SetDriverMode NULL", [](int32_t h) { return dsc_SetDriverMode(h, 1, nullptr); }},
      {"SetTCPSvrMode NULL", [](int32_t h) { return dsc_SetTCPSvrMode(h, 1, nullptr); }},
      {"SetTCPCliMode port 17", [](int32_t h) { return dsc_SetTCPCliMode(h, 17, record); }},
      {"SetUDPMode NULL", [](int32_t h) { return dsc_SetUDPMode(h, 1, nullptr); }},
      {"SetIPFilter NULL", [](int32_t h) { return dsc_SetIPFilter(h, 1, nullptr); }},
      {"SetAlert NULL", [](int32_t h) { return dsc_SetAlert(h, nullptr); }},
      {"SetPortAlert port 17", [](int32_t h) { return dsc_SetPortAlert(h, 17, record); }},
      {"SetMailAcount NULL password", [](int32_t h) { return dsc_SetMailAcount(h, "a", nullptr); }},
      {"SetMailAcount account of 16",
       [](int32_t h) { return dsc_SetMailAcount(h, k16.c_str(), "p"); }},
      {"RetriveMailAcount NULL",
       [](int32_t h) { return dsc_RetriveMailAcount(h, nullptr, nullptr); }},
      {"SetDIOMode 3 + 2 channels", [](int32_t h) { return dsc_SetDIOMode(h, 3, 2, values); }},
      {"SetDIOState first -1", [](int32_t h) { return dsc_SetDIOState(h, -1, 2, values); }},
      {"SetDIOState NULL", [](int32_t h) { return dsc_SetDIOState(h, 0, 2, nullptr); }},
      {"SetPPPConfig port 17", [](int32_t h) { return dsc_SetPPPConfig(h, 17, record); }},
      {"GetPPPConfig NULL", [](int32_t h) { return dsc_GetPPPConfig(h, 0, nullptr); }},
      {"SetPPPAuthTable 17 entries", [](int32_t h) { return dsc_SetPPPAuthTable(h, 17, record); }},
      {"GetPPPAuthTable NULL count",
       [](int32_t h) { return dsc_GetPPPAuthTable(h, nullptr, record); }},
  };
}

TEST_F(SetFamilyTest, BadArgumentsAreRefusedBeforeAnyTraffic) {
  for (const Refusal& refusal : BadArguments()) {
    EXPECT_EQ(refusal.call(m_handle), DSC_ERR_BAD_ARGUMENT) << refusal.member;
    // The count covers the whole test, so every argument check must happen before any frame is
    // sent.
    EXPECT_EQ(m_sim->count(0, Channel::Session), 0u) << refusal.member;
  }
}

TEST_F(SetFamilyTest, BadHandlesAndMissingLoginAreRefusedBeforeAnyTraffic) {
  // Attached but never logged in, so it passes the handle checks and reaches the login check.
  const int32_t attachedOnly = AttachDevice();
  const uint8_t record[640] = {};
  const std::vector<Refusal> members = {
      {"SetName", [](int32_t h) { return dsc_SetName(h, "x"); }},
      {"SetPassword", [](int32_t h) { return dsc_SetPassword(h, "x"); }},
      {"SetIP", [](int32_t h) { return dsc_SetIP(h, 0, Address("10.0.0.5")); }},
      {"SetSDKDevFlag", [](int32_t h) { return dsc_SetSDKDevFlag(h, 1); }},
      {"SetToFactoryDefault", [](int32_t h) { return dsc_SetToFactoryDefault(h); }},
      {"SetIPFilter", [&](int32_t h) { return dsc_SetIPFilter(h, 1, record); }},
      {"GetPPPAuthTable",
       [&](int32_t h) {
         int32_t count = 0;
         uint8_t table[640];
         return dsc_GetPPPAuthTable(h, &count, table);
       }},
  };
  for (const Refusal& member : members) {
    // Out-of-range handles fail as bad arguments, while a valid handle without a login gets
    // DSC_ERR_NOT_LOGGED_IN.
    EXPECT_EQ(member.call(512), DSC_ERR_BAD_ARGUMENT) << member.member;
    EXPECT_EQ(member.call(-1), DSC_ERR_BAD_ARGUMENT) << member.member;
    EXPECT_EQ(member.call(attachedOnly), DSC_ERR_NOT_LOGGED_IN) << member.member;
  }
  EXPECT_EQ(m_sim->count(0, Channel::Session), 0u);
}

// A member's call together with the command byte and payload its single frame must carry.
struct Layout {
  const char* member;
  std::function<int32_t(int32_t handle)> call;
  uint8_t command;
  Bytes payload;
};

TEST_F(SetFamilyTest, EachLayoutSendsItsPayload) {
  // Static so that the captureless lambdas below can read them.
  static const Bytes snmp = Pattern(164, 1);
  // All eight bytes are given, but the payload carries every byte except the fourth, 0x33.
  static const Bytes packing = Pattern(8, 0x30);
  static const Bytes server = Pattern(5, 0x40);
  static const Bytes udp = Pattern(50, 0x50);
  // Four 40-byte texts, then eight bytes from 160, then byte 168, which goes on the wire second.
  static Bytes client = Pattern(169, 0x60);
  static Bytes location = Padded("Hall 3", 44);
  location[40] = 0x11, location[41] = 0x22, location[42] = 0x33, location[43] = 0x44;
  client[39] = 'z';  // a text without its NUL is cut to 39 characters
  static const uint8_t alarm[3] = {7, 8, 9};
  // Each 16-bit alert goes little-endian, so 0x0102 is sent as 0x02 0x01, and two zero bytes
  // follow the three values.
  static const uint16_t alerts[3] = {0x0102, 0x0304, 0x0506};
  static const uint8_t driver = 0x5A;
  // 5 sets its channel's bit and 0 leaves it clear.
  static const int32_t dio[2] = {5, 0};
  const uint32_t ip = Address("192.168.7.9");
  const uint32_t dns2 = Address("8.8.4.4");

  // Expected client payload: port 3, byte 168, four texts made of the first 39 bytes of each
  // 40-byte slot plus a NUL, bytes 160..167, and zeros to 172 bytes; for text 0 the 'z' at byte 39
  // becomes 0.
  Bytes clientPayload = {3, client[168]};
  for (size_t text = 0; text < 4; ++text) {
    Bytes field(client.begin() + static_cast<long>(text * 40),
                client.begin() + static_cast<long>(text * 40 + 39));
    field.push_back(0);
    clientPayload.insert(clientPayload.end(), field.begin(), field.end());
  }
  clientPayload.insert(clientPayload.end(), client.begin() + 160, client.begin() + 168);
  clientPayload.resize(172);

  // The first byte and three zeros, then the four texts, each cut to 39 characters plus a NUL,
  // taken from offsets 4, 84, 44 and 124, so the middle two blocks swap places on the wire.
  Bytes snmpPayload = Cat({{snmp[0], 0, 0, 0}});
  for (size_t from : {4, 84, 44, 124}) {
    Bytes text(snmp.begin() + static_cast<long>(from), snmp.begin() + static_cast<long>(from + 39));
    text.push_back(0);
    snmpPayload.insert(snmpPayload.end(), text.begin(), text.end());
  }

  // Values wider than their wire field keep only the low bits: RunOrStopUserAp sends 0x101 as
  // 0x01, SetSerialIOCtl sends 0x1FF and 0x102 as 0xFF and 0x02, and SetInactivityTime sends
  // 0x12345 as 0x45 0x23 followed by zeros.
  const std::vector<Layout> layouts = {
      {"RunOrStopUserAp", [](int32_t h) { return dsc_RunOrStopUserAp(h, 0x101); }, 9, {0x01}},
      {"ClearUserAP", [](int32_t h) { return dsc_ClearUserAP(h); }, 14, {}},
      {"SetWatchdog", [](int32_t h) { return dsc_SetWatchdog(h, 1); }, 18, {1}},
      {"SetName", [](int32_t h) { return dsc_SetName(h, "Line 7"); }, 16, Padded("Line 7", 40)},
      {"SetTimeZone", [](int32_t h) { return dsc_SetTimeZone(h, -3600, 21); }, 28,
       Cat({Le32(static_cast<uint32_t>(-3600)), Le32(21)})},
      {"SetIP", [=](int32_t h) { return dsc_SetIP(h, 255, ip); }, 33,
       Cat({{192, 168, 7, 9}, Le16(255)})},
      {"SetIPConfig", [](int32_t h) { return dsc_SetIPConfig(h, 2, 1); }, 36, {2, 0, 1}},
      {"SetIPLocation", [](int32_t h) { return dsc_SetIPLocation(h, 1, location.data()); }, 37,
       Cat({Le16(1), {0, 0}, Padded("Hall 3", 40), {0x11, 0x22, 0x33, 0x44}})},
      {"SetDNS", [=](int32_t h) { return dsc_SetDNS(h, 255, ip, dns2); }, 39,
       Cat({Le16(255), {0, 0}, {192, 168, 7, 9}, {8, 8, 4, 4}})},
      {"SetSNMP", [](int32_t h) { return dsc_SetSNMP(h, snmp.data()); }, 40, snmpPayload},
      {"SetSerialIOCtl",
       [](int32_t h) { return dsc_SetSerialIOCtl(h, 2, 0x1FF, 0x102, 3); },
       49,
       {2, 0xFF, 0x02, 3}},
      {"SetSerialPortName", [](int32_t h) { return dsc_SetSerialPortName(h, 3, "COM-A"); }, 55,
       Cat({Le32(3), Padded("COM-A", 16)})},
      {"SetOPMode", [](int32_t h) { return dsc_SetOPMode(h, 4, 6); }, 65, {4, 6, 0, 0}},
      {"SetDataPacking",
       [](int32_t h) { return dsc_SetDataPacking(h, 1, packing.data()); },
       66,
       {1, 0x30, 0x31, 0x32, 0x34, 0x35, 0x36, 0x37}},
      {"SetInactivityTime",
       [](int32_t h) { return dsc_SetInactivityTime(h, 2, 0x12345); },
       68,
       {2, 0, 0, 0, 0x45, 0x23, 0, 0}},
      {"SetDriverMode", [](int32_t h) { return dsc_SetDriverMode(h, 1, &driver); }, 70, {1, 0x5A}},
      {"SetTCPSvrMode", [](int32_t h) { return dsc_SetTCPSvrMode(h, 1, server.data()); }, 71,
       Cat({{1, 0, 0, 0}, server})},
      {"SetTCPCliMode", [](int32_t h) { return dsc_SetTCPCliMode(h, 3, client.data()); }, 72,
       clientPayload},
      {"SetUDPMode", [](int32_t h) { return dsc_SetUDPMode(h, 2, udp.data()); }, 73,
       Cat({{2, 0, 0, 0}, udp})},
      {"SetAlert",
       [](int32_t h) { return dsc_SetAlert(h, alerts); },
       82,
       {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0, 0}},
      {"SetPortAlert",
       [](int32_t h) { return dsc_SetPortAlert(h, 1, alarm); },
       83,
       {1, 0, 0, 0, 7, 8, 9, 0}},
      // Channels 1 and 2: the multi flag, the first channel, the count, channel 1's bit.
      {"SetDIOMode", [](int32_t h) { return dsc_SetDIOMode(h, 1, 2, dio); }, 98, {1, 1, 2, 0x02}},
      {"SetDIOState one channel",
       [](int32_t h) { return dsc_SetDIOState(h, 3, 1, dio); },
       99,
       {0, 3, 1, 0x08}},
  };
  for (const Layout& layout : layouts) {
    // Cleared before each call, so the log then holds that member's frame alone.
    m_sim->clearLog();
    EXPECT_EQ(layout.call(m_handle), DSC_OK) << layout.member;
    EXPECT_EQ(OnlyPayload(layout.command), layout.payload) << layout.member;
  }
}

TEST_F(SetFamilyTest, ChangesAreKeptWhereTheReadsServeThem) {
  const uint32_t ip = Address("10.1.2.3");
  ASSERT_EQ(dsc_SetIP(m_handle, 1, ip), DSC_OK);
  ASSERT_EQ(dsc_SetName(m_handle, "Renamed"), DSC_OK);
  ASSERT_EQ(dsc_SetOPMode(m_handle, 0, 3), DSC_OK);
  ASSERT_EQ(dsc_SetTCPAlive(m_handle, 2, 300), DSC_OK);
  // Interface 1's address is stored under key 1, and the name under key 0.
  EXPECT_EQ(Kept(33, 1), (Bytes{10, 1, 2, 3}));
  EXPECT_EQ(Kept(16, 0), Padded("Renamed", 40));
  // Port 0 in SetOPMode sets all four ports the device has.
  for (uint16_t port = 1; port <= 4; ++port) EXPECT_EQ(Kept(65, port), Bytes{3}) << port;
  // 300 is 0x012C, stored little-endian under key 2.
  EXPECT_EQ(Kept(69, 2), (Bytes{0x2C, 0x01, 0, 0}));
}

TEST_F(SetFamilyTest, WinTimeSendsYearsSince1900AndMonthsFromZero) {
  struct Case {
    uint16_t year, month, sentYear, sentMonth;
  };
  for (const Case& c :
       {Case{2024, 1, 124, 0}, Case{1901, 12, 1, 11}, Case{1900, 0, 0, 0}, Case{1850, 5, 0, 4}}) {
    m_sim->clearLog();
    // Eight 16-bit fields, of which only year and month are changed.
    Bytes time = Cat(
        {Le16(c.year), Le16(c.month), Le16(3), Le16(14), Le16(15), Le16(9), Le16(26), Le16(535)});
    Bytes expected = time;
    std::copy_n(Le16(c.sentYear).begin(), 2, expected.begin());
    std::copy_n(Le16(c.sentMonth).begin(), 2, expected.begin() + 2);
    ASSERT_EQ(dsc_SetWinTime(m_handle, time.data()), DSC_OK) << c.year;
    EXPECT_EQ(OnlyPayload(26), expected) << c.year;
    EXPECT_EQ(time, expected) << "the caller's record is converted in place";
  }
}

TEST_F(SetFamilyTest, TimeZoneIndexSendsTheTablesOffset) {
  struct Case {
    int32_t index, offset;
  };
  // The table maps index 22 to 0, 1 to -43200, 17 to -12600, 37 to 12600, 63 to 43200, and both 64
  // and 69 to 0.
  for (const Case& c : {Case{22, 0}, Case{1, -43200}, Case{17, -12600}, Case{37, 12600},
                        Case{63, 43200}, Case{64, 0}, Case{69, 0}}) {
    m_sim->clearLog();
    ASSERT_EQ(dsc_Set_TimeZone_Index(m_handle, c.index), DSC_OK) << c.index;
    // The same command and layout as SetTimeZone, with the table's offset in place of a value from
    // the caller.
    EXPECT_EQ(OnlyPayload(28),
              Cat({Le32(static_cast<uint32_t>(c.offset)), Le32(static_cast<uint32_t>(c.index))}))
        << c.index;
  }
}

TEST_F(SetFamilyTest, SecretsReachTheDeviceMaskedAndUnmaskWithTheLoginPassword) {
  ASSERT_EQ(dsc_SetPrivateKey(m_handle, "key-14-chars!!"), DSC_OK);
  // The simulator unmasks with the login password, so it stores the key as typed.
  EXPECT_EQ(m_sim->sessionSettings(0).privateKey, "key-14-chars!!");
  const Bytes keyPayload = OnlyPayload(10);
  // The plain key must not appear anywhere in the frame; the - 1 drops the literal's terminating
  // NUL.
  EXPECT_EQ(std::search(keyPayload.begin(), keyPayload.end(), std::begin("key-14"),
                        std::end("key-14") - 1),
            keyPayload.end());

  ASSERT_EQ(dsc_SetMailAcount(m_handle, "ops@example", "mail-secret"), DSC_OK);
  EXPECT_EQ(m_sim->sessionSettings(0).mail.account, "ops@example");
  EXPECT_EQ(m_sim->sessionSettings(0).mail.password, "mail-secret");
  char account[16];
  char password[16];
  // A 0x7F fill, so the string checks show that the read wrote the terminators itself.
  std::memset(account, 0x7F, sizeof account);
  std::memset(password, 0x7F, sizeof password);
  ASSERT_EQ(dsc_RetriveMailAcount(m_handle, account, password), DSC_OK);
  EXPECT_STREQ(account, "ops@example");
  EXPECT_STREQ(password, "mail-secret");

  // The handle stays logged in with its old password; a new login needs the new one.
  ASSERT_EQ(dsc_SetPassword(m_handle, "new-password-15"), DSC_OK);
  const int32_t other = AttachDevice();
  // A new login with the old password is refused.
  EXPECT_NE(dsc_Login(other, kLoginPassword), DSC_OK);
  EXPECT_EQ(dsc_Login(other, "new-password-15"), DSC_OK);
  // The earlier session is still accepted after the password change.
  EXPECT_EQ(dsc_SetName(m_handle, "still in"), DSC_OK);
}

TEST_F(SetFamilyTest, PppConfigGoesAndComesBackPerPortAndForAllPorts) {
  Bytes record = Pattern(kPppRecordSize, 0x21);
  // Twenty-one characters without a NUL run past the 20-byte password field that starts at offset
  // 24.
  std::memcpy(record.data() + 24, "ppp-password-too-long", 21);  // 21 characters, no NUL
  ASSERT_EQ(dsc_SetPPPConfig(m_handle, 0, record.data()), DSC_OK);
  const Bytes sent = OnlyPayload(113);
  ASSERT_EQ(sent.size(), kPppPayloadSize);
  EXPECT_EQ(std::search(sent.begin(), sent.end(), record.begin() + 24, record.begin() + 30),
            sent.end())
      << "the password goes masked";

  Bytes expected = record;
  // The device keeps 19 characters, so byte 24 + 19 comes back as the terminator.
  std::memset(expected.data() + 24 + 19, 0, 1);  // cut to 19 characters
  // Bytes 62 and 63 are not carried to the device and return as zero.
  expected[62] = expected[63] = 0;               // not carried

  Bytes one(kPppRecordSize, 0xEE);
  // Port 3 returns what was written with port 0, so port 0 writes every port.
  ASSERT_EQ(dsc_GetPPPConfig(m_handle, 3, one.data()), DSC_OK);
  EXPECT_EQ(one, expected);

  Bytes all(16 * kPppRecordSize, 0xEE);
  m_sim->clearLog();
  ASSERT_EQ(dsc_GetPPPConfig(m_handle, 0, all.data()), DSC_OK);
  const auto frames = SessionFrames();
  ASSERT_EQ(frames.size(), 4u) << "one request per port the device counts";
  for (uint8_t port = 1; port <= 4; ++port) {
    // Each request is command 114, a 1, length 4, then the port in the first of four bytes.
    EXPECT_EQ(frames[port - 1u], (Bytes{114, 1, 0, 4, port, 0, 0, 0}));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                           all.begin() + (port - 1) * static_cast<long>(kPppRecordSize)))
        << unsigned{port};
  }
  // The simulated device reports four ports, so the records after the fourth keep the 0xEE fill.
  EXPECT_EQ(all[4 * kPppRecordSize], 0xEE) << "nothing beyond the ports counted";
}

TEST_F(SetFamilyTest, PppAuthTableGoesAndComesBack) {
  Bytes table(kPppAuthTableSize);
  for (size_t i = 0; i < 3; ++i) {
    const std::string name = "user" + std::to_string(i);
    // Each password is 25 characters, but only its first 20 bytes are copied into the table, with
    // no NUL.
    const std::string password = "pass-" + std::to_string(i) + std::string(20, 'x');
    std::memcpy(table.data() + i * 20, name.data(), name.size());
    std::memcpy(table.data() + 320 + i * 20, password.data(), 20);
  }
  ASSERT_EQ(dsc_SetPPPAuthTable(m_handle, 3, table.data()), DSC_OK);
  const auto kept = m_sim->sessionSettings(0).pppAuth;
  EXPECT_EQ(kept.count, 3);
  EXPECT_EQ(kept.names[2], "user2");
  // The device keeps 19 of the 20 password bytes.
  EXPECT_EQ(kept.passwords[2], "pass-2" + std::string(13, 'x'));

  int32_t count = -1;
  Bytes back(kPppAuthTableSize, 0xEE);
  ASSERT_EQ(dsc_GetPPPAuthTable(m_handle, &count, back.data()), DSC_OK);
  EXPECT_EQ(count, 3);
  Bytes expected = table;
  // Names occupy bytes 0..319 and passwords start at 320; byte 19 of each password comes back as a
  // NUL.
  for (size_t i = 0; i < 3; ++i) expected[320 + i * 20 + 19] = 0;
  EXPECT_EQ(back, expected);
}

TEST_F(SetFamilyTest, FailedSessionReadsLeaveTheirDocumentedOutputs) {
  // Status 0xFE makes the simulated device reject every session request.
  m_sim->setFaults(0, {.sessionStatus = 0xFE});
  int32_t count = 9;
  Bytes table(kPppAuthTableSize, 0xEE);
  EXPECT_EQ(dsc_GetPPPAuthTable(m_handle, &count, table.data()), DSC_ERR_DEVICE_REJECTED);
  // A failed auth-table read zeroes the count and the whole table, whereas the failed mail read
  // below leaves both buffers as they were.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(table, Bytes(kPppAuthTableSize, 0));

  char account[16] = "kept";
  char password[16] = "kept";
  EXPECT_EQ(dsc_RetriveMailAcount(m_handle, account, password), DSC_ERR_DEVICE_REJECTED);
  EXPECT_STREQ(account, "kept");
  EXPECT_STREQ(password, "kept");
}

TEST_F(SetFamilyTest, IpFilterSendsSeventeenFramesAndStopsAtTheFirstFailure) {
  const Bytes table = Pattern(kIpFilterEntries * kIpFilterEntrySize, 0x80);
  ASSERT_EQ(dsc_SetIPFilter(m_handle, 0, table.data()), DSC_OK);
  const auto frames = SessionFrames();
  // Sixteen entry frames followed by one final frame.
  ASSERT_EQ(frames.size(), 17u);
  for (size_t i = 0; i < 16; ++i) {
    // Each entry frame: command 81, a 1, length 16, then a flag of 1, the index, two zeros and the
    // entry's 12 bytes.
    Bytes expected = Cat({{81, 1, 0, 16, 1, static_cast<uint8_t>(i), 0, 0},
                          Bytes(table.begin() + static_cast<long>(i * 12),
                                table.begin() + static_cast<long>(i * 12 + 12))});
    EXPECT_EQ(frames[i], expected) << i;
  }
  // The final frame has flag 0 and index 0 and carries entry 0's bytes again.
  EXPECT_EQ(frames[16],
            Cat({{81, 1, 0, 16, 0, 0, 0, 0}, Bytes(table.begin(), table.begin() + 12)}));
  EXPECT_EQ(Kept(81, 0), Bytes{0});
  EXPECT_EQ(Kept(81, 16), Bytes(table.end() - 12, table.end()));

  m_sim->clearLog();
  m_sim->setFaults(0, {.sessionStatus = 0xFC});
  // A failure on the first frame stops the sequence, so only one frame is sent.
  EXPECT_EQ(dsc_SetIPFilter(m_handle, 1, table.data()), DSC_ERR_DEVICE_FAILED);
  EXPECT_EQ(SessionFrames().size(), 1u);
}

TEST_F(SetFamilyTest, DeviceStatusesMapToPublicCodes) {
  struct Case {
    uint8_t status;
    int32_t result;
  };
  // 0xFB maps to bad argument, 0xFC and 0xFF to device failed, 0xFD to timeout, 0xFE to rejected,
  // and 0x00 to the general failure code.
  for (const Case& c : {Case{0xFB, DSC_ERR_BAD_ARGUMENT}, Case{0xFC, DSC_ERR_DEVICE_FAILED},
                        Case{0xFD, DSC_ERR_TIMEOUT}, Case{0xFE, DSC_ERR_DEVICE_REJECTED},
                        Case{0xFF, DSC_ERR_DEVICE_FAILED}, Case{0x00, DSC_ERR_FAILED}}) {
    m_sim->setFaults(0, {.sessionStatus = c.status});
    EXPECT_EQ(dsc_SetWatchdog(m_handle, 1), c.result) << unsigned{c.status};
  }
}

// ---- Wire helpers ----

std::array<uint8_t, 16> Md5Of(const Bytes& bytes) {
  std::array<uint8_t, 16> digest{};
  unsigned int size = 0;
  // MD5 through OpenSSL's EVP interface; the returned size is ignored because an MD5 digest is 16
  // bytes.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

TEST(SetFramesTest, AuthTableReplyWithMoreThanSixteenEntriesCopiesSixteen) {
  const uint32_t tick = 0x01020304;
  std::array<uint8_t, kPppAuthPayloadSize> payload{};
  // A count of 20 exceeds the 16 entries the table can hold.
  payload[0] = 20;
  std::copy_n(Le32(tick).begin(), 4, payload.begin() + 4);
  // The mask is MD5 of the password followed by the tick in little-endian, applied to each
  // password byte with index b % 16.
  const auto mask = Md5Of(Cat({Bytes{'p', 'w'}, Le32(tick)}));
  for (size_t i = 0; i < 16; ++i) {
    // Names start at payload offset 8 and passwords at 328, both in 20-byte steps.
    payload[8 + i * 20] = static_cast<uint8_t>('A' + i);
    for (size_t b = 0; b < 20; ++b)
      payload[328 + i * 20 + b] = static_cast<uint8_t>((b == 0 ? 'a' + i : 0) ^ mask[b % 16]);
  }
  Bytes table(kPppAuthTableSize, 0xEE);
  // The count is capped at 16, and entry 15 ('P' and 'p') is the last one copied.
  EXPECT_EQ(ParsePppAuthPayload(payload, "pw", table.data()), 16);
  EXPECT_EQ(table[15 * 20], 'P');
  EXPECT_EQ(table[320 + 15 * 20], 'p');
  EXPECT_EQ(table[320 + 15 * 20 + 1], 0);
}

TEST(SetFramesTest, SecretPayloadCarriesTheTickTwiceAndTheCheckDigest) {
  const uint32_t tick = 0xA1B2C3D4;
  const auto payload = BuildSecretPayload("newpw", "old", tick);
  // The tick comes first in little-endian and again at offset 20 in big-endian.
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 4), Le32(tick));
  EXPECT_EQ(Bytes(payload.begin() + 20, payload.begin() + 24), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
  const auto mask = Md5Of(Cat({Bytes{'o', 'l', 'd'}, Le32(tick)}));
  Bytes secret(16);
  // Bytes 4..19 hold the new secret padded to 16 bytes and XORed with MD5 of the old password
  // followed by the little-endian tick.
  for (size_t i = 0; i < 16; ++i) secret[i] = payload[4 + i] ^ mask[i];
  EXPECT_EQ(secret, Padded("newpw", 16));
  // The check digest at offset 24 is MD5 of the new secret followed by the big-endian tick.
  const auto check = Md5Of(Cat({Bytes{'n', 'e', 'w', 'p', 'w'}, {0xA1, 0xB2, 0xC3, 0xD4}}));
  EXPECT_TRUE(std::equal(check.begin(), check.end(), payload.begin() + 24));
}

}  // namespace
}  // namespace vexo
