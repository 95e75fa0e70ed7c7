// The reads of device settings against a simulated device server on a loopback address.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "tools/ds-sim/get_rows.h"
#include "tools/ds-sim/simulator.h"
#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {
namespace {

using dssim::Channel;
using Bytes = std::vector<uint8_t>;

// The loopback address the shared simulator serves on. Attach also puts it in each DSINFO record
// as the device's address.
constexpr char kAddress[] = "127.0.0.61";
constexpr std::array<uint8_t, 4> kClass = {0xD1, 0xD2, 0xD3, 0xD4};
// Attach uses this model by default. DigitalChannelsGiveTheirBitInPlace expects dsc_GetMaxDIO to
// give 4 for it, and 0 when its two bytes are swapped or zero.
constexpr std::array<uint8_t, 2> kModel = {0x02, 0x41};
// Class, then model, then MAC: these 12 bytes are the identity that each request carries at
// offsets 8 to 19.
constexpr std::array<uint8_t, 6> kMac = {0x02, 0x1E, 0xC0, 0xA8, 0x00, 0x3D};
// Any byte still holding this value after a call was not written by the library.
constexpr uint8_t kUntouched = 0xEE;

// Distinct non-zero bytes, so that every offset shows where it came from.
Bytes Pattern(size_t size, uint8_t first = 1) {
  Bytes bytes(size);
  // Example: first = 1 gives 1, 2, ..., 200 and then starts again at 1 at index 200, because of i
  // % 200.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i % 200);
  return bytes;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t size) {
  // There is no bounds check, so from + size must not be larger than bytes.size().
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(from),
               bytes.begin() + static_cast<ptrdiff_t>(from + size));
}

template <typename T>
Bytes BytesOf(const T* values, size_t count) {
  // Reads the object bytes in host byte order. On a little-endian host, an int32_t 0x9234 becomes
  // 34 92 00 00.
  const auto* bytes = reinterpret_cast<const uint8_t*>(values);
  return Bytes(bytes, bytes + count * sizeof(T));
}

// Caller areas, big enough for every member, filled with kUntouched before each call.
struct Areas {
  // The largest list filled here is 100 netstat entries of 16 bytes, 1600 bytes.
  std::array<uint8_t, 4096> table;
  // The largest record checked is 364 bytes from dsc_GetMailAlert, with the byte after it read to
  // see that it was left alone.
  std::array<uint8_t, 512> record;
  // Scalar outputs such as counts, flags, indexes and enable bytes.
  int32_t first;
  int32_t second;
  uint32_t address;
  // Eight 16-bit fields, 16 bytes, for the time and alert reads.
  uint16_t time[8];

  // SetUp calls this, and tests call it again between calls so that each check sees only what the
  // latest call wrote.
  void Reset() {
    table.fill(kUntouched);
    record.fill(kUntouched);
    // memset uses only the low byte of its value, so first becomes 0xEEEEEEEE.
    std::memset(&first, kUntouched, sizeof first);
    std::memset(&second, kUntouched, sizeof second);
    std::memset(&address, kUntouched, sizeof address);
    std::memset(time, kUntouched, sizeof time);
  }
};

// Each call takes nothing but the handle, so one list can be run against good and bad handles
// alike.
struct Member {
  const char* name;
  std::function<int32_t(int32_t handle)> call;
};

// Every read with arguments that are good, so that only the handle can be wrong.
std::vector<Member> EveryRead(Areas& a) {
  // These pointers and the lambdas that capture them point into the Areas passed in, so the
  // returned list is valid only while that Areas lives.
  char* text = reinterpret_cast<char*>(a.record.data());
  void* record = a.record.data();
  void* table = a.table.data();
  auto* bytes = a.table.data();
  // Typed views of table for outputs made of 32-bit, 16-bit or unsigned words.
  auto* words = reinterpret_cast<int32_t*>(a.table.data());
  auto* halves = reinterpret_cast<uint16_t*>(a.table.data());
  auto* unsignedWords = reinterpret_cast<uint32_t*>(a.table.data());
  // The interfaces 0, 64 and 255 are accepted here, while BadArguments expects 65, 254, 256 and -1
  // to be refused. A maximum of 256 is accepted and 257 refused. Port 0 means every port, except
  // for dsc_GetTCPClientMode, which needs a real port.
  return {
      {"GetName", [=](int32_t h) { return dsc_GetName(h, text); }},
      {"GetFsInfo", [=](int32_t h) { return dsc_GetFsInfo(h, record); }},
      {"GetWatchdog", [&a](int32_t h) { return dsc_GetWatchdog(h, &a.first); }},
      {"GetDebug", [&a](int32_t h) { return dsc_GetDebug(h, &a.first); }},
      {"GetNetstat", [&a, table](int32_t h) { return dsc_GetNetstat(h, 256, &a.first, table); }},
      {"GetNetstat_ex",
       [&a, table](int32_t h) { return dsc_GetNetstat_ex(h, 256, &a.first, table); }},
      {"GetAPInfo", [=](int32_t h) { return dsc_GetAPInfo(h, record); }},
      {"GetKernelInfo", [=](int32_t h) { return dsc_GetKernelInfo(h, record); }},
      {"GetAPStatus", [&a](int32_t h) { return dsc_GetAPStatus(h, &a.first); }},
      {"GetEnvironmentMode", [&a](int32_t h) { return dsc_GetEnvironmentMode(h, &a.first); }},
      {"GetConsole", [&a](int32_t h) { return dsc_GetConsole(h, &a.first); }},
      {"GetTime", [&a](int32_t h) { return dsc_GetTime(h, a.time); }},
      {"GetWinTime", [&a](int32_t h) { return dsc_GetWinTime(h, a.time); }},
      {"GetTimeServer", [=](int32_t h) { return dsc_GetTimeServer(h, text); }},
      {"GetTimeZone", [&a](int32_t h) { return dsc_GetTimeZone(h, &a.first, &a.second); }},
      {"Get_TimeZone_Index", [&a](int32_t h) { return dsc_Get_TimeZone_Index(h, &a.first); }},
      {"GetIP", [&a](int32_t h) { return dsc_GetIP(h, 0, &a.address); }},
      {"GetNetmask", [&a](int32_t h) { return dsc_GetNetmask(h, 64, &a.address); }},
      {"GetGateway", [&a](int32_t h) { return dsc_GetGateway(h, 255, &a.address); }},
      {"GetIPConfig", [&a](int32_t h) { return dsc_GetIPConfig(h, 1, &a.first); }},
      {"GetIPLocation", [=](int32_t h) { return dsc_GetIPLocation(h, 1, record); }},
      {"GetIfConfig", [&a, table](int32_t h) { return dsc_GetIfConfig(h, 64, &a.first, table); }},
      {"GetDNS",
       [&a](int32_t h) {
         // The second DNS output is a uint32_t, so the int32_t field second is reinterpreted to
         // receive it.
         return dsc_GetDNS(h, 0, &a.address, reinterpret_cast<uint32_t*>(&a.second));
       }},
      {"GetSNMP", [=](int32_t h) { return dsc_GetSNMP(h, record); }},
      {"GetMailAlert", [=](int32_t h) { return dsc_GetMailAlert(h, record); }},
      {"GetSerialIOCtl", [=](int32_t h) { return dsc_GetSerialIOCtl(h, 0, 1, table); }},
      {"GetSerialFIFO", [=](int32_t h) { return dsc_GetSerialFIFO(h, 4, 1, bytes); }},
      {"GetSerialInterface", [=](int32_t h) { return dsc_GetSerialInterface(h, 1, 0, bytes); }},
      {"GetSerialLineStatus", [=](int32_t h) { return dsc_GetSerialLineStatus(h, 0, bytes); }},
      {"GetSerialDataCount", [=](int32_t h) { return dsc_GetSerialDataCount(h, 0, table); }},
      {"GetSerialPortName",
       [=](int32_t h) { return dsc_GetSerialPortName(h, 0, reinterpret_cast<char*>(bytes)); }},
      {"GetOpMode", [=](int32_t h) { return dsc_GetOpMode(h, 0, words); }},
      {"GetDataPacking", [=](int32_t h) { return dsc_GetDataPacking(h, 0, table); }},
      {"GetInactivityTime", [=](int32_t h) { return dsc_GetInactivityTime(h, 0, halves); }},
      {"GetTCPAliveTime", [=](int32_t h) { return dsc_GetTCPAliveTime(h, 0, halves); }},
      {"GetDriverMode", [=](int32_t h) { return dsc_GetDriverMode(h, 0, bytes); }},
      {"GetTCPServerMode", [=](int32_t h) { return dsc_GetTCPServerMode(h, 0, table); }},
      {"GetTCPClientMode", [=](int32_t h) { return dsc_GetTCPClientMode(h, 1, record); }},
      {"GetUDPMode", [=](int32_t h) { return dsc_GetUDPMode(h, 0, table); }},
      {"GetIPFilter", [&a, table](int32_t h) { return dsc_GetIPFilter(h, 0, &a.first, table); }},
      {"GetAlert", [&a](int32_t h) { return dsc_GetAlert(h, a.time); }},
      {"GetPortAlert", [=](int32_t h) { return dsc_GetPortAlert(h, 0, unsignedWords); }},
      {"GetPPPStatus", [=](int32_t h) { return dsc_GetPPPStatus(h, 0, table); }},
      {"GetPPPStatistic", [=](int32_t h) { return dsc_GetPPPStatistic(h, 0, table); }},
      {"GetRouting", [&a, table](int32_t h) { return dsc_GetRouting(h, &a.first, table); }},
      {"GetDIOMode", [=](int32_t h) { return dsc_GetDIOMode(h, 0, 4, words); }},
      {"GetDIOState", [=](int32_t h) { return dsc_GetDIOState(h, 1, 3, words); }},
      {"GetMaxDIO", [&a](int32_t h) { return dsc_GetMaxDIO(h, &a.first); }},
  };
}

