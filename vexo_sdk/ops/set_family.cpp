// The changes of device settings, and the reads the session channel serves: each export is a
// row of the change table run by one guard, or a few lines around it where a secret is hidden
// or a reply copied out.

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "vexo_sdk/core/clock.h"
#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/requests.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/secrets.h"
#include "vexo_sdk/ops/set_frames.h"

using namespace vexo;

namespace {

using Args = std::initializer_list<ChangeArg>;

// A ChangeArg carries either a number or a pointer. The uint32_t overload keeps the bits, so an
// address such as 0xC0A80001 reaches the payload builder unchanged as a negative int32_t.
ChangeArg Num(int32_t value) {
  return {value, nullptr};
}
ChangeArg Num(uint32_t value) {
  return {static_cast<int32_t>(value), nullptr};
}
ChangeArg Ptr(const void* pointer) {
  return {0, static_cast<const uint8_t*>(pointer)};
}

// The checks are {kind, argument, low or offset, high or characters}. TextAtMost puts its offset
// in the third slot and its character limit in the fourth.
constexpr ArgCheck Present(uint8_t arg) {
  return {Check::Present, arg, 0, 0};
}
constexpr ArgCheck IsPort(uint8_t arg) {
  return {Check::Port, arg, 0, 0};
}
constexpr ArgCheck IsInterface(uint8_t arg) {
  return {Check::Interface, arg, 0, 0};
}
constexpr ArgCheck TextAtMost(uint8_t arg, int32_t characters, int32_t offset = 0) {
  return {Check::TextAtMost, arg, offset, characters};
}
constexpr ArgCheck InRange(uint8_t arg, int32_t low, int32_t high) {
  return {Check::Range, arg, low, high};
}

// Each builder names the argument, the payload offset and the width: 1 for Byte, 2 for Le16, 4 for
// Le32 and Address. Copy and Text also take the offset inside the record the argument points to.
constexpr Field Byte(uint8_t arg, uint16_t at) {
  return {Put::Byte, arg, at, 0, 1};
}
constexpr Field Le16(uint8_t arg, uint16_t at) {
  return {Put::Le16, arg, at, 0, 2};
}
constexpr Field Le32(uint8_t arg, uint16_t at) {
  return {Put::Le32, arg, at, 0, 4};
}
constexpr Field Address(uint8_t arg, uint16_t at) {
  return {Put::Address, arg, at, 0, 4};
}
constexpr Field Copy(uint8_t arg, uint16_t at, uint16_t from, uint16_t width) {
  return {Put::Copy, arg, at, from, width};
}
constexpr Field Text(uint8_t arg, uint16_t at, uint16_t from, uint16_t width) {
  return {Put::Text, arg, at, from, width};
}

// Argument numbers count from the first argument after the handle.
constexpr ChangeRow kRunOrStopUserAp{kSessionRunOrStopUserAp, 1, {}, {Byte(0, 0)}};
// There are no fields because ChangeSecret builds the 40-byte payload itself. The check allows a
// key of at most 14 characters, while kPassword allows 15.
constexpr ChangeRow kPrivateKey{kSessionPrivateKey, kSecretPayloadSize, {TextAtMost(0, 14)}, {}};
constexpr ChangeRow kClearUserAp{kSessionClearUserAp, 0, {}, {}};
constexpr ChangeRow kSdkDevFlag{kSessionSdkDevFlag, 1, {}, {Byte(0, 0)}};
// Up to 39 characters go into the 40-byte field, so the text always ends in at least one NUL.
constexpr ChangeRow kName{kSessionName, 40, {TextAtMost(0, 39)}, {Text(0, 0, 0, 40)}};
constexpr ChangeRow kPassword{kSessionPassword, kSecretPayloadSize, {TextAtMost(0, 15)}, {}};
constexpr ChangeRow kWatchdog{kSessionWatchdog, 1, {}, {Byte(0, 0)}};
constexpr ChangeRow kDebug{kSessionDebug, 1, {}, {Byte(0, 0)}};
constexpr ChangeRow kFactoryDefault{kSessionFactoryDefault, 0, {}, {}};
constexpr ChangeRow kConsole{kSessionConsole, 1, {}, {Byte(0, 0)}};
// Present only requires the pointer; 16 bytes of the caller's record are copied to the payload's
// start.
constexpr ChangeRow kTime{kSessionTime, kTimeRecordSize, {Present(0)}, {Copy(0, 0, 0, 16)}};
constexpr ChangeRow kTimeServer{kSessionTimeServer, 40, {TextAtMost(0, 39)}, {Text(0, 0, 0, 40)}};
constexpr ChangeRow kTimeZone{kSessionTimeZone, 8, {}, {Le32(0, 0), Le32(1, 4)}};
// This row only checks the index, 0 to kTimeZoneCount - 1. dsc_Set_TimeZone_Index builds its
// payload with kTimeZone's fields, and both rows use the same command.
constexpr ChangeRow kTimeZoneIndex{kSessionTimeZone, 8, {InRange(0, 0, kTimeZoneCount - 1)}, {}};
// The address fills bytes 0 to 3 and the interface the 16-bit value at 4. The address must also
// pass the unicast check.
constexpr ChangeRow kIp{
    kSessionIp, 6, {IsInterface(0), {Check::UnicastAddress, 1, 0, 0}}, {Address(1, 0), Le16(0, 4)}};
constexpr ChangeRow kNetmask{kSessionNetmask, 6, {IsInterface(0)}, {Address(1, 0), Le16(0, 4)}};
constexpr ChangeRow kGateway{kSessionGateway, 6, {IsInterface(0)}, {Address(1, 0), Le16(0, 4)}};
constexpr ChangeRow kIpConfig{kSessionIpConfig, 3, {IsInterface(0)}, {Le16(0, 0), Byte(1, 2)}};
// The interface goes to bytes 0 and 1, the record's first 40 text bytes to 4, record bytes 40 and
// 41 to 44, and record bytes 42 and 43 to 46. Present(1) comes first, so a null record is rejected
// before the text check reads it.
constexpr ChangeRow kIpLocation{
    kSessionIpLocation,
    48,
    {Present(1), IsInterface(0), TextAtMost(1, 39)},
    {Le16(0, 0), Text(1, 4, 0, 40), Copy(1, 44, 40, 2), Copy(1, 46, 42, 2)}};
// Only the interface is checked, and it must be non-zero. The two addresses go to bytes 4 and 8 as
// they are.
constexpr ChangeRow kDns{kSessionDns,
                         12,
                         {{Check::InterfaceNotZero, 0, 0, 0}},
                         {Le16(0, 0), Address(1, 4), Address(2, 8)}};
// The device keeps the second and third texts in the other order.
constexpr ChangeRow kSnmp{kSessionSnmp,
                          164,
                          {Present(0)},
                          {Copy(0, 0, 0, 1), Text(0, 4, 4, 40), Text(0, 44, 84, 40),
                           Text(0, 84, 44, 40), Text(0, 124, 124, 40)}};
// The text is limited to 40 bytes, then 324 record bytes are copied as they are, filling 364
// bytes.
constexpr ChangeRow kMailAlert{
    kSessionMailAlert, 364, {Present(0)}, {Text(0, 0, 0, 40), Copy(0, 40, 40, 324)}};
constexpr ChangeRow kSerialIoCtl{
    kSessionSerialIoCtl, 4, {IsPort(0)}, {Byte(0, 0), Byte(1, 1), Byte(2, 2), Byte(3, 3)}};
constexpr ChangeRow kSerialFifo{kSessionSerialFifo, 2, {IsPort(0)}, {Byte(0, 0), Byte(1, 1)}};
constexpr ChangeRow kSerialInterface{
    kSessionSerialInterface, 2, {IsPort(0)}, {Byte(0, 0), Byte(1, 1)}};
// The port goes in as a 32-bit value, and the name may have at most 15 characters in its 16-byte
// field at 4.
constexpr ChangeRow kSerialPortName{
    kSessionSerialPortName, 20, {TextAtMost(1, 15), IsPort(0)}, {Le32(0, 0), Text(1, 4, 0, 16)}};
constexpr ChangeRow kOpMode{kSessionOpMode, 4, {IsPort(0)}, {Byte(0, 0), Byte(1, 1)}};
// Record bytes 0 to 2 land at 1 to 3 after the port byte, and bytes 4 to 7 land at 4 to 7. Record
// byte 3 is not sent.
constexpr ChangeRow kDataPacking{kSessionDataPacking,
                                 8,
                                 {Present(1), IsPort(0)},
                                 {Byte(0, 0), Copy(1, 1, 0, 3), Copy(1, 4, 4, 4)}};
constexpr ChangeRow kInactivityTime{
    kSessionInactivityTime, 8, {IsPort(0)}, {Byte(0, 0), Le16(1, 4)}};
constexpr ChangeRow kTcpAliveTime{kSessionTcpAliveTime, 8, {IsPort(0)}, {Byte(0, 0), Le16(1, 4)}};
constexpr ChangeRow kDriverMode{
    kSessionDriverMode, 2, {Present(1), IsPort(0)}, {Byte(0, 0), Copy(1, 1, 0, 1)}};
constexpr ChangeRow kTcpServerMode{
    kSessionTcpServerMode, 9, {Present(1), IsPort(0)}, {Byte(0, 0), Copy(1, 4, 0, 5)}};
// Record byte 168 goes to payload byte 1 and four 40-byte texts follow from 2. The record's last 8
// bytes, from 160, end at 169 of the 172.
constexpr ChangeRow kTcpClientMode{
    kSessionTcpClientMode,
    172,
    {Present(1), IsPort(0)},
    {Byte(0, 0), Copy(1, 1, 168, 1), Text(1, 2, 0, 40), Text(1, 42, 40, 40), Text(1, 82, 80, 40),
     Text(1, 122, 120, 40), Copy(1, 162, 160, 8)}};
constexpr ChangeRow kUdpMode{
    kSessionUdpMode, 54, {Present(1), IsPort(0)}, {Byte(0, 0), Copy(1, 4, 0, 50)}};
// Only the table pointer is checked; dsc_SetIPFilter builds the payloads with
// BuildIpFilterPayloads.
constexpr ChangeRow kIpFilter{kSessionIpFilter, kIpFilterFrameSize, {Present(1)}, {}};
constexpr ChangeRow kAlert{kSessionAlert, 8, {Present(0)}, {Copy(0, 0, 0, 6)}};
constexpr ChangeRow kPortAlert{
    kSessionPortAlert, 8, {Present(1), IsPort(0)}, {Byte(0, 0), Copy(1, 4, 0, 3)}};
constexpr ChangeRow kSetMailAccount{
    kSessionSetMailAccount, kMailAccountPayloadSize, {TextAtMost(0, 15), TextAtMost(1, 15)}, {}};
// Rows for reads carry no payload; they only require both output pointers.
constexpr ChangeRow kGetMailAccount{kSessionGetMailAccount, 0, {Present(0), Present(1)}, {}};
// Only the values pointer, argument 2, must be present, and the channel range is checked as a
// whole. first goes to byte 1 and count to byte 2. ChangeDio then overwrites the start with
// DioRequestPrefix and byte 3 with the packed bits.
constexpr ChangeRow kDioMode{
    kSessionDioMode, 4, {Present(2), {Check::DioChannels, 0, 0, 0}}, {Byte(0, 1), Byte(1, 2)}};
constexpr ChangeRow kDioState{
    kSessionDioState, 4, {Present(2), {Check::DioChannels, 0, 0, 0}}, {Byte(0, 1), Byte(1, 2)}};
constexpr ChangeRow kSetPppConfig{
    kSessionSetPppConfig, kPppPayloadSize, {Present(1), IsPort(0)}, {}};
constexpr ChangeRow kGetPppConfig{kSessionGetPppConfig, 4, {Present(1), IsPort(0)}, {Byte(0, 0)}};
// The count may range from 0 to kPppAuthEntries, both ends included.
constexpr ChangeRow kSetPppAuthTable{
    kSessionSetPppAuthTable, kPppAuthPayloadSize, {Present(1), InRange(0, 0, kPppAuthEntries)}, {}};
constexpr ChangeRow kGetPppAuthTable{kSessionGetPppAuthTable, 0, {Present(0), Present(1)}, {}};

// strnlen stops at the array's end when the stored password fills it with no NUL.
std::string_view LoginPassword(const SessionSlot& slot) {
  return {slot.password.data(), strnlen(slot.password.data(), slot.password.size())};
}

// Changes pass no reply area. Reads pass one with replyLength to learn how much of it the reply
// filled.
int32_t Exchange(const SessionSlot& slot, uint8_t command, std::span<const uint8_t> payload,
                 std::span<uint8_t> reply = {}, size_t* replyLength = nullptr) {
  return RunSessionRequest(command, slot, SettingFrameArgs{payload, reply, replyLength},
                           slot.options);
}

// Every member opens the same way: the handle and the pointers, then the login, then the other
// arguments, all before any traffic. run gets the logged-in slot and returns an internal result.
template <typename Run>
int32_t OnLoggedInSlot(int32_t handle, const ChangeRow& row, Args args, Run run) {
  // The order fixes which error is reported. A missing slot or a null pointer gives a bad argument
  // even when not logged in, and values are checked only after the login. The lease stays held
  // while run talks to the device.
  const SlotLease slot = AttachedSlot(handle);
  if (!slot || !PointersPresent(row, args)) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  if (!ValuesAcceptable(row, args)) return DSC_ERR_BAD_ARGUMENT;
  // run returns an internal code, and ToPublicResult maps it to the DSC_ code the export returns.
  return ToPublicResult(run(*slot));
}

int32_t Change(int32_t handle, const ChangeRow& row, Args args) {
  return OnLoggedInSlot(handle, row, args, [&](const SessionSlot& slot) {
    return Exchange(slot, row.command, BuildChangePayload(row, args));
  });
}

int32_t ChangeSecret(int32_t handle, const ChangeRow& row, const char* secret) {
  return OnLoggedInSlot(handle, row, {Ptr(secret)}, [&](const SessionSlot& slot) {
    // TickCount is read for each call, so the tick and therefore the mask change from one call to
    // the next.
    return Exchange(slot, row.command,
                    BuildSecretPayload(secret, LoginPassword(slot), TickCount()));
  });
}

int32_t ChangeDio(int32_t handle, const ChangeRow& row, int32_t first, int32_t count,
                  const int32_t* values) {
  const Args args{Num(first), Num(count), Ptr(values)};
  return OnLoggedInSlot(handle, row, args, [&](const SessionSlot& slot) {
    std::vector<uint8_t> payload = BuildChangePayload(row, args);
    // The prefix overwrites the start of the payload the row built. Byte 3, which the row leaves
    // free, takes the packed channel bits.
    const auto prefix = DioRequestPrefix(first, count);
    std::copy(prefix.begin(), prefix.end(), payload.begin());
    payload[3] = PackDioBits(first, count, values);
    return Exchange(slot, row.command, payload);
  });
}

// A session read whose reply payload must fill the whole area.
int32_t ReadWhole(const SessionSlot& slot, uint8_t command, std::span<const uint8_t> payload,
                  std::span<uint8_t> reply) {
  size_t length = 0;
  const int32_t result = Exchange(slot, command, payload, reply, &length);
  if (result != kInternalSuccess) return result;
  // Any length other than the area's size counts as malformed, whether shorter or longer.
  return length == reply.size() ? kInternalSuccess : kInternalMalformed;
}

// Command 114's reply may be up to 2700 bytes; the record is the first 176 bytes of its payload.
constexpr size_t kPppReplyArea = 2700 - kSessionHeaderSize;

int32_t ReadPppPort(const SessionSlot& slot, uint8_t port,
                    std::array<uint8_t, kPppPayloadSize>& payload) {
  const std::array<uint8_t, 4> request = {port, 0, 0, 0};
  std::vector<uint8_t> reply(kPppReplyArea);
  size_t length = 0;
  const int32_t result = Exchange(slot, kSessionGetPppConfig, request, reply, &length);
  if (result != kInternalSuccess) return result;
  // Replies longer than the record are accepted and cut to its first kPppPayloadSize bytes.
  if (length < kPppPayloadSize) return kInternalMalformed;
  std::copy_n(reply.begin(), kPppPayloadSize, payload.begin());
  return kInternalSuccess;
}

// The number of PPP records the caller's area for all ports holds.
constexpr size_t kMaxSerialPorts = 16;

}  // namespace

