// Reads of device settings over the datagram channel: one row per member (command, argument
// checks and request payload, how the reply reaches the outputs), one engine for all.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "vexo_sdk/core/byte_order.h"
#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/datagram_transport.h"
#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/requests.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/get_layouts.h"

using namespace vexo;

namespace {

// The most data bytes a reply can carry after the identity header; Read and ReadNetstatPages size
// their reply buffers with it.
constexpr size_t kDataCapacity = kDatagramBufferSize - kDevicePayloadOffset;
// Interface value that names every interface, and the only accepted value above kMaxInterface.
constexpr int32_t kAllInterfaces = 255;
constexpr int32_t kMaxInterface = 64;
constexpr int32_t kMaxPort = 16;
// Cap on PerPort entries copied when all ports are asked for, whatever count the device puts in
// byte 1.
constexpr size_t kMaxPortEntries = 16;
// Bytes per netstat entry, both in the reply and in the caller's table, so the table must take
// maximum times this many bytes.
constexpr size_t kNetstatEntrySize = 16;
constexpr int32_t kMaxNetstatEntries = 256;
// Compared with the second byte of the record's ModelId by dsc_GetMaxDIO; any other value reports
// no channels.
constexpr uint8_t kMaxDioModel = 0x41;
// Channel count of that model; the first channel plus the count of a channel read may not exceed
// it.
constexpr int32_t kDioChannels = 4;

// The request payload after the identity, and the checks of the arguments it carries.
enum class Request : uint8_t {
  None,
  Interface,     // 255 or 0 to 64; 16-bit
  Maximum,       // 1 to the row's limit; 16-bit big-endian
  Port,          // 0 to 16; byte
  PortSelector,  // port byte, selector byte
  PortZero,      // port byte, zero byte
  PortWord,      // port 0 to 16; 32-bit
  ClientPort,    // 1 to 16; byte
  Selector,      // 0 to 255; byte
  Zero,          // 32-bit zero
  Channels,      // first channel and count, together 0 to 4: multi flag, first, count
};

// How the reply's data reach the outputs.
enum class Reply : uint8_t {
  Fields,    // the row's fields
  PerPort,   // one entry per port from 4, byte 1 counting them when all ports were asked for
  Counted,   // 16-bit count at 0, entries from 4; outputs: count, table
  Filter,    // byte 1 counting the entries when all were asked for, enable at 2, entries from 4;
             // outputs: enable, table
  Routing,   // byte 1 counting the routes, entries from 4; outputs: count, table
  Channels,  // channel bits at 3
};

// One constant per exported read. Read, BuildPayload and CopyOut take every decision from it, so a
// new read of an existing shape needs only a row and a member.
struct ReadRow {
  uint8_t command;
  Request request;
  Reply reply;
  std::span<const Field> fields;  // over the data, or over one per-port entry
  uint16_t entrySize;             // of one entry in the reply
  uint16_t tableEntrySize;        // of one per-port entry in the caller's table
  // For Maximum requests this is also the highest maximum a caller may ask for, e.g. 64 for
  // kGetIfConfig.
  uint16_t limit;                 // the most entries a list copies
  // Read rejects a null in any of the first this many output pointers; members with one output
  // pass nullptr as the second.
  uint8_t outputs;                // output pointers the member takes
  // Every row that sets it is a Fixed row, as the zeroing path in Read writes through row.fields.
  bool zeroOnFailure;             // outputs filled from zeros when the read fails
};

// The whole reply is copied by its fields; entry sizes and limit stay zero because CopyOut returns
// before using them.
constexpr ReadRow Fixed(uint8_t command, Request request, std::span<const Field> fields,
                        uint8_t outputs = 1, bool zeroOnFailure = false) {
  return {command, request, Reply::Fields, fields, 0, 0, 0, outputs, zeroOnFailure};
}
// Reply entries of entrySize bytes land in caller slots of tableEntrySize bytes, and the two may
// differ: kGetOpMode widens 1-byte entries into 4-byte slots, and kGetInactivityTime keeps 2 of
// every 4 bytes.
constexpr ReadRow PerPort(uint8_t command, Request request, std::span<const Field> entryFields,
                          uint16_t entrySize, uint16_t tableEntrySize) {
  return {command,         request, Reply::PerPort, entryFields, entrySize, tableEntrySize,
          kMaxPortEntries, 1,       false};
}
// Entries are copied whole, so reply and table entry sizes are equal. The two outputs are the
// count or enable word, then the table.
constexpr ReadRow List(uint8_t command, Request request, Reply reply, uint16_t entrySize,
                       uint16_t limit) {
  return {command, request, reply, {}, entrySize, entrySize, limit, 2, false};
}

// The single output is the int32 table the channel bits are unpacked into.
constexpr ReadRow Channels(uint8_t command) {
  return {command, Request::Channels, Reply::Channels, {}, 0, 0, 0, 1, false};
}

constexpr Field kText39[] = {Text(0, 39, 0)};
constexpr Field kFlag16[] = {Flag(0, 2, 4)};
constexpr Field kValue8[] = {Widen(0, 1, 4)};
constexpr Field kValue16[] = {Widen(0, 2, 4)};
constexpr Field kRaw1[] = {Raw(0, 1, 0)};
constexpr Field kRaw2[] = {Raw(0, 2, 0)};
constexpr Field kRaw4[] = {Raw(0, 4, 0)};
constexpr Field kRaw6[] = {Raw(0, 6, 0)};
constexpr Field kRaw8[] = {Raw(0, 8, 0)};
constexpr Field kRaw12[] = {Raw(0, 12, 0)};
constexpr Field kRaw16[] = {Raw(0, 16, 0)};
constexpr Field kRaw48[] = {Raw(0, 48, 0)};
constexpr Field kRaw52[] = {Raw(0, 52, 0)};
constexpr Field kRaw364[] = {Raw(0, 364, 0)};
// Two 4-byte words, at 0 and 4, each for its own output; used by rows with two outputs.
constexpr Field kTwoWords[] = {Raw(0, 4, 0, 0), Raw(4, 4, 0, 1)};
// Only the word at 4, so kGetTimeZoneIndex reads the same reply as kGetTimeZone but returns just
// its second word.
constexpr Field kSecondWord[] = {Raw(4, 4, 0)};
// Data bytes 50 and 51 are not copied, but the reply must still hold 56 bytes.
constexpr Field kApInfoFields[] = {Text(0, 40, 0), Raw(40, 4, 40), Raw(44, 2, 44), Raw(46, 4, 46),
                                   Raw(52, 4, 52)};
constexpr Field kIpLocationFields[] = {Text(0, 40, 0), Raw(40, 2, 40), Raw(42, 2, 42)};
// The device sends the second and third texts in the other order.
constexpr Field kSnmpFields[] = {Raw(0, 1, 0), Raw(4, 40, 4), Raw(84, 40, 44), Raw(44, 40, 84),
                                 Raw(124, 40, 124)};
constexpr Field kSerialIoCtlFields[] = {Raw(0, 4, 0), Raw(4, 2, 4)};
constexpr Field kPortName[] = {Text(0, 16, 0)};
// The first 4 data bytes are skipped, so the reply must hold 176 bytes and the caller gets 172.
constexpr Field kTcpClientModeFields[] = {Raw(4, 172, 0)};

constexpr ReadRow kGetName = Fixed(kUdpName, Request::None, kText39);
constexpr ReadRow kGetFsInfo = Fixed(kUdpFsInfo, Request::None, kRaw48);
constexpr ReadRow kGetWatchdog = Fixed(kUdpWatchdog, Request::None, kFlag16);
// Debug, like every row whose last argument is true, zeroes its output when the read fails.
constexpr ReadRow kGetDebug = Fixed(kUdpDebug, Request::None, kValue16, 1, true);
constexpr ReadRow kGetNetstat =
    List(kUdpNetstat, Request::Maximum, Reply::Counted, kNetstatEntrySize, kMaxNetstatEntries);
constexpr ReadRow kGetApInfo = Fixed(kUdpApInfo, Request::None, kApInfoFields);
constexpr ReadRow kGetKernelInfo = Fixed(kUdpKernelInfo, Request::None, kRaw16);
constexpr ReadRow kGetApStatus = Fixed(kUdpApStatus, Request::None, kValue16);
constexpr ReadRow kGetEnvironmentMode = Fixed(kUdpEnvironmentMode, Request::None, kValue16);
constexpr ReadRow kGetConsole = Fixed(kUdpConsole, Request::None, kValue16, 1, true);
constexpr ReadRow kGetTime = Fixed(kUdpTime, Request::None, kRaw16, 1, true);
constexpr ReadRow kGetTimeServer = Fixed(kUdpTimeServer, Request::None, kText39, 1, true);
constexpr ReadRow kGetTimeZone = Fixed(kUdpTimeZone, Request::None, kTwoWords, 2, true);
constexpr ReadRow kGetTimeZoneIndex = Fixed(kUdpTimeZone, Request::None, kSecondWord, 1, true);
constexpr ReadRow kGetIp = Fixed(kUdpIp, Request::Interface, kRaw4);
constexpr ReadRow kGetNetmask = Fixed(kUdpNetmask, Request::Interface, kRaw4);
constexpr ReadRow kGetGateway = Fixed(kUdpGateway, Request::Interface, kRaw4);
constexpr ReadRow kGetIpConfig = Fixed(kUdpIpConfig, Request::Interface, kValue8);
constexpr ReadRow kGetIpLocation = Fixed(kUdpIpLocation, Request::Interface, kIpLocationFields);
// Interface list: at most 64 entries of 16 bytes, and the caller's maximum must lie in 1 to 64.
constexpr ReadRow kGetIfConfig = List(kUdpIfConfig, Request::Maximum, Reply::Counted, 16, 64);
constexpr ReadRow kGetDns = Fixed(kUdpDns, Request::Interface, kTwoWords, 2, true);
constexpr ReadRow kGetSnmp = Fixed(kUdpSnmp, Request::None, kSnmpFields, 1, true);
constexpr ReadRow kGetMailAlert = Fixed(kUdpMailAlert, Request::None, kRaw364, 1, true);
// Port 0 asks for all ports. Each 8-byte table slot gets bytes 0 to 5 of its entry, leaving bytes
// 6 and 7 as the caller had them.
constexpr ReadRow kGetSerialIoCtl =
    PerPort(kUdpSerialIoCtl, Request::PortSelector, kSerialIoCtlFields, 8, 8);
constexpr ReadRow kGetSerialFifo = PerPort(kUdpSerialFifo, Request::PortSelector, kRaw1, 1, 1);
constexpr ReadRow kGetSerialInterface =
    PerPort(kUdpSerialInterface, Request::PortSelector, kRaw1, 1, 1);
constexpr ReadRow kGetSerialLineStatus = PerPort(kUdpSerialLineStatus, Request::Port, kRaw1, 1, 1);
constexpr ReadRow kGetSerialDataCount = PerPort(kUdpSerialDataCount, Request::Port, kRaw16, 16, 16);
constexpr ReadRow kGetSerialPortName =
    PerPort(kUdpSerialPortName, Request::Port, kPortName, 16, 16);
// The one-byte mode of each port is widened to fill a 4-byte table slot.
constexpr ReadRow kGetOpMode = PerPort(kUdpOpMode, Request::Port, kValue8, 1, 4);
constexpr ReadRow kGetDataPacking = PerPort(kUdpDataPacking, Request::PortZero, kRaw8, 8, 8);
constexpr ReadRow kGetInactivityTime = PerPort(kUdpInactivityTime, Request::Port, kRaw2, 4, 2);
constexpr ReadRow kGetTcpAliveTime = PerPort(kUdpTcpAliveTime, Request::Port, kRaw2, 4, 2);
constexpr ReadRow kGetDriverMode = PerPort(kUdpDriverMode, Request::Port, kRaw1, 1, 1);
constexpr ReadRow kGetTcpServerMode = PerPort(kUdpTcpServerMode, Request::Port, kRaw8, 8, 8);
// A Fixed row despite being per port: it reads one port only, 1 to 16, so port 0 is rejected
// instead of meaning all.
constexpr ReadRow kGetTcpClientMode =
    Fixed(kUdpTcpClientMode, Request::ClientPort, kTcpClientModeFields);
constexpr ReadRow kGetUdpMode = PerPort(kUdpUdpMode, Request::Port, kRaw52, 52, 52);
// Selector 0 asks for all filters; the table takes up to 16 entries of 12 bytes.
constexpr ReadRow kGetIpFilter = List(kUdpIpFilter, Request::Selector, Reply::Filter, 12, 16);
constexpr ReadRow kGetAlert = Fixed(kUdpAlert, Request::None, kRaw6, 1, true);
constexpr ReadRow kGetPortAlert = PerPort(kUdpPortAlert, Request::PortWord, kRaw4, 4, 4);
constexpr ReadRow kGetPppStatus = PerPort(kUdpPppStatus, Request::PortWord, kRaw12, 12, 12);
constexpr ReadRow kGetPppStatistic = PerPort(kUdpPppStatistic, Request::PortWord, kRaw16, 16, 16);
// Routes of 20 bytes, at most 32. The request carries no caller argument, so call.first is 0 and
// the device's count in byte 1 decides.
constexpr ReadRow kGetRouting = List(kUdpRouting, Request::Zero, Reply::Routing, 20, 32);
constexpr ReadRow kGetDioMode = Channels(kUdpDioMode);
constexpr ReadRow kGetDioState = Channels(kUdpDioState);

// The arguments after the handle that shape the request.
struct Call {
  int32_t first = 0;   // interface, port, maximum, selector or first channel
  int32_t second = 0;  // selector of a port read, or the number of channels
};

// Both bounds are inclusive.
bool InRange(int32_t value, int32_t low, int32_t high) {
  return value >= low && value <= high;
}

using Payload = std::vector<uint8_t>;

// Returns the bytes sent after the identity, or nullopt when an argument is out of range; Read
// turns that into DSC_ERR_BAD_ARGUMENT before any exchange.
std::optional<Payload> BuildPayload(const ReadRow& row, const Call& call) {
  const auto byte = [](int32_t value) { return static_cast<uint8_t>(value); };
  switch (row.request) {
    case Request::None:
      return Payload{};
    case Request::Interface: {
      // 255 passes as is. For example, 255 is sent as FF 00 and interface 3 as 03 00.
      if (call.first != kAllInterfaces && !InRange(call.first, 0, kMaxInterface))
        return std::nullopt;
      Payload payload(2);
      PutLittleEndian16(payload.data(), static_cast<uint16_t>(call.first));
      return payload;
    }
    case Request::Maximum: {
      // Bounded by the row's limit and sent big-endian, unlike the interface word: maximum 256
      // goes out as 01 00.
      if (!InRange(call.first, 1, row.limit)) return std::nullopt;
      Payload payload(2);
      PutBigEndian16(payload.data(), static_cast<uint16_t>(call.first));
      return payload;
    }
    case Request::Port:
      if (!InRange(call.first, 0, kMaxPort)) return std::nullopt;
      return Payload{byte(call.first)};
    case Request::PortSelector:
      if (!InRange(call.first, 0, kMaxPort)) return std::nullopt;
      // Only the port is range-checked; the selector is sent as its low byte.
      return Payload{byte(call.first), byte(call.second)};
    case Request::PortZero:
      if (!InRange(call.first, 0, kMaxPort)) return std::nullopt;
      return Payload{byte(call.first), 0};
    case Request::PortWord:
      if (!InRange(call.first, 0, kMaxPort)) return std::nullopt;
      // Port byte followed by three zeros, four bytes in all.
      return Payload{byte(call.first), 0, 0, 0};
    case Request::ClientPort:
      if (!InRange(call.first, 1, kMaxPort)) return std::nullopt;
      return Payload{byte(call.first)};
    case Request::Selector:
      if (!InRange(call.first, 0, 0xFF)) return std::nullopt;
      return Payload{byte(call.first)};
    case Request::Zero:
      return Payload{0, 0, 0, 0};
    case Request::Channels:
      // Both must be at least zero and together at most 4, so a count of 0 passes. First 1 with
      // count 3 gives payload 01 01 03, and a count of 1 sets the multi flag to 0.
      if (call.first < 0 || call.second < 0 || call.first + call.second > kDioChannels)
        return std::nullopt;
      return Payload{call.second > 1 ? uint8_t{1} : uint8_t{0}, byte(call.first),
                     byte(call.second)};
  }
  // Reached only for a request value outside the enum.
  return std::nullopt;
}

// Writes the int32 in host byte order into an output the caller reads as int32.
void PutWord(uint8_t* to, int32_t value) {
  std::memcpy(to, &value, sizeof value);
}

// Writes the outputs only when the data hold everything that is to be copied; a reply that
// claims more than it carries is not usable.
int32_t CopyOut(const ReadRow& row, const Call& call, std::span<const uint8_t> data,
                std::span<uint8_t* const> outputs) {
  if (row.reply == Reply::Fields) {
    // Fields rows need data up to the furthest field end; a 50-byte AP info reply is malformed
    // because kApInfoFields ends at 56.
    if (data.size() < FieldsEnd(row.fields)) return kInternalMalformed;
    PutFields(row.fields, data, outputs);
    return kInternalSuccess;
  }
  // List replies need their header present before any count, enable or channel byte in it is read.
  if (data.size() < kListOffset) return kInternalMalformed;
  // Port 0, selector 0, or the default first of a routing read each ask for everything. For
  // Counted rows first is the maximum, which BuildPayload keeps at 1 or more.
  const bool all = call.first == 0;
  size_t count = 0;
  switch (row.reply) {
    case Reply::PerPort:
    case Reply::Filter:
      // The device count in byte 1 is capped at the row limit, so 20 reported ports give 16
      // entries. A single port or filter gives 1 entry whatever byte 1 says.
      count = all ? std::min<size_t>(data[1], row.limit) : 1;
      break;
    case Reply::Counted:
      // The device count is capped by the caller's maximum: a reply listing 10 with maximum 4
      // copies 4 entries and reports 4.
      count = std::min<size_t>(GetLittleEndian16(data.data()), static_cast<size_t>(call.first));
      break;
    case Reply::Routing:
      count = std::min<size_t>(data[1], row.limit);
      break;
    case Reply::Channels:
      // BuildPayload has bounded first and count, so the table receives exactly count int32 values
      // and no entries are parsed.
      UnpackChannelBits(data[3], call.first, call.second, reinterpret_cast<int32_t*>(outputs[0]));
      return kInternalSuccess;
    // Fields rows returned above; this case only keeps the switch exhaustive.
    case Reply::Fields:
      break;
  }
  // Fails when the data cannot hold count entries after the header, and in that case no output is
  // written.
  const auto entries = ListedEntries(data, count, row.entrySize);
  if (!entries) return kInternalMalformed;
  switch (row.reply) {
    case Reply::PerPort:
      for (size_t i = 0; i < count; ++i) {
        // Slot i starts at i times tableEntrySize; for kGetOpMode, entry 2 lands at table + 8.
        uint8_t* const entry[] = {outputs[0] + i * row.tableEntrySize};
        PutFields(row.fields, entries->subspan(i * row.entrySize, row.entrySize), entry);
      }
      break;
    case Reply::Filter:
      // The enable byte is widened to an int32, then the entries follow back to back in the table.
      PutWord(outputs[0], data[2]);
      std::copy(entries->begin(), entries->end(), outputs[1]);
      break;
    default:
      // Counted and Routing rows: the capped count goes to the first output.
      PutWord(outputs[0], static_cast<int32_t>(count));
      std::copy(entries->begin(), entries->end(), outputs[1]);
      break;
  }
  return kInternalSuccess;
}

// The one path of every read: guard, checks, exchange, copy-out, public result.
int32_t Read(const ReadRow& row, int32_t handle, Call call, std::array<void*, 2> outputs) {
  // Output pointers are checked before the handle, and only as many as the row takes.
  for (size_t i = 0; i < row.outputs; ++i)
    if (!outputs[i]) return DSC_ERR_BAD_ARGUMENT;
  const auto slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  const std::optional<Payload> payload = BuildPayload(row, call);
  if (!payload) return DSC_ERR_BAD_ARGUMENT;

  // Byte views of the caller's outputs. The second is null for one-output members, and no
  // one-output row's fields or reply path touches it.
  const std::array<uint8_t*, 2> bytes = {static_cast<uint8_t*>(outputs[0]),
                                         static_cast<uint8_t*>(outputs[1])};
  std::vector<uint8_t> data(kDataCapacity);
  size_t length = 0;
  // The length the exchange reports bounds the view CopyOut receives, so bytes beyond it are never
  // parsed.
  int32_t result = RunDeviceRequest(row.command, *slot->record, ReadArgs{*payload, data, &length},
                                    slot->options);
  if (result == kInternalSuccess) result = CopyOut(row, call, std::span(data).first(length), bytes);
  // After a failed exchange or a malformed reply, rows that ask for it have their fields written
  // from an all-zero buffer; the error is still returned.
  if (result != kInternalSuccess && row.zeroOnFailure) {
    std::fill(data.begin(), data.end(), uint8_t{0});
    PutFields(row.fields, data, bytes);
  }
  return ToPublicResult(result);
}

// Asks page after page until the device has no more or maximum entries are in; the outputs are
// written only when every page arrived.
int32_t ReadNetstatPages(int32_t handle, int32_t maximum, int32_t* count, void* table) {
  // Outputs are checked first, then the handle, then the maximum of 1 to 256.
  if (!count || !table) return DSC_ERR_BAD_ARGUMENT;
  const auto slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!InRange(maximum, 1, kMaxNetstatEntries)) return DSC_ERR_BAD_ARGUMENT;