// On an attached handle, each with one argument that is refused.
std::vector<Member> BadArguments(Areas& a) {
  // Each entry makes exactly one argument null or out of range and keeps the rest valid, so a
  // refusal can only come from that argument.
  void* record = a.record.data();
  void* table = a.table.data();
  auto* bytes = a.table.data();
  auto* words = reinterpret_cast<int32_t*>(a.table.data());
  // The limits tested include ports 17 and -1, dsc_GetTCPClientMode port 0, IP filter selector
  // 256, and the DIO ranges 2 + 3 and a negative first channel or count, on a model that EveryRead
  // reads four channels from.
  return {
      {"GetName NULL", [](int32_t h) { return dsc_GetName(h, nullptr); }},
      {"GetFsInfo NULL", [](int32_t h) { return dsc_GetFsInfo(h, nullptr); }},
      {"GetWatchdog NULL", [](int32_t h) { return dsc_GetWatchdog(h, nullptr); }},
      {"GetDebug NULL", [](int32_t h) { return dsc_GetDebug(h, nullptr); }},
      {"GetNetstat maximum 0",
       [&a, table](int32_t h) { return dsc_GetNetstat(h, 0, &a.first, table); }},
      {"GetNetstat maximum 257",
       [&a, table](int32_t h) { return dsc_GetNetstat(h, 257, &a.first, table); }},
      {"GetNetstat NULL count",
       [table](int32_t h) { return dsc_GetNetstat(h, 1, nullptr, table); }},
      {"GetNetstat NULL table",
       [&a](int32_t h) { return dsc_GetNetstat(h, 1, &a.first, nullptr); }},
      {"GetNetstat_ex maximum 0",
       [&a, table](int32_t h) { return dsc_GetNetstat_ex(h, 0, &a.first, table); }},
      {"GetNetstat_ex maximum 257",
       [&a, table](int32_t h) { return dsc_GetNetstat_ex(h, 257, &a.first, table); }},
      {"GetNetstat_ex NULL table",
       [&a](int32_t h) { return dsc_GetNetstat_ex(h, 1, &a.first, nullptr); }},
      {"GetAPInfo NULL", [](int32_t h) { return dsc_GetAPInfo(h, nullptr); }},
      {"GetKernelInfo NULL", [](int32_t h) { return dsc_GetKernelInfo(h, nullptr); }},
      {"GetAPStatus NULL", [](int32_t h) { return dsc_GetAPStatus(h, nullptr); }},
      {"GetEnvironmentMode NULL", [](int32_t h) { return dsc_GetEnvironmentMode(h, nullptr); }},
      {"GetConsole NULL", [](int32_t h) { return dsc_GetConsole(h, nullptr); }},
      {"GetTime NULL", [](int32_t h) { return dsc_GetTime(h, nullptr); }},
      {"GetWinTime NULL", [](int32_t h) { return dsc_GetWinTime(h, nullptr); }},
      {"GetTimeServer NULL", [](int32_t h) { return dsc_GetTimeServer(h, nullptr); }},
      {"GetTimeZone NULL index", [&a](int32_t h) { return dsc_GetTimeZone(h, &a.first, nullptr); }},
      {"GetTimeZone NULL offset",
       [&a](int32_t h) { return dsc_GetTimeZone(h, nullptr, &a.first); }},
      {"Get_TimeZone_Index NULL", [](int32_t h) { return dsc_Get_TimeZone_Index(h, nullptr); }},
      {"GetIP interface 65", [&a](int32_t h) { return dsc_GetIP(h, 65, &a.address); }},
      {"GetIP interface -1", [&a](int32_t h) { return dsc_GetIP(h, -1, &a.address); }},
      {"GetIP interface 254", [&a](int32_t h) { return dsc_GetIP(h, 254, &a.address); }},
      {"GetIP NULL", [](int32_t h) { return dsc_GetIP(h, 0, nullptr); }},
      {"GetNetmask interface 65", [&a](int32_t h) { return dsc_GetNetmask(h, 65, &a.address); }},
      {"GetGateway interface 256", [&a](int32_t h) { return dsc_GetGateway(h, 256, &a.address); }},
      {"GetIPConfig interface 65", [&a](int32_t h) { return dsc_GetIPConfig(h, 65, &a.first); }},
      {"GetIPLocation interface 65", [=](int32_t h) { return dsc_GetIPLocation(h, 65, record); }},
      {"GetIPLocation NULL", [](int32_t h) { return dsc_GetIPLocation(h, 0, nullptr); }},
      {"GetIfConfig maximum 65",
       [&a, table](int32_t h) { return dsc_GetIfConfig(h, 65, &a.first, table); }},
      {"GetIfConfig maximum 0",
       [&a, table](int32_t h) { return dsc_GetIfConfig(h, 0, &a.first, table); }},
      {"GetDNS interface 65",
       [&a](int32_t h) { return dsc_GetDNS(h, 65, &a.address, &a.address); }},
      {"GetDNS NULL second", [&a](int32_t h) { return dsc_GetDNS(h, 0, &a.address, nullptr); }},
      {"GetSNMP NULL", [](int32_t h) { return dsc_GetSNMP(h, nullptr); }},
      {"GetMailAlert NULL", [](int32_t h) { return dsc_GetMailAlert(h, nullptr); }},
      {"GetSerialIOCtl port 17", [=](int32_t h) { return dsc_GetSerialIOCtl(h, 17, 0, table); }},
      {"GetSerialFIFO port -1", [=](int32_t h) { return dsc_GetSerialFIFO(h, -1, 0, bytes); }},
      {"GetSerialInterface NULL",
       [](int32_t h) { return dsc_GetSerialInterface(h, 1, 0, nullptr); }},
      {"GetSerialLineStatus port 17",
       [=](int32_t h) { return dsc_GetSerialLineStatus(h, 17, bytes); }},
      {"GetSerialDataCount port 17",
       [=](int32_t h) { return dsc_GetSerialDataCount(h, 17, table); }},
      {"GetSerialPortName NULL", [](int32_t h) { return dsc_GetSerialPortName(h, 1, nullptr); }},
      {"GetOpMode port 17", [=](int32_t h) { return dsc_GetOpMode(h, 17, words); }},
      {"GetDataPacking port 17", [=](int32_t h) { return dsc_GetDataPacking(h, 17, table); }},
      {"GetInactivityTime NULL", [](int32_t h) { return dsc_GetInactivityTime(h, 1, nullptr); }},
      {"GetTCPAliveTime port 17",
       [=](int32_t h) { return dsc_GetTCPAliveTime(h, 17, reinterpret_cast<uint16_t*>(bytes)); }},
      {"GetDriverMode port 17", [=](int32_t h) { return dsc_GetDriverMode(h, 17, bytes); }},
      {"GetTCPServerMode port 17", [=](int32_t h) { return dsc_GetTCPServerMode(h, 17, table); }},
      {"GetTCPClientMode port 0", [=](int32_t h) { return dsc_GetTCPClientMode(h, 0, record); }},
      {"GetTCPClientMode port 17", [=](int32_t h) { return dsc_GetTCPClientMode(h, 17, record); }},
      {"GetUDPMode port 17", [=](int32_t h) { return dsc_GetUDPMode(h, 17, table); }},
      {"GetIPFilter selector 256",
       [&a, table](int32_t h) { return dsc_GetIPFilter(h, 256, &a.first, table); }},
      {"GetIPFilter NULL enable",
       [table](int32_t h) { return dsc_GetIPFilter(h, 0, nullptr, table); }},
      {"GetIPFilter NULL table",
       [&a](int32_t h) { return dsc_GetIPFilter(h, 0, &a.first, nullptr); }},
      {"GetAlert NULL", [](int32_t h) { return dsc_GetAlert(h, nullptr); }},
      {"GetPortAlert port 17",
       [=](int32_t h) { return dsc_GetPortAlert(h, 17, reinterpret_cast<uint32_t*>(table)); }},
      {"GetPPPStatus port 17", [=](int32_t h) { return dsc_GetPPPStatus(h, 17, table); }},
      {"GetPPPStatistic NULL", [](int32_t h) { return dsc_GetPPPStatistic(h, 1, nullptr); }},
      {"GetRouting NULL count", [table](int32_t h) { return dsc_GetRouting(h, nullptr, table); }},
      {"GetRouting NULL table", [&a](int32_t h) { return dsc_GetRouting(h, &a.first, nullptr); }},
      {"GetDIOMode 2 + 3 channels", [=](int32_t h) { return dsc_GetDIOMode(h, 2, 3, words); }},
      {"GetDIOMode first -1", [=](int32_t h) { return dsc_GetDIOMode(h, -1, 2, words); }},
      {"GetDIOState count -1", [=](int32_t h) { return dsc_GetDIOState(h, 2, -1, words); }},
      {"GetDIOState NULL", [](int32_t h) { return dsc_GetDIOState(h, 0, 1, nullptr); }},
      {"GetMaxDIO NULL", [](int32_t h) { return dsc_GetMaxDIO(h, nullptr); }},
  };
}