extern "C" {

/* Changes of device settings (session channel) */

DSC_EXPORT int32_t DSC_API dsc_RunOrStopUserAp(int32_t handle, int32_t value) {
  // These one-line exports list their arguments in the order the row's argument numbers expect,
  // starting after the handle.
  return Change(handle, kRunOrStopUserAp, {Num(value)});
}

DSC_EXPORT int32_t DSC_API dsc_SetPrivateKey(int32_t handle, const char* key) {
  return ChangeSecret(handle, kPrivateKey, key);
}

DSC_EXPORT int32_t DSC_API dsc_ClearUserAP(int32_t handle) {
  return Change(handle, kClearUserAp, {});
}

DSC_EXPORT int32_t DSC_API dsc_SetSDKDevFlag(int32_t handle, int32_t value) {
  return Change(handle, kSdkDevFlag, {Num(value)});
}

DSC_EXPORT int32_t DSC_API dsc_SetName(int32_t handle, const char* name) {
  return Change(handle, kName, {Ptr(name)});
}

DSC_EXPORT int32_t DSC_API dsc_SetPassword(int32_t handle, const char* password) {
  return ChangeSecret(handle, kPassword, password);
}

DSC_EXPORT int32_t DSC_API dsc_SetWatchdog(int32_t handle, int32_t value) {
  return Change(handle, kWatchdog, {Num(value)});
}

DSC_EXPORT int32_t DSC_API dsc_SetDebug(int32_t handle, int32_t value) {
  return Change(handle, kDebug, {Num(value)});
}

DSC_EXPORT int32_t DSC_API dsc_SetToFactoryDefault(int32_t handle) {
  return Change(handle, kFactoryDefault, {});
}

DSC_EXPORT int32_t DSC_API dsc_SetConsole(int32_t handle, int32_t value) {
  return Change(handle, kConsole, {Num(value)});
}

DSC_EXPORT int32_t DSC_API dsc_SetTime(int32_t handle, const void* time) {
  return Change(handle, kTime, {Ptr(time)});
}

// The record is converted where it stands, as callers of this export have always received it back.
DSC_EXPORT int32_t DSC_API dsc_SetWinTime(int32_t handle, void* time) {
  // The caller's record is converted from calendar form to device form in place before the send.
  // The caller keeps the device form even when the exchange fails.
  return OnLoggedInSlot(handle, kTime, {Ptr(time)}, [&](const SessionSlot& slot) {
    TimeRecord calendar;
    std::memcpy(calendar.data(), time, calendar.size());
    const TimeRecord device = ToDeviceTime(calendar);
    std::memcpy(time, device.data(), device.size());
    return Exchange(slot, kSessionTime, device);
  });
}

DSC_EXPORT int32_t DSC_API dsc_SetTimeServer(int32_t handle, const char* server) {
  return Change(handle, kTimeServer, {Ptr(server)});
}

DSC_EXPORT int32_t DSC_API dsc_SetTimeZone(int32_t handle, int32_t offsetSeconds, int32_t index) {
  return Change(handle, kTimeZone, {Num(offsetSeconds), Num(index)});
}

DSC_EXPORT int32_t DSC_API dsc_Set_TimeZone_Index(int32_t handle, int32_t index) {
  return OnLoggedInSlot(handle, kTimeZoneIndex, {Num(index)}, [&](const SessionSlot& slot) {
    // TimeZoneOffset derives the seconds from the index, which kTimeZoneIndex has already
    // range-checked. The payload then has the same layout as dsc_SetTimeZone's.
    const ChangeArg zone[] = {Num(TimeZoneOffset(index)), Num(index)};
    return Exchange(slot, kSessionTimeZone, BuildChangePayload(kTimeZone, zone));
  });
}

DSC_EXPORT int32_t DSC_API dsc_SetIP(int32_t handle, int32_t iface, uint32_t address) {
  return Change(handle, kIp, {Num(iface), Num(address)});
}

DSC_EXPORT int32_t DSC_API dsc_SetNetmask(int32_t handle, int32_t iface, uint32_t mask) {
  return Change(handle, kNetmask, {Num(iface), Num(mask)});
}

DSC_EXPORT int32_t DSC_API dsc_SetGateway(int32_t handle, int32_t iface, uint32_t address) {
  return Change(handle, kGateway, {Num(iface), Num(address)});
}

DSC_EXPORT int32_t DSC_API dsc_SetIPConfig(int32_t handle, int32_t iface, int32_t mode) {
  return Change(handle, kIpConfig, {Num(iface), Num(mode)});
}

DSC_EXPORT int32_t DSC_API dsc_SetIPLocation(int32_t handle, int32_t iface, const void* record) {
  return Change(handle, kIpLocation, {Num(iface), Ptr(record)});
}

DSC_EXPORT int32_t DSC_API dsc_SetDNS(int32_t handle, int32_t iface, uint32_t first,
                                      uint32_t second) {
  return Change(handle, kDns, {Num(iface), Num(first), Num(second)});
}

DSC_EXPORT int32_t DSC_API dsc_SetSNMP(int32_t handle, const void* record) {
  return Change(handle, kSnmp, {Ptr(record)});
}

DSC_EXPORT int32_t DSC_API dsc_SetMailAlert(int32_t handle, const void* record) {
  return Change(handle, kMailAlert, {Ptr(record)});
}

DSC_EXPORT int32_t DSC_API dsc_SetSerialIOCtl(int32_t handle, int32_t port, int32_t first,
                                              int32_t second, int32_t third) {
  return Change(handle, kSerialIoCtl, {Num(port), Num(first), Num(second), Num(third)});
}

DSC_EXPORT int32_t DSC_API dsc_SetSerialFIFO(int32_t handle, int32_t port, int32_t value) {
  return Change(handle, kSerialFifo, {Num(port), Num(value)});
}

DSC_EXPORT int32_t DSC_API dsc_SetSerialInterface(int32_t handle, int32_t port, int32_t value) {
  return Change(handle, kSerialInterface, {Num(port), Num(value)});
}

DSC_EXPORT int32_t DSC_API dsc_SetSerialPortName(int32_t handle, int32_t port, const char* name) {
  return Change(handle, kSerialPortName, {Num(port), Ptr(name)});
}

DSC_EXPORT int32_t DSC_API dsc_SetOPMode(int32_t handle, int32_t port, int32_t mode) {
  return Change(handle, kOpMode, {Num(port), Num(mode)});
}

DSC_EXPORT int32_t DSC_API dsc_SetDataPacking(int32_t handle, int32_t port, const void* record) {
  return Change(handle, kDataPacking, {Num(port), Ptr(record)});
}

DSC_EXPORT int32_t DSC_API dsc_SetInactivityTime(int32_t handle, int32_t port, int32_t time) {
  return Change(handle, kInactivityTime, {Num(port), Num(time)});
}

DSC_EXPORT int32_t DSC_API dsc_SetTCPAlive(int32_t handle, int32_t port, int32_t time) {
  return Change(handle, kTcpAliveTime, {Num(port), Num(time)});
}

DSC_EXPORT int32_t DSC_API dsc_SetDriverMode(int32_t handle, int32_t port, const uint8_t* mode) {
  return Change(handle, kDriverMode, {Num(port), Ptr(mode)});
}

DSC_EXPORT int32_t DSC_API dsc_SetTCPSvrMode(int32_t handle, int32_t port, const void* record) {
  return Change(handle, kTcpServerMode, {Num(port), Ptr(record)});
}

DSC_EXPORT int32_t DSC_API dsc_SetTCPCliMode(int32_t handle, int32_t port, const void* record) {
  return Change(handle, kTcpClientMode, {Num(port), Ptr(record)});
}

DSC_EXPORT int32_t DSC_API dsc_SetUDPMode(int32_t handle, int32_t port, const void* record) {
  return Change(handle, kUdpMode, {Num(port), Ptr(record)});
}

DSC_EXPORT int32_t DSC_API dsc_SetIPFilter(int32_t handle, int32_t enable, const void* table) {
  return OnLoggedInSlot(handle, kIpFilter, {Num(enable), Ptr(table)}, [&](const SessionSlot& slot) {
    // The table is sent as one or more payloads in turn. The loop stops at the first failing one,
    // and those already sent stay applied.
    for (const auto& payload :
         BuildIpFilterPayloads(static_cast<uint8_t>(enable), static_cast<const uint8_t*>(table))) {
      const int32_t result = Exchange(slot, kSessionIpFilter, payload);
      if (result != kInternalSuccess) return result;
    }
    return static_cast<int32_t>(kInternalSuccess);
  });
}

DSC_EXPORT int32_t DSC_API dsc_SetAlert(int32_t handle, const uint16_t* values) {
  return Change(handle, kAlert, {Ptr(values)});
}

DSC_EXPORT int32_t DSC_API dsc_SetPortAlert(int32_t handle, int32_t port, const void* value) {
  return Change(handle, kPortAlert, {Num(port), Ptr(value)});
}

DSC_EXPORT int32_t DSC_API dsc_SetMailAcount(int32_t handle, const char* account,
                                             const char* password) {
  return OnLoggedInSlot(
      handle, kSetMailAccount, {Ptr(account), Ptr(password)}, [&](const SessionSlot& slot) {
        return Exchange(
            slot, kSessionSetMailAccount,
            BuildMailAccountPayload(account, password, LoginPassword(slot), TickCount()));
      });
}

DSC_EXPORT int32_t DSC_API dsc_RetriveMailAcount(int32_t handle, char* account, char* password) {
  return OnLoggedInSlot(
      handle, kGetMailAccount, {Ptr(account), Ptr(password)}, [&](const SessionSlot& slot) {
        // The reply area is exactly the payload size, so ReadWhole demands a reply of exactly
        // kMailAccountPayloadSize.
        std::array<uint8_t, kMailAccountPayloadSize> reply{};
        const int32_t result = ReadWhole(slot, kSessionGetMailAccount, {}, reply);
        if (result != kInternalSuccess) return result;
        // The payload is unmasked with the password of the current login.
        const MailAccount mail = ParseMailAccountPayload(reply, LoginPassword(slot));
        std::copy(mail.account.begin(), mail.account.end(), account);
        std::copy(mail.password.begin(), mail.password.end(), password);
        return static_cast<int32_t>(kInternalSuccess);
      });
}

DSC_EXPORT int32_t DSC_API dsc_SetDIOMode(int32_t handle, int32_t first, int32_t count,
                                          const int32_t* values) {
  return ChangeDio(handle, kDioMode, first, count, values);
}

DSC_EXPORT int32_t DSC_API dsc_SetDIOState(int32_t handle, int32_t first, int32_t count,
                                           const int32_t* values) {
  return ChangeDio(handle, kDioState, first, count, values);
}

DSC_EXPORT int32_t DSC_API dsc_SetPPPConfig(int32_t handle, int32_t port, const void* record) {
  return OnLoggedInSlot(
      handle, kSetPppConfig, {Num(port), Ptr(record)}, [&](const SessionSlot& slot) {
        return Exchange(
            slot, kSessionSetPppConfig,
            BuildPppConfigPayload(static_cast<uint8_t>(port), static_cast<const uint8_t*>(record),
                                  LoginPassword(slot), TickCount()));
      });
}

DSC_EXPORT int32_t DSC_API dsc_GetPPPConfig(int32_t handle, int32_t port, void* record) {
  return OnLoggedInSlot(
      handle, kGetPppConfig, {Num(port), Ptr(record)}, [&](const SessionSlot& slot) {
        auto* records = static_cast<uint8_t*>(record);
        std::array<uint8_t, kPppPayloadSize> payload{};
        // Port 0 asks for all ports. The first read then uses port 1, and its reply also carries
        // the port count at kPppPortCountOffset.
        const auto first = static_cast<uint8_t>(port == 0 ? 1 : port);
        int32_t result = ReadPppPort(slot, first, payload);
        if (result != kInternalSuccess) return result;
        if (port != 0) {
          // A single port fills only the first record of the caller's area.
          ParsePppConfigPayload(payload, LoginPassword(slot), records);
          return result;
        }
        // All ports: one record per port the device counts, port p at place p - 1, never more
        // than the 16 places the caller's area holds.
        const size_t ports = std::min<size_t>(payload[kPppPortCountOffset], kMaxSerialPorts);
        // Only the records that will be filled are zeroed; places past the port count are left as
        // they were.
        std::fill_n(records, ports * kPppRecordSize, uint8_t{0});
        for (size_t place = 0; place < ports; ++place) {
          // Place 0 reuses the payload already read for port 1. For a device counting 3 ports,
          // ports 1, 2 and 3 fill places 0, 1 and 2, while a count of 20 is cut to 16. If a read
          // fails, the places filled before it stay filled.
          if (place > 0) {
            result = ReadPppPort(slot, static_cast<uint8_t>(place + 1), payload);
            if (result != kInternalSuccess) return result;
          }
          ParsePppConfigPayload(payload, LoginPassword(slot), records + place * kPppRecordSize);
        }
        return result;
      });
}

DSC_EXPORT int32_t DSC_API dsc_SetPPPAuthTable(int32_t handle, int32_t count, const void* table) {
  return OnLoggedInSlot(
      handle, kSetPppAuthTable, {Num(count), Ptr(table)}, [&](const SessionSlot& slot) {
        return Exchange(
            slot, kSessionSetPppAuthTable,
            BuildPppAuthPayload(static_cast<uint8_t>(count), static_cast<const uint8_t*>(table),
                                LoginPassword(slot), TickCount()));
      });
}

DSC_EXPORT int32_t DSC_API dsc_GetPPPAuthTable(int32_t handle, int32_t* count, void* table) {
  return OnLoggedInSlot(
      handle, kGetPppAuthTable, {Ptr(count), Ptr(table)}, [&](const SessionSlot& slot) {
        auto* entries = static_cast<uint8_t*>(table);
        *count = 0;
        std::fill_n(entries, kPppAuthTableSize, uint8_t{0});
        std::array<uint8_t, kPppAuthPayloadSize> reply{};
        const int32_t result = ReadWhole(slot, kSessionGetPppAuthTable, {}, reply);
        if (result != kInternalSuccess) return result;
        *count = ParsePppAuthPayload(reply, LoginPassword(slot), entries);
        return result;
      });
}

}  // extern "C"