  const auto wanted = static_cast<size_t>(maximum);
  std::vector<uint8_t> collected;
  std::vector<uint8_t> data(kDataCapacity);
  uint16_t page = 0;
  for (;;) {
    // Entries still wanted: with maximum 40 and 25 collected, 15.
    const size_t missing = wanted - collected.size() / kNetstatEntrySize;
    uint8_t payload[4];
    // Page request: the wanted count big-endian at 0, the page number little-endian at 2.
    PutBigEndian16(payload, static_cast<uint16_t>(missing));
    PutLittleEndian16(payload + 2, page);
    size_t length = 0;
    const int32_t result = RunDeviceRequest(kUdpNetstatPaged, *slot->record,
                                            ReadArgs{payload, data, &length}, slot->options);
    // Any failing page ends the call with nothing written to the outputs.
    if (result != kInternalSuccess) return ToPublicResult(result);
    const std::span<const uint8_t> reply = std::span(data).first(length);
    if (reply.size() < kListOffset) return ToPublicResult(kInternalMalformed);
    // Capped by missing, so collected never holds more than maximum entries.
    const size_t sent = std::min<size_t>(GetLittleEndian16(reply.data()), missing);
    const auto entries = ListedEntries(reply, sent, kNetstatEntrySize);
    if (!entries) return ToPublicResult(kInternalMalformed);
    collected.insert(collected.end(), entries->begin(), entries->end());
    // Bytes 2 and 3 name the page just sent, and zero means no more. Otherwise the next request
    // asks for marker + 1, so a marker of 3 leads to page 4.
    const uint16_t marker = GetLittleEndian16(reply.data() + 2);
    // A page without entries ends the listing as well: a device that keeps naming further
    // pages but sends nothing must not hold the caller.
    if (marker == 0 || sent == 0 || sent == missing) break;
    page = static_cast<uint16_t>(marker + 1);
  }
  // Only collected bytes are written, at most maximum times 16.
  std::copy(collected.begin(), collected.end(), static_cast<uint8_t*>(table));
  *count = static_cast<int32_t>(collected.size() / kNetstatEntrySize);
  return DSC_OK;
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_GetName(int32_t handle, char* name) {
  // The 39-byte name text is copied up to its first zero and padded with zeros, filling 39 bytes
  // of name.
  return Read(kGetName, handle, {}, {name, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetFsInfo(int32_t handle, void* info) {
  return Read(kGetFsInfo, handle, {}, {info, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetWatchdog(int32_t handle, int32_t* enabled) {
  // Set to 1 if either of the first two data bytes is nonzero, else 0, in an int32.
  return Read(kGetWatchdog, handle, {}, {enabled, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetDebug(int32_t handle, int32_t* value) {
  return Read(kGetDebug, handle, {}, {value, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetNetstat(int32_t handle, int32_t maximum, int32_t* count,
                                          void* table) {
  // One request: maximum is 1 to 256, count is capped by it, and the table is filled with count
  // 16-byte entries.
  return Read(kGetNetstat, handle, {maximum}, {count, table});
}

DSC_EXPORT int32_t DSC_API dsc_GetNetstat_ex(int32_t handle, int32_t maximum, int32_t* count,
                                             void* table) {
  // Same outputs, but collected over as many pages as the device sends.
  return ReadNetstatPages(handle, maximum, count, table);
}

DSC_EXPORT int32_t DSC_API dsc_GetAPInfo(int32_t handle, void* info) {
  return Read(kGetApInfo, handle, {}, {info, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetKernelInfo(int32_t handle, void* info) {
  return Read(kGetKernelInfo, handle, {}, {info, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetAPStatus(int32_t handle, int32_t* status) {
  return Read(kGetApStatus, handle, {}, {status, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetEnvironmentMode(int32_t handle, int32_t* mode) {
  return Read(kGetEnvironmentMode, handle, {}, {mode, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetConsole(int32_t handle, int32_t* value) {
  return Read(kGetConsole, handle, {}, {value, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetTime(int32_t handle, uint16_t* time) {
  return Read(kGetTime, handle, {}, {time, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetWinTime(int32_t handle, uint16_t* time) {
  const int32_t result = Read(kGetTime, handle, {}, {time, nullptr});
  // Converted only on success; after a failure the zeroed time stays unconverted.
  if (result == DSC_OK) ToCalendarTime(time);
  return result;
}

DSC_EXPORT int32_t DSC_API dsc_GetTimeServer(int32_t handle, char* server) {
  return Read(kGetTimeServer, handle, {}, {server, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetTimeZone(int32_t handle, int32_t* offsetSeconds, int32_t* index) {
  // The word at 0 goes to offsetSeconds and the word at 4 to index; both are zeroed on failure.
  return Read(kGetTimeZone, handle, {}, {offsetSeconds, index});
}

DSC_EXPORT int32_t DSC_API dsc_Get_TimeZone_Index(int32_t handle, int32_t* index) {
  return Read(kGetTimeZoneIndex, handle, {}, {index, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetIP(int32_t handle, int32_t iface, uint32_t* address) {
  // iface must be 255 or 0 to 64.
  return Read(kGetIp, handle, {iface}, {address, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetNetmask(int32_t handle, int32_t iface, uint32_t* mask) {
  return Read(kGetNetmask, handle, {iface}, {mask, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetGateway(int32_t handle, int32_t iface, uint32_t* address) {
  return Read(kGetGateway, handle, {iface}, {address, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetIPConfig(int32_t handle, int32_t iface, int32_t* mode) {
  return Read(kGetIpConfig, handle, {iface}, {mode, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetIPLocation(int32_t handle, int32_t iface, void* location) {
  return Read(kGetIpLocation, handle, {iface}, {location, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetIfConfig(int32_t handle, int32_t maximum, int32_t* count,
                                           void* table) {
  return Read(kGetIfConfig, handle, {maximum}, {count, table});
}

DSC_EXPORT int32_t DSC_API dsc_GetDNS(int32_t handle, int32_t iface, uint32_t* first,
                                      uint32_t* second) {
  // Words at 0 and 4 of the reply go to first and second, and both are zeroed on failure.
  return Read(kGetDns, handle, {iface}, {first, second});
}

DSC_EXPORT int32_t DSC_API dsc_GetSNMP(int32_t handle, void* snmp) {
  return Read(kGetSnmp, handle, {}, {snmp, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetMailAlert(int32_t handle, void* alert) {
  return Read(kGetMailAlert, handle, {}, {alert, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetSerialIOCtl(int32_t handle, int32_t port, int32_t selector,
                                              void* table) {
  // Port 0 fills up to 16 slots of 8 bytes; the selector is sent as its low byte.
  return Read(kGetSerialIoCtl, handle, {port, selector}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetSerialFIFO(int32_t handle, int32_t port, int32_t selector,
                                             uint8_t* table) {
  return Read(kGetSerialFifo, handle, {port, selector}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetSerialInterface(int32_t handle, int32_t port, int32_t selector,
                                                  uint8_t* table) {
  return Read(kGetSerialInterface, handle, {port, selector}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetSerialLineStatus(int32_t handle, int32_t port, uint8_t* table) {
  return Read(kGetSerialLineStatus, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetSerialDataCount(int32_t handle, int32_t port, void* table) {
  return Read(kGetSerialDataCount, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetSerialPortName(int32_t handle, int32_t port, char* table) {
  return Read(kGetSerialPortName, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetOpMode(int32_t handle, int32_t port, int32_t* table) {
  // Each port's byte is widened into an int32 slot.
  return Read(kGetOpMode, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetDataPacking(int32_t handle, int32_t port, void* table) {
  return Read(kGetDataPacking, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetInactivityTime(int32_t handle, int32_t port, uint16_t* table) {
  // Each port's 2-byte value is taken from a 4-byte reply entry.
  return Read(kGetInactivityTime, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetTCPAliveTime(int32_t handle, int32_t port, uint16_t* table) {
  return Read(kGetTcpAliveTime, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetDriverMode(int32_t handle, int32_t port, uint8_t* table) {
  return Read(kGetDriverMode, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetTCPServerMode(int32_t handle, int32_t port, void* table) {
  return Read(kGetTcpServerMode, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetTCPClientMode(int32_t handle, int32_t port, void* mode) {
  // mode receives 172 bytes, for port 1 to 16 only.
  return Read(kGetTcpClientMode, handle, {port}, {mode, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetUDPMode(int32_t handle, int32_t port, void* table) {
  return Read(kGetUdpMode, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetIPFilter(int32_t handle, int32_t selector, int32_t* enabled,
                                           void* table) {
  // enabled gets byte 2 as an int32, and the table takes up to 16 entries of 12 bytes.
  return Read(kGetIpFilter, handle, {selector}, {enabled, table});
}

DSC_EXPORT int32_t DSC_API dsc_GetAlert(int32_t handle, uint16_t* alert) {
  return Read(kGetAlert, handle, {}, {alert, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetPortAlert(int32_t handle, int32_t port, uint32_t* table) {
  return Read(kGetPortAlert, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetPPPStatus(int32_t handle, int32_t port, void* table) {
  return Read(kGetPppStatus, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetPPPStatistic(int32_t handle, int32_t port, void* table) {
  return Read(kGetPppStatistic, handle, {port}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetRouting(int32_t handle, int32_t* count, void* table) {
  // count gets the number of 20-byte routes copied, at most 32.
  return Read(kGetRouting, handle, {}, {count, table});
}

DSC_EXPORT int32_t DSC_API dsc_GetDIOMode(int32_t handle, int32_t first, int32_t count,
                                          int32_t* table) {
  // The table gets count int32 values, each the masked bit of its channel.
  return Read(kGetDioMode, handle, {first, count}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetDIOState(int32_t handle, int32_t first, int32_t count,
                                           int32_t* table) {
  return Read(kGetDioState, handle, {first, count}, {table, nullptr});
}

DSC_EXPORT int32_t DSC_API dsc_GetMaxDIO(int32_t handle, int32_t* count) {
  // Answered from the device record alone, with no exchange.
  if (!count) return DSC_ERR_BAD_ARGUMENT;
  const auto slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  // The model's high byte: ModelId read as a 16-bit value in the host's order.
  *count = slot->record->ModelId[1] == kMaxDioModel ? kDioChannels : 0;
  return DSC_OK;
}

}  // extern "C"