// One simulator serves the whole suite, and each test gets a freshly attached handle.
class GetFamilyTest : public testing::Test {
 protected:
  // Runs once before the first test. It sets up a single device whose identity matches the DSINFO
  // records that Attach builds.
  static void SetUpTestSuite() {
    dssim::DeviceConfig device;
    device.address = kAddress;
    device.deviceClass = kClass;
    device.modelId = kModel;
    device.mac = kMac;
    device.name = "DS-READ";
    device.password = "secret";
    // A static raw pointer keeps the simulator alive across all tests until TearDownTestSuite
    // deletes it.
    s_sim = new dssim::Simulator({device});
    std::string error;
    // error is filled with the reason when start fails.
    ASSERT_TRUE(s_sim->start(&error)) << error;
  }

  static void TearDownTestSuite() {
    delete s_sim;
    s_sim = nullptr;
  }

  // Each test starts with a device that answers normally, an empty request log, untouched areas
  // and one attached handle.
  void SetUp() override {
    ASSERT_NE(s_sim, nullptr);
    // The simulator is shared, so faults set by ExpectNoAnswerSoon in an earlier test would
    // otherwise carry over.
    s_sim->setFaults(0, {});
    s_sim->clearLog();
    m_areas.Reset();
    m_handle = Attach(kModel);
  }

  void TearDown() override {
    // Detaches every handle that Attach handed out during the test, m_handle included. A handle
    // the test already detached is detached again, and the result is ignored.
    for (int32_t handle : m_handles) dsc_Detach(handle);
  }

  // Builds the record directly, without a search: the fixed identity, the given model, the direct
  // flag, and kAddress as both the reported and the reply address.
  int32_t Attach(std::array<uint8_t, 2> model) {
    DSINFO record{};
    std::copy(kClass.begin(), kClass.end(), record.DeviceClass);
    std::copy(model.begin(), model.end(), record.ModelId);
    std::copy(kMac.begin(), kMac.end(), record.Mac);
    record.Flags = DSINFO_FLAG_DIRECT;
    // inet_pton stores the address in network byte order.
    inet_pton(AF_INET, kAddress, &record.ReportedAddress);
    record.ReplyAddress = record.ReportedAddress;
    int32_t handle = -1;
    // EXPECT is used because this function returns a value. If attaching fails, handle stays -1
    // and is still returned and recorded.
    EXPECT_EQ(dsc_Attach(&record, &handle), DSC_OK);
    // A longer wait and two tries, compared with ExpectNoAnswerSoon's 30 and 1.
    dsc_LibSetTimeout(handle, 300, 2);
    m_handles.push_back(handle);
    return handle;
  }

