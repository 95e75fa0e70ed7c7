/*
 * Maps command codes to handlers for datagram and session requests and runs them. Each table entry
 * wraps a typed handler in Unpack. Unpack takes that handler's own argument type out of the
 * request's variant and refuses any other alternative as malformed. RunDeviceRequest opens a fresh
 * socket set, while RunSessionRequest uses the slot's existing session socket. Both keep temporary
 * host entries for the record alive across the call, find the code by linear search and call the
 * handler. A code with no entry returns success without any exchange.
 */
#include "vexo_sdk/core/requests.h"

#include <algorithm>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/command_handlers.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/temporary_entries.h"
#include "vexo_sdk/ops/get_exchange.h"
#include "vexo_sdk/ops/set_frames.h"

namespace vexo {

namespace {

// Declared but never defined. It is used only inside decltype to read a datagram handler's
// argument type from its fourth parameter. For example, a handler taking const LocateArgs& yields
// LocateArgs.
template <typename Args>
Args ArgsOf(int32_t (*)(const SocketSet&, uint32_t, const DSINFO&, const Args&,
                        const TransportOptions&));
// The same for session handlers, which take their argument type as the second parameter.
template <typename Args>
Args ArgsOf(int32_t (*)(SocketHandle, const Args&, const TransportOptions&));

// Table entries take every request's arguments; the handler behind each takes only its own.
template <auto Handler>
int32_t Unpack(const SocketSet& set, uint32_t destination, const DSINFO& record,
               const DatagramArgs& args, const TransportOptions& options) {
  // std::get_if gives null when the variant holds another alternative. For example, IdentifyArgs
  // reaching a handler that takes ReadArgs returns kInternalMalformed before any socket is used.
  const auto* own = std::get_if<decltype(ArgsOf(Handler))>(&args);
  return own ? Handler(set, destination, record, *own, options) : kInternalMalformed;
}

// Session counterpart: the handler gets only the session socket and its own arguments, so it never
// sees the slot or record.
template <auto Handler>
int32_t Unpack(SocketHandle session, const SessionArgs& args, const TransportOptions& options) {
  const auto* own = std::get_if<decltype(ArgsOf(Handler))>(&args);
  return own ? Handler(session, *own, options) : kInternalMalformed;
}

// Every entry goes through Unpack so that it fits the DatagramHandler signature. Each ReadSetting
// instantiation is a distinct function bound to its own code. Lookup is linear and takes the first
// match, so a repeated code would hide its later entries.
constexpr DatagramCommand kUdpCommands[] = {
    {kUdpSearch, Unpack<IdentifyDevice>},
    {kUdpLocate, Unpack<LocateDevice>},
    {kUdpName, Unpack<ReadSetting<kUdpName>>},
    {kUdpFsInfo, Unpack<ReadSetting<kUdpFsInfo>>},
    {kUdpWatchdog, Unpack<ReadSetting<kUdpWatchdog>>},
    {kUdpDebug, Unpack<ReadSetting<kUdpDebug>>},
    {kUdpNetstat, Unpack<ReadSetting<kUdpNetstat>>},
    {kUdpApInfo, Unpack<ReadSetting<kUdpApInfo>>},
    {kUdpKernelInfo, Unpack<ReadSetting<kUdpKernelInfo>>},
    {kUdpApStatus, Unpack<ReadSetting<kUdpApStatus>>},
    {kUdpEnvironmentMode, Unpack<ReadSetting<kUdpEnvironmentMode>>},
    {kUdpConsole, Unpack<ReadSetting<kUdpConsole>>},
    {kUdpTime, Unpack<ReadSetting<kUdpTime>>},
    {kUdpTimeServer, Unpack<ReadSetting<kUdpTimeServer>>},
    {kUdpTimeZone, Unpack<ReadSetting<kUdpTimeZone>>},
    {kUdpNetstatPaged, Unpack<ReadSetting<kUdpNetstatPaged>>},
    {kUdpIp, Unpack<ReadSetting<kUdpIp>>},
    {kUdpNetmask, Unpack<ReadSetting<kUdpNetmask>>},
    {kUdpGateway, Unpack<ReadSetting<kUdpGateway>>},
    {kUdpIpConfig, Unpack<ReadSetting<kUdpIpConfig>>},
    {kUdpIpLocation, Unpack<ReadSetting<kUdpIpLocation>>},
    {kUdpIfConfig, Unpack<ReadSetting<kUdpIfConfig>>},
    {kUdpDns, Unpack<ReadSetting<kUdpDns>>},
    {kUdpSnmp, Unpack<ReadSetting<kUdpSnmp>>},
    {kUdpMailAlert, Unpack<ReadSetting<kUdpMailAlert>>},
    {kUdpSerialIoCtl, Unpack<ReadSetting<kUdpSerialIoCtl>>},
    {kUdpSerialFifo, Unpack<ReadSetting<kUdpSerialFifo>>},
    {kUdpSerialDataCount, Unpack<ReadSetting<kUdpSerialDataCount>>},
    {kUdpSerialLineStatus, Unpack<ReadSetting<kUdpSerialLineStatus>>},
    {kUdpSerialInterface, Unpack<ReadSetting<kUdpSerialInterface>>},
    {kUdpSerialPortName, Unpack<ReadSetting<kUdpSerialPortName>>},
    {kUdpOpMode, Unpack<ReadSetting<kUdpOpMode>>},
    {kUdpDataPacking, Unpack<ReadSetting<kUdpDataPacking>>},
    {kUdpInactivityTime, Unpack<ReadSetting<kUdpInactivityTime>>},
    {kUdpTcpAliveTime, Unpack<ReadSetting<kUdpTcpAliveTime>>},
    {kUdpDriverMode, Unpack<ReadSetting<kUdpDriverMode>>},
    {kUdpTcpServerMode, Unpack<ReadSetting<kUdpTcpServerMode>>},
    {kUdpTcpClientMode, Unpack<ReadSetting<kUdpTcpClientMode>>},
    {kUdpUdpMode, Unpack<ReadSetting<kUdpUdpMode>>},
    {kUdpIpFilter, Unpack<ReadSetting<kUdpIpFilter>>},
    {kUdpAlert, Unpack<ReadSetting<kUdpAlert>>},
    {kUdpPortAlert, Unpack<ReadSetting<kUdpPortAlert>>},
    {kUdpPppStatus, Unpack<ReadSetting<kUdpPppStatus>>},
    {kUdpPppStatistic, Unpack<ReadSetting<kUdpPppStatistic>>},
    {kUdpRouting, Unpack<ReadSetting<kUdpRouting>>},
    {kUdpDioMode, Unpack<ReadSetting<kUdpDioMode>>},
    {kUdpDioState, Unpack<ReadSetting<kUdpDioState>>},
};

// Session codes, both changes and reads, go through SettingHandler instantiated per code, except
// restart, challenge and authenticate, which have dedicated handlers. Being constexpr with static
// storage, the spans returned over this table stay valid for the whole program.
constexpr SessionCommand kSessionCommands[] = {
    {kSessionRestart, Unpack<RestartDevice>},
    {kSessionChallenge, Unpack<RequestChallenge>},
    {kSessionAuthenticate, Unpack<Authenticate>},
    {kSessionName, Unpack<SettingHandler<kSessionName>>},
    {kSessionPassword, Unpack<SettingHandler<kSessionPassword>>},
    {kSessionWatchdog, Unpack<SettingHandler<kSessionWatchdog>>},
    {kSessionDebug, Unpack<SettingHandler<kSessionDebug>>},
    {kSessionConsole, Unpack<SettingHandler<kSessionConsole>>},
    {kSessionTime, Unpack<SettingHandler<kSessionTime>>},
    {kSessionTimeServer, Unpack<SettingHandler<kSessionTimeServer>>},
    {kSessionTimeZone, Unpack<SettingHandler<kSessionTimeZone>>},
    {kSessionPrivateKey, Unpack<SettingHandler<kSessionPrivateKey>>},
    {kSessionIp, Unpack<SettingHandler<kSessionIp>>},
    {kSessionNetmask, Unpack<SettingHandler<kSessionNetmask>>},
    {kSessionGateway, Unpack<SettingHandler<kSessionGateway>>},
    {kSessionIpConfig, Unpack<SettingHandler<kSessionIpConfig>>},
    {kSessionIpLocation, Unpack<SettingHandler<kSessionIpLocation>>},
    {kSessionDns, Unpack<SettingHandler<kSessionDns>>},
    {kSessionSnmp, Unpack<SettingHandler<kSessionSnmp>>},
    {kSessionMailAlert, Unpack<SettingHandler<kSessionMailAlert>>},
    {kSessionSerialIoCtl, Unpack<SettingHandler<kSessionSerialIoCtl>>},
    {kSessionSerialFifo, Unpack<SettingHandler<kSessionSerialFifo>>},
    {kSessionSerialInterface, Unpack<SettingHandler<kSessionSerialInterface>>},
    {kSessionSerialPortName, Unpack<SettingHandler<kSessionSerialPortName>>},
    {kSessionOpMode, Unpack<SettingHandler<kSessionOpMode>>},
    {kSessionDataPacking, Unpack<SettingHandler<kSessionDataPacking>>},
    {kSessionInactivityTime, Unpack<SettingHandler<kSessionInactivityTime>>},
    {kSessionTcpAliveTime, Unpack<SettingHandler<kSessionTcpAliveTime>>},
    {kSessionDriverMode, Unpack<SettingHandler<kSessionDriverMode>>},
    {kSessionTcpServerMode, Unpack<SettingHandler<kSessionTcpServerMode>>},
    {kSessionTcpClientMode, Unpack<SettingHandler<kSessionTcpClientMode>>},
    {kSessionUdpMode, Unpack<SettingHandler<kSessionUdpMode>>},
    {kSessionIpFilter, Unpack<SettingHandler<kSessionIpFilter>>},
    {kSessionAlert, Unpack<SettingHandler<kSessionAlert>>},
    {kSessionPortAlert, Unpack<SettingHandler<kSessionPortAlert>>},
    {kSessionSetMailAccount, Unpack<SettingHandler<kSessionSetMailAccount>>},
    {kSessionGetMailAccount, Unpack<SettingHandler<kSessionGetMailAccount>>},
    {kSessionRunOrStopUserAp, Unpack<SettingHandler<kSessionRunOrStopUserAp>>},
    {kSessionClearUserAp, Unpack<SettingHandler<kSessionClearUserAp>>},
    {kSessionSetPppConfig, Unpack<SettingHandler<kSessionSetPppConfig>>},
    {kSessionGetPppConfig, Unpack<SettingHandler<kSessionGetPppConfig>>},
    {kSessionSetPppAuthTable, Unpack<SettingHandler<kSessionSetPppAuthTable>>},
    {kSessionGetPppAuthTable, Unpack<SettingHandler<kSessionGetPppAuthTable>>},
    {kSessionSdkDevFlag, Unpack<SettingHandler<kSessionSdkDevFlag>>},
    {kSessionDioMode, Unpack<SettingHandler<kSessionDioMode>>},
    {kSessionDioState, Unpack<SettingHandler<kSessionDioState>>},
    {kSessionFactoryDefault, Unpack<SettingHandler<kSessionFactoryDefault>>},
    {kSessionChangeFirmware, Unpack<SettingHandler<kSessionChangeFirmware>>},
    {kSessionEraseBank, Unpack<SettingHandler<kSessionEraseBank>>},
    {kSessionClearLog, Unpack<SettingHandler<kSessionClearLog>>},
};

// Linear scan over a few dozen entries that returns the first entry whose code matches, or nullptr
// when none does.
template <typename Entry>
const Entry* Find(std::span<const Entry> table, uint16_t code) {
  const auto found =
      std::find_if(table.begin(), table.end(), [code](const Entry& e) { return e.code == code; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

// The span views the static table, so callers may keep it without any lifetime concern.
std::span<const DatagramCommand> UdpCommandTable() {
  return kUdpCommands;
}
std::span<const SessionCommand> SessionCommandTable() {
  return kSessionCommands;
}

// The socket set is opened before the code is looked up. A socket failure is therefore reported as
// kInternalSocketFailure even for a code that has no handler.
int32_t RunDeviceRequest(uint16_t code, const DSINFO& record, const DatagramArgs& args,
                         const TransportOptions& options) {
  SocketSet set;
  if (OpenSocketSet(set, false) != kInternalSuccess) return kInternalSocketFailure;
  // Lives until return, so the entries cover the handler's whole exchange.
  const TemporaryHostEntries entries(record);
  const DatagramCommand* command = Find(UdpCommandTable(), code);
  if (!command) return kInternalSuccess;
  // The destination is ReplyAddress, which a search fills from the reply datagram's source
  // address, or from the address in the reply when the source was 0.
  return command->handler(set, record.ReplyAddress, record, args, options);
}

// No socket is opened here. slot.sessionSocket must already be connected, as dsc_Login does before
// it sends the challenge request, and slot.record must be set.
int32_t RunSessionRequest(uint16_t code, const SessionSlot& slot, const SessionArgs& args,
                          const TransportOptions& options) {
  const TemporaryHostEntries entries(*slot.record);
  const SessionCommand* command = Find(SessionCommandTable(), code);
  if (!command) return kInternalSuccess;
  return command->handler(slot.sessionSocket, args, options);
}

}  // namespace vexo