  // Fails fast: one try with a short wait.
  void ExpectNoAnswerSoon(dssim::Faults faults) {
    // Device 0 is the only device. The faults last until the next SetUp clears them.
    s_sim->setFaults(0, faults);
    // Only m_handle gets the short timeout. Other handles attached in the test keep 300 and 2.
    dsc_LibSetTimeout(m_handle, 30, 1);
  }

  // The key is the port, interface or place the value belongs to, or 0 for a setting that has only
  // one value.
  static void Keep(uint8_t command, uint16_t key, Bytes value) {
    s_sim->setSetting(0, command, key, std::move(value));
  }

  // Only datagram entries count as requests, kept in the order the log holds them.
  static std::vector<Bytes> Requests() {
    std::vector<Bytes> requests;
    for (const auto& entry : s_sim->log())
      if (entry.channel == Channel::Datagram) requests.push_back(entry.bytes);
    return requests;
  }

  // Skips the 8 header bytes and the 12 identity bytes.
  static Bytes PayloadOf(const Bytes& request) {
    return Bytes(request.begin() + 20, request.end());
  }

  static dssim::Simulator* s_sim;
  Areas m_areas;
  int32_t m_handle = -1;
  std::vector<int32_t> m_handles;
};

dssim::Simulator* GetFamilyTest::s_sim = nullptr;

// Also shows that EveryRead's arguments are good, which the refusal test depends on.
TEST_F(GetFamilyTest, EveryReadIsAnsweredByTheSimulator) {
  for (const Member& member : EveryRead(m_areas))
    EXPECT_EQ(member.call(m_handle), DSC_OK) << member.name;
}

TEST_F(GetFamilyTest, BadHandlesAndArgumentsAreRefusedWithoutTraffic) {
  // A handle that was valid once but is now detached. Together with -1 and 512, it must be refused
  // before anything is sent.
  const int32_t detached = Attach(kModel);
  ASSERT_EQ(dsc_Detach(detached), DSC_OK);
  for (const Member& member : EveryRead(m_areas))
    for (int32_t handle : {-1, 512, detached})
      EXPECT_EQ(member.call(handle), DSC_ERR_BAD_ARGUMENT) << member.name << " handle " << handle;
  for (const Member& member : BadArguments(m_areas))
    EXPECT_EQ(member.call(m_handle), DSC_ERR_BAD_ARGUMENT) << member.name;
  // SetUp cleared the log, and attaching sends no datagram, as the request count in
  // DigitalChannelsGiveTheirBitInPlace also shows. Any entry here would therefore come from a call
  // that should have been refused.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(GetFamilyTest, RequestsCarryTheIdentityAndThePayloadOfTheirLayout) {
  auto& a = m_areas;
  // Worked payloads: GetIP interface 255 gives FF 00, GetNetstat 200 gives 00 C8 (big-endian), and
  // GetSerialIOCtl selector 0x107 sends only its low byte 07. GetDIOState channels 1 to 3 gives 01
  // 01 03, and GetNetstat_ex 5 gives 00 05 00 00.
  struct Case {
    const char* layout;
    std::function<int32_t()> call;
    uint8_t command;
    Bytes payload;
  } cases[] = {
      {"none",
       [&] { return dsc_GetName(m_handle, reinterpret_cast<char*>(a.record.data())); },
       kUdpName,
       {}},
      {"interface", [&] { return dsc_GetIP(m_handle, 255, &a.address); }, kUdpIp, {0xFF, 0x00}},
      {"interface 0",
       [&] { return dsc_GetDNS(m_handle, 0, &a.address, &a.address); },
       kUdpDns,
       {0x00, 0x00}},
      {"maximum",
       [&] { return dsc_GetNetstat(m_handle, 200, &a.first, a.table.data()); },
       kUdpNetstat,
       {0x00, 0xC8}},
      {"port",
       [&] { return dsc_GetSerialLineStatus(m_handle, 3, a.table.data()); },
       kUdpSerialLineStatus,
       {0x03}},
      {"port and selector",
       [&] { return dsc_GetSerialIOCtl(m_handle, 2, 0x107, a.table.data()); },
       kUdpSerialIoCtl,
       {0x02, 0x07}},
      {"port and zero",
       [&] { return dsc_GetDataPacking(m_handle, 4, a.table.data()); },
       kUdpDataPacking,
       {0x04, 0x00}},
      {"port word",
       [&] { return dsc_GetPortAlert(m_handle, 4, reinterpret_cast<uint32_t*>(a.table.data())); },
       kUdpPortAlert,
       {0x04, 0, 0, 0}},
      {"client port",
       [&] { return dsc_GetTCPClientMode(m_handle, 4, a.record.data()); },
       kUdpTcpClientMode,
       {0x04}},
      {"selector",
       [&] { return dsc_GetIPFilter(m_handle, 3, &a.first, a.table.data()); },
       kUdpIpFilter,
       {0x03}},
      {"zero word",
       [&] { return dsc_GetRouting(m_handle, &a.first, a.table.data()); },
       kUdpRouting,
       {0, 0, 0, 0}},
      {"one channel",
       [&] { return dsc_GetDIOMode(m_handle, 0, 1, reinterpret_cast<int32_t*>(a.table.data())); },
       kUdpDioMode,
       {0x00, 0x00, 0x01}},
      {"channels",
       [&] { return dsc_GetDIOState(m_handle, 1, 3, reinterpret_cast<int32_t*>(a.table.data())); },
       kUdpDioState,
       {0x01, 0x01, 0x03}},
      {"page",
       [&] { return dsc_GetNetstat_ex(m_handle, 5, &a.first, a.table.data()); },
       kUdpNetstatPaged,
       {0x00, 0x05, 0x00, 0x00}},
  };
  // The log is cleared before each case, so the single request found belongs to that case.
  for (const Case& c : cases) {
    s_sim->clearLog();
    ASSERT_EQ(c.call(), DSC_OK) << c.layout;
    const std::vector<Bytes> requests = Requests();
    // With the simulator answering, exactly one datagram is expected, with no retry.
    ASSERT_EQ(requests.size(), 1u) << c.layout;
    const Bytes& request = requests[0];
    ASSERT_EQ(request.size(), 20 + c.payload.size()) << c.layout;
    // Byte 3 is the whole request length: 20 with no payload, 22 with a two-byte payload.
    EXPECT_EQ(Slice(request, 0, 8),
              (Bytes{c.command, 0, 0, static_cast<uint8_t>(request.size()), 0, 0, 0, 0}))
        << c.layout;
    Bytes identity(kClass.begin(), kClass.end());
    identity.insert(identity.end(), kModel.begin(), kModel.end());
    identity.insert(identity.end(), kMac.begin(), kMac.end());
    EXPECT_EQ(Slice(request, 8, 12), identity) << c.layout;
    EXPECT_EQ(PayloadOf(request), c.payload) << c.layout;
  }
}

// Storing the same Pattern for many commands means each output byte can be traced back to its
// offset in the stored value.
TEST_F(GetFamilyTest, RecordsTakeEachValueAtItsOffset) {
  auto& a = m_areas;
  const Bytes data = Pattern(364);
  for (uint8_t command : {kUdpApInfo, kUdpIpLocation, kUdpSnmp, kUdpMailAlert, kUdpFsInfo,
                          kUdpKernelInfo, kUdpTime, kUdpAlert, kUdpTimeZone})
    Keep(command, 0, data);
  // Key 7, because dsc_GetIPLocation is read for interface 7 below. Likewise, the GetIP value is
  // kept under interface 9.
  Keep(kUdpIpLocation, 7, data);
  Keep(kUdpDns, 0, data);
  Keep(kUdpIp, 9, data);
  // A single byte, above 0x7F, to show how it is widened.
  Keep(kUdpIpConfig, 2, {0xB7});

  ASSERT_EQ(dsc_GetAPInfo(m_handle, a.record.data()), DSC_OK);
  // The first 56 bytes of the AP info record.
  Bytes out(a.record.begin(), a.record.begin() + 56);
  EXPECT_EQ(Slice(out, 0, 50), Slice(data, 0, 50)) << "text, 32-bit at 40, 16-bit at 44, 46..49";
  // Bytes 50 and 51 are never written, so the record has a two-byte gap before the value at 52.
  EXPECT_EQ(Slice(out, 50, 2), (Bytes{kUntouched, kUntouched}));
  EXPECT_EQ(Slice(out, 52, 4), Slice(data, 52, 4));

  a.Reset();
  ASSERT_EQ(dsc_GetSNMP(m_handle, a.record.data()), DSC_OK);
  // SNMP layout: one byte, three untouched bytes, then four 40-byte texts.
  out.assign(a.record.begin(), a.record.begin() + 164);
  EXPECT_EQ(out[0], data[0]);
  EXPECT_EQ(Slice(out, 1, 3), Bytes(3, kUntouched));
  EXPECT_EQ(Slice(out, 4, 40), Slice(data, 4, 40));
  EXPECT_EQ(Slice(out, 44, 40), Slice(data, 84, 40)) << "the second and third texts trade places";
  EXPECT_EQ(Slice(out, 84, 40), Slice(data, 44, 40));
  EXPECT_EQ(Slice(out, 124, 40), Slice(data, 124, 40));

  // Each of these records is copied whole, so the stored bytes land at the same offsets up to its
  // size.
  struct Whole {
    const char* name;
    std::function<int32_t()> call;
    size_t size;
  } wholes[] = {
      {"GetIPLocation", [&] { return dsc_GetIPLocation(m_handle, 7, a.record.data()); }, 44},
      {"GetMailAlert", [&] { return dsc_GetMailAlert(m_handle, a.record.data()); }, 364},
      {"GetFsInfo", [&] { return dsc_GetFsInfo(m_handle, a.record.data()); }, 48},
      {"GetKernelInfo", [&] { return dsc_GetKernelInfo(m_handle, a.record.data()); }, 16},
      {"GetTime",
       [&] { return dsc_GetTime(m_handle, reinterpret_cast<uint16_t*>(a.record.data())); }, 16},
      {"GetAlert",
       [&] { return dsc_GetAlert(m_handle, reinterpret_cast<uint16_t*>(a.record.data())); }, 6},
  };
  for (const Whole& w : wholes) {
    a.Reset();
    ASSERT_EQ(w.call(), DSC_OK) << w.name;
    EXPECT_EQ(Slice(Bytes(a.record.begin(), a.record.end()), 0, w.size), Slice(data, 0, w.size))
        << w.name;
    // The untouched byte at offset size shows the copy ends exactly at the record size.
    EXPECT_EQ(a.record[w.size], kUntouched) << w.name;
  }

  // The time zone gives two 32-bit values, from stored bytes 0 to 3 and 4 to 7. The index read
  // that follows gives only the second.
  ASSERT_EQ(dsc_GetTimeZone(m_handle, &a.first, &a.second), DSC_OK);
  EXPECT_EQ(BytesOf(&a.first, 1), Slice(data, 0, 4));
  EXPECT_EQ(BytesOf(&a.second, 1), Slice(data, 4, 4));
  a.Reset();
  ASSERT_EQ(dsc_Get_TimeZone_Index(m_handle, &a.first), DSC_OK);
  EXPECT_EQ(BytesOf(&a.first, 1), Slice(data, 4, 4));
  uint32_t second = 0;
  // Both addresses are copied as they arrive, with no change of byte order.
  ASSERT_EQ(dsc_GetDNS(m_handle, 0, &a.address, &second), DSC_OK);
  EXPECT_EQ(BytesOf(&a.address, 1), Slice(data, 0, 4));
  EXPECT_EQ(BytesOf(&second, 1), Slice(data, 4, 4));
  ASSERT_EQ(dsc_GetIP(m_handle, 9, &a.address), DSC_OK);
  EXPECT_EQ(BytesOf(&a.address, 1), Slice(data, 0, 4));
  ASSERT_EQ(dsc_GetIPConfig(m_handle, 2, &a.first), DSC_OK);
  // 0xB7 becomes 183: the byte is widened without sign extension.
  EXPECT_EQ(a.first, 0xB7) << "the mode byte, widened";
}

TEST_F(GetFamilyTest, TextsStopAtTheirFieldAndLeaveTheLastByte) {
  auto& a = m_areas;
  // 40 bytes with no NUL fill the whole field.
  Keep(kUdpName, 0, Bytes(40, 'N'));
  char name[41];
  std::memset(name, kUntouched, sizeof name);
  // At most 39 bytes are copied, and no terminator is written within the 40-byte field.
  ASSERT_EQ(dsc_GetName(m_handle, name), DSC_OK);
  EXPECT_EQ(std::string(name, 39), std::string(39, 'N'));
  EXPECT_EQ(static_cast<uint8_t>(name[39]), kUntouched) << "the 40th byte is left as it was";

  // A 12-character name followed by NULs, with a stray byte after the terminator.
  Bytes server(40, 0);
  std::memcpy(server.data(), "pool.ntp.org", 12);
  server[20] = 'X';  // beyond the NUL: not copied
  Keep(kUdpTimeServer, 0, server);
  ASSERT_EQ(dsc_GetTimeServer(m_handle, reinterpret_cast<char*>(a.record.data())), DSC_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(a.record.data()), "pool.ntp.org");
  // The text stops at its NUL and bytes 12 to 38 come back zero, giving a field of 39 bytes.
  EXPECT_EQ(Slice(Bytes(a.record.begin(), a.record.end()), 12, 27), Bytes(27, 0));

  // With port 0, each port gets a 16-byte entry. Port 1 fills its full 16 bytes. Port 2 stops at
  // its NUL and the rest of its entry is zero-filled, so 'Z' is dropped.
  Keep(kUdpSerialPortName, 1, Bytes(16, 'P'));
  Keep(kUdpSerialPortName, 2, {'C', 'O', 'M', '2', 0, 'Z'});
  ASSERT_EQ(dsc_GetSerialPortName(m_handle, 0, reinterpret_cast<char*>(a.table.data())), DSC_OK);
  const Bytes table(a.table.begin(), a.table.end());
  EXPECT_EQ(Slice(table, 0, 16), Bytes(16, 'P'));
  EXPECT_EQ(Slice(table, 16, 16), (Bytes{'C', 'O', 'M', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The watchdog gives 1 when either of its two bytes is non-zero. The other reads take two bytes
// with the second as the high byte, zero-extended: 34 92 becomes 0x9234.
TEST_F(GetFamilyTest, ValuesAreWidenedAndTheWatchdogIsAFlag) {
  int32_t value = -1;
  for (const auto& [kept, expected] : std::vector<std::pair<Bytes, int32_t>>{
           {{0x00, 0x01}, 1}, {{0x01, 0x00}, 1}, {{0x00, 0x00}, 0}}) {
    Keep(kUdpWatchdog, 0, kept);
    ASSERT_EQ(dsc_GetWatchdog(m_handle, &value), DSC_OK);
    EXPECT_EQ(value, expected);
  }
  struct Case {
    uint8_t command;
    int32_t (*read)(int32_t, int32_t*);
  } cases[] = {{kUdpDebug, dsc_GetDebug},
               {kUdpApStatus, dsc_GetAPStatus},
               {kUdpEnvironmentMode, dsc_GetEnvironmentMode},
               {kUdpConsole, dsc_GetConsole}};
  for (const Case& c : cases) {
    Keep(c.command, 0, {0x34, 0x92});
    value = -1;
    ASSERT_EQ(c.read(m_handle, &value), DSC_OK);
    // int{} prints the command code as a number rather than as a character.
    EXPECT_EQ(value, 0x9234) << int{c.command};
  }
}

// Values are kept for ports 1 to 20, but a read with port 0 copies only the 4 ports this device
// counts.
TEST_F(GetFamilyTest, PerPortReadsCopyOneEntryOrEveryPortUpToSixteen) {
  auto& a = m_areas;
  for (uint16_t port = 1; port <= 20; ++port) {
    Keep(kUdpSerialLineStatus, port, {static_cast<uint8_t>(0x40 + port)});
    Keep(kUdpOpMode, port, {static_cast<uint8_t>(0x80 + port)});
    // Four-byte entries whose first two bytes are read as a little-endian 16-bit value: port 1
    // gives 0x1201.
    Keep(kUdpInactivityTime, port, {static_cast<uint8_t>(port), 0x12, 0x77, 0x77});
    Keep(kUdpSerialIoCtl, port, Pattern(8, static_cast<uint8_t>(port * 10)));
    Keep(kUdpUdpMode, port, Pattern(52, static_cast<uint8_t>(port)));
  }
  Keep(kUdpTcpClientMode, 3, Pattern(172, 3));

  // A single port gives one byte at table[0].
  ASSERT_EQ(dsc_GetSerialLineStatus(m_handle, 3, a.table.data()), DSC_OK);
  EXPECT_EQ(a.table[0], 0x43);
  EXPECT_EQ(a.table[1], kUntouched);

  ASSERT_EQ(dsc_GetSerialLineStatus(m_handle, 0, a.table.data()), DSC_OK);
  EXPECT_EQ(Slice(Bytes(a.table.begin(), a.table.end()), 0, 5),
            (Bytes{0x41, 0x42, 0x43, 0x44, kUntouched}))
      << "the 4 ports the device counts";

  a.Reset();
  auto* words = reinterpret_cast<int32_t*>(a.table.data());
  // Each port's mode byte is widened into its own int32_t.
  ASSERT_EQ(dsc_GetOpMode(m_handle, 0, words), DSC_OK);
  EXPECT_EQ(std::vector<int32_t>(words, words + 4), (std::vector<int32_t>{0x81, 0x82, 0x83, 0x84}));

  auto* halves = reinterpret_cast<uint16_t*>(a.table.data());
  ASSERT_EQ(dsc_GetInactivityTime(m_handle, 0, halves), DSC_OK);
  EXPECT_EQ(std::vector<uint16_t>(halves, halves + 4),
            (std::vector<uint16_t>{0x1201, 0x1202, 0x1203, 0x1204}))
      << "the 16-bit value at the start of each 4-byte entry";

  a.Reset();
  // Each IOCtl entry is stored as 8 bytes, but only its first 6 are copied, at a stride of 8. The
  // last two bytes of each entry are left as they were.
  ASSERT_EQ(dsc_GetSerialIOCtl(m_handle, 0, 0, a.table.data()), DSC_OK);
  const Bytes table(a.table.begin(), a.table.end());
  for (size_t port = 0; port < 4; ++port) {
    const Bytes kept = Pattern(8, static_cast<uint8_t>((port + 1) * 10));
    EXPECT_EQ(Slice(table, port * 8, 6), Slice(kept, 0, 6));
    EXPECT_EQ(Slice(table, port * 8 + 6, 2), (Bytes{kUntouched, kUntouched}));
  }

  // The client mode record is copied whole, all 172 bytes.
  ASSERT_EQ(dsc_GetTCPClientMode(m_handle, 3, a.record.data()), DSC_OK);
  EXPECT_EQ(Slice(Bytes(a.record.begin(), a.record.end()), 0, 172), Pattern(172, 3));
}

TEST_F(GetFamilyTest, ListsAreCappedAndCounted) {
  auto& a = m_areas;
  // 20 ports on a device whose table holds 16.
  dssim::DeviceConfig config;
  config.address = "127.0.0.62";
  config.deviceClass = kClass;
  config.modelId = kModel;
  config.mac = kMac;
  config.ports = 20;
  // A second simulator that exists only in this test. It is destroyed when the test body ends,
  // before TearDown detaches the handle.
  dssim::Simulator wide({config});
  std::string error;
  ASSERT_TRUE(wide.start(&error)) << error;
  for (uint16_t port = 1; port <= 20; ++port)
    wide.setSetting(0, kUdpSerialLineStatus, port, {static_cast<uint8_t>(port)});
  DSINFO record{};
  std::copy(kClass.begin(), kClass.end(), record.DeviceClass);
  std::copy(kModel.begin(), kModel.end(), record.ModelId);
  std::copy(kMac.begin(), kMac.end(), record.Mac);
  record.Flags = DSINFO_FLAG_DIRECT;
  // Only the reply address is filled in here, and the reads below still reach the second
  // simulator. This handle keeps its default timeout.
  inet_pton(AF_INET, config.address.c_str(), &record.ReplyAddress);
  int32_t handle = -1;
  ASSERT_EQ(dsc_Attach(&record, &handle), DSC_OK);
  m_handles.push_back(handle);
  ASSERT_EQ(dsc_GetSerialLineStatus(handle, 0, a.table.data()), DSC_OK);
  Bytes sixteen(16);
  std::iota(sixteen.begin(), sixteen.end(), uint8_t{1});
  EXPECT_EQ(Slice(Bytes(a.table.begin(), a.table.end()), 0, 16), sixteen);
  EXPECT_EQ(a.table[16], kUntouched) << "20 ports counted, 16 copied";

  // 40 routes of 20 bytes are stored. The count comes back capped at 32, so 32 * 20 = 640 bytes
  // are copied and the byte after them is untouched.
  Keep(kUdpRouting, 0, Pattern(40 * 20));
  ASSERT_EQ(dsc_GetRouting(m_handle, &a.first, a.table.data()), DSC_OK);
  EXPECT_EQ(a.first, 32);
  EXPECT_EQ(Slice(Bytes(a.table.begin(), a.table.end()), 0, 32 * 20), Pattern(32 * 20));
  EXPECT_EQ(a.table[32 * 20], kUntouched);

  a.Reset();
  // 30 entries of 16 bytes. A maximum of 7 copies 7 entries, and a maximum of 100 copies all 30.
  Keep(kUdpNetstat, 0, Pattern(30 * 16));
  ASSERT_EQ(dsc_GetNetstat(m_handle, 7, &a.first, a.table.data()), DSC_OK);
  EXPECT_EQ(a.first, 7) << "the smaller of maximum and count";
  EXPECT_EQ(a.table[7 * 16], kUntouched);
  ASSERT_EQ(dsc_GetNetstat(m_handle, 100, &a.first, a.table.data()), DSC_OK);
  EXPECT_EQ(a.first, 30);
  EXPECT_EQ(Slice(Bytes(a.table.begin(), a.table.end()), 0, 30 * 16), Pattern(30 * 16));

  // Three 16-byte interface entries, fewer than the maximum of 64, so the count is the number
  // stored.
  Keep(kUdpIfConfig, 0, Pattern(3 * 16, 9));
  ASSERT_EQ(dsc_GetIfConfig(m_handle, 64, &a.first, a.table.data()), DSC_OK);
  EXPECT_EQ(a.first, 3);
  EXPECT_EQ(Slice(Bytes(a.table.begin(), a.table.end()), 0, 48), Pattern(48, 9));
}

// The enable byte is kept under key 0 and the twelve-byte entries under places 1 to 16.
TEST_F(GetFamilyTest, IpFilterGivesTheEnableByteAndEveryEntryOrOne) {
  auto& a = m_areas;
  Keep(kUdpIpFilter, 0, {1});
  for (uint16_t place = 1; place <= 16; ++place)
    Keep(kUdpIpFilter, place, Pattern(12, static_cast<uint8_t>(place * 12)));
  // Selector 0 gives all 16 entries one after another, 192 bytes.
  ASSERT_EQ(dsc_GetIPFilter(m_handle, 0, &a.first, a.table.data()), DSC_OK);
  EXPECT_EQ(a.first, 1);
  const Bytes table(a.table.begin(), a.table.end());
  for (size_t i = 0; i < 16; ++i)
    EXPECT_EQ(Slice(table, i * 12, 12), Pattern(12, static_cast<uint8_t>((i + 1) * 12))) << i;
  EXPECT_EQ(table[16 * 12], kUntouched);

  a.Reset();
  Keep(kUdpIpFilter, 0, {0});
  // Selector 5 gives only entry 5, whose Pattern starts at 5 * 12 = 60. The enable byte follows
  // the new value at key 0.
  ASSERT_EQ(dsc_GetIPFilter(m_handle, 5, &a.first, a.table.data()), DSC_OK);
  EXPECT_EQ(a.first, 0);
  EXPECT_EQ(Slice(Bytes(a.table.begin(), a.table.end()), 0, 12), Pattern(12, 60));
  EXPECT_EQ(a.table[12], kUntouched);
}

// Each request asks for up to 40 entries. Its payload is the number still wanted, as a big-endian
// 16-bit value, then the number of entries already received, then 0.
TEST_F(GetFamilyTest, NetstatExAsksPageAfterPage) {
  auto& a = m_areas;
  const Bytes entries = Pattern(100 * 16);
  Keep(kUdpNetstat, 0, entries);
  // For maximum 256, the requests are 256 wanted from 0, 216 from 40 and 176 from 80. The short
  // third page of 20 ends the 100 entries. For 50, the requests are 50 from 0 and 10 from 40. For
  // 40, one page is enough.
  struct Case {
    int32_t maximum;
    int32_t expectedCount;
    std::vector<Bytes> expectedPayloads;  // number still wanted (big-endian), page
  } cases[] = {
      {256, 100, {{0x01, 0x00, 0, 0}, {0x00, 0xD8, 40, 0}, {0x00, 0xB0, 80, 0}}},
      {50, 50, {{0x00, 0x32, 0, 0}, {0x00, 0x0A, 40, 0}}},
      {40, 40, {{0x00, 0x28, 0, 0}}},
  };
  static_assert(dssim::kNetstatPageEntries == 40);
  for (const Case& c : cases) {
    a.Reset();
    s_sim->clearLog();
    // The count is the number of entries gathered over all the pages, never more than the maximum.
    ASSERT_EQ(dsc_GetNetstat_ex(m_handle, c.maximum, &a.first, a.table.data()), DSC_OK);
    EXPECT_EQ(a.first, c.expectedCount);
    const size_t size = static_cast<size_t>(c.expectedCount) * 16;
    EXPECT_EQ(Slice(Bytes(a.table.begin(), a.table.end()), 0, size), Slice(entries, 0, size));
    EXPECT_EQ(a.table[size], kUntouched);
    std::vector<Bytes> payloads;
    for (const Bytes& request : Requests()) payloads.push_back(PayloadOf(request));
    EXPECT_EQ(payloads, c.expectedPayloads) << c.maximum;
  }

  // A page lost on the way leaves the outputs as they were.
  a.Reset();
  // The first page gets no answer within one try, so the call times out.
  ExpectNoAnswerSoon({.silent = true});
  EXPECT_EQ(dsc_GetNetstat_ex(m_handle, 256, &a.first, a.table.data()), DSC_ERR_TIMEOUT);
  EXPECT_EQ(a.table[0], kUntouched);
  // Unlike the reads in FailedReadsZeroOnlyTheMembersThatSaySo, the count is not zeroed either.
  EXPECT_EQ(BytesOf(&a.first, 1), Bytes(4, kUntouched));
}

// dsc_GetTime returns the stored fields as they are. dsc_GetWinTime adds 1900 to the year and 1 to
// the month: 124 becomes 2024 and 0 becomes 1.
TEST_F(GetFamilyTest, WinTimeCountsTheCalendarYearAndMonth) {
  uint16_t kept[8] = {124, 0, 3, 17, 9, 30, 15, 250};
  Keep(kUdpTime, 0, BytesOf(kept, 8));
  uint16_t time[8] = {};
  ASSERT_EQ(dsc_GetTime(m_handle, time), DSC_OK);
  EXPECT_EQ(BytesOf(time, 8), BytesOf(kept, 8));
  ASSERT_EQ(dsc_GetWinTime(m_handle, time), DSC_OK);
  EXPECT_EQ(time[0], 2024);
  EXPECT_EQ(time[1], 1);
  EXPECT_EQ(BytesOf(time + 2, 6), BytesOf(kept + 2, 6));
}

TEST_F(GetFamilyTest, DigitalChannelsGiveTheirBitInPlace) {
  Keep(kUdpDioState, 0, {0b1010});
  Keep(kUdpDioMode, 0, {0b0101});
  int32_t values[4];
  std::fill(std::begin(values), std::end(values), -1);
  // Channels 1 to 3 of 0b1010 give 2, 0 and 8. Each value is the channel's bit left in its place
  // rather than 0 or 1, and values[3] stays -1 because only count values are written.
  ASSERT_EQ(dsc_GetDIOState(m_handle, 1, 3, values), DSC_OK);
  EXPECT_EQ(std::vector<int32_t>(values, values + 4), (std::vector<int32_t>{2, 0, 8, -1}));
  // Channels 0 to 3 of 0b0101 give 1, 0, 4 and 0.
  ASSERT_EQ(dsc_GetDIOMode(m_handle, 0, 4, values), DSC_OK);
  EXPECT_EQ(std::vector<int32_t>(values, values + 4), (std::vector<int32_t>{1, 0, 4, 0}));

  // Each Attach makes a new handle for the given model, and the count comes from that model alone.
  for (const auto& [model, expected] : std::vector<std::pair<std::array<uint8_t, 2>, int32_t>>{
           {{0x02, 0x41}, 4}, {{0x41, 0x02}, 0}, {{0x00, 0x00}, 0}}) {
    int32_t count = -1;
    ASSERT_EQ(dsc_GetMaxDIO(Attach(model), &count), DSC_OK);
    EXPECT_EQ(count, expected);
  }
  // The two requests are the dsc_GetDIOState and dsc_GetDIOMode reads above.
  EXPECT_EQ(Requests().size(), 2u) << "dsc_GetMaxDIO asks nothing";
}

// The device stays silent, so every read times out. Some reads zero their outputs first and others
// leave them as they were.
TEST_F(GetFamilyTest, FailedReadsZeroOnlyTheMembersThatSaySo) {
  auto& a = m_areas;
  ExpectNoAnswerSoon({.silent = true});
  auto* time = reinterpret_cast<uint16_t*>(a.record.data());
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    size_t zeroed;  // bytes of the record area zeroed; the rest is untouched
  } cases[] = {
      {"GetDebug", [&] { return dsc_GetDebug(m_handle, reinterpret_cast<int32_t*>(time)); }, 4},
      {"GetConsole", [&] { return dsc_GetConsole(m_handle, reinterpret_cast<int32_t*>(time)); }, 4},
      {"GetTime", [&] { return dsc_GetTime(m_handle, time); }, 16},
      {"GetWinTime", [&] { return dsc_GetWinTime(m_handle, time); }, 16},
      {"GetTimeServer", [&] { return dsc_GetTimeServer(m_handle, reinterpret_cast<char*>(time)); },
       39},
      {"Get_TimeZone_Index",
       [&] { return dsc_Get_TimeZone_Index(m_handle, reinterpret_cast<int32_t*>(time)); }, 4},
      {"GetSNMP", [&] { return dsc_GetSNMP(m_handle, time); }, 1},
      {"GetMailAlert", [&] { return dsc_GetMailAlert(m_handle, time); }, 364},
      {"GetAlert", [&] { return dsc_GetAlert(m_handle, time); }, 6},
      {"GetName", [&] { return dsc_GetName(m_handle, reinterpret_cast<char*>(time)); }, 0},
      {"GetIP", [&] { return dsc_GetIP(m_handle, 0, reinterpret_cast<uint32_t*>(time)); }, 0},
      {"GetAPInfo", [&] { return dsc_GetAPInfo(m_handle, time); }, 0},
      {"GetOpMode", [&] { return dsc_GetOpMode(m_handle, 0, reinterpret_cast<int32_t*>(time)); },
       0},
      {"GetRouting", [&] { return dsc_GetRouting(m_handle, &a.first, time); }, 0},
  };
  // The area is reset before each case, so only that case's zeroing is seen.
  for (const Case& c : cases) {
    a.Reset();
    EXPECT_EQ(c.call(), DSC_ERR_TIMEOUT) << c.name;
    const Bytes record(a.record.begin(), a.record.end());
    // For example, dsc_GetTimeServer zeroes 39 bytes and dsc_GetSNMP only its first byte. A case
    // with zeroed 0 leaves the whole area untouched.
    EXPECT_EQ(Slice(record, 0, c.zeroed), Bytes(c.zeroed, 0)) << c.name;
    // The untouched byte shows the zeroing ends exactly at zeroed.
    EXPECT_EQ(record[c.zeroed], kUntouched) << c.name;
  }

  a.Reset();
  // Starting at 7 shows that the second DNS output is zeroed too, not just left alone.
  uint32_t second = 7;
  EXPECT_EQ(dsc_GetDNS(m_handle, 1, &a.address, &second), DSC_ERR_TIMEOUT);
  EXPECT_EQ(a.address, 0u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(dsc_GetTimeZone(m_handle, &a.first, &a.second), DSC_ERR_TIMEOUT);
  EXPECT_EQ(a.first, 0);
  EXPECT_EQ(a.second, 0);
}

// A reply that arrives but is too short gives DSC_ERR_FAILED rather than DSC_ERR_TIMEOUT.
TEST_F(GetFamilyTest, RepliesShorterThanTheirDataAreNotUsable) {
  auto& a = m_areas;
  // Header and identity, then only 3 data bytes.
  ExpectNoAnswerSoon({.datagramCut = 23});
  // Three data bytes are too few for a 4-byte address, so the address is not written.
  EXPECT_EQ(dsc_GetIP(m_handle, 0, &a.address), DSC_ERR_FAILED);
  EXPECT_EQ(BytesOf(&a.address, 1), Bytes(4, kUntouched));
  // Like a timeout, a failed time zone read zeroes its outputs.
  EXPECT_EQ(dsc_GetTimeZone(m_handle, &a.first, &a.second), DSC_ERR_FAILED);
  EXPECT_EQ(a.first, 0) << "zeroed on failure";
  // The port count says 4, the entries are missing.
  EXPECT_EQ(dsc_GetSerialLineStatus(m_handle, 0, a.table.data()), DSC_ERR_FAILED);
  EXPECT_EQ(a.table[0], kUntouched);

  // A cut at 26 leaves 6 bytes after the header and identity, far short of the 60 bytes that three
  // 20-byte routes need.
  s_sim->setFaults(0, {.datagramCut = 26});
  Keep(kUdpRouting, 0, Pattern(3 * 20));
  EXPECT_EQ(dsc_GetRouting(m_handle, &a.first, a.table.data()), DSC_ERR_FAILED)
      << "three routes counted, none carried";
  EXPECT_EQ(a.table[0], kUntouched);
}

}  // namespace
}  // namespace vexo
