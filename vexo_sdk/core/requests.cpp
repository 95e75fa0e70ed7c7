#include "vexo_sdk/core/requests.h"

#include <algorithm>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/command_handlers.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/temporary_entries.h"

namespace vexo {

namespace {

template <typename Args>
Args ArgsOf(int32_t (*)(const SocketSet&, uint32_t, const DSINFO&, const Args&,
                        const TransportOptions&));
template <typename Args>
Args ArgsOf(int32_t (*)(SocketHandle, const Args&, const TransportOptions&));

// Table entries take every request's arguments; the handler behind each takes only its own.
template <auto Handler>
int32_t Unpack(const SocketSet& set, uint32_t destination, const DSINFO& record,
               const DatagramArgs& args, const TransportOptions& options) {
  const auto* own = std::get_if<decltype(ArgsOf(Handler))>(&args);
  return own ? Handler(set, destination, record, *own, options) : kInternalMalformed;
}

template <auto Handler>
int32_t Unpack(SocketHandle session, const SessionArgs& args, const TransportOptions& options) {
  const auto* own = std::get_if<decltype(ArgsOf(Handler))>(&args);
  return own ? Handler(session, *own, options) : kInternalMalformed;
}

constexpr DatagramCommand kUdpCommands[] = {
    {kUdpSearch, Unpack<IdentifyDevice>},
    {kUdpLocate, Unpack<LocateDevice>},
};

constexpr SessionCommand kSessionCommands[] = {
    {kSessionRestart, Unpack<RestartDevice>},
    {kSessionChallenge, Unpack<RequestChallenge>},
    {kSessionAuthenticate, Unpack<Authenticate>},
};

template <typename Entry>
const Entry* Find(std::span<const Entry> table, uint16_t code) {
  const auto found =
      std::find_if(table.begin(), table.end(), [code](const Entry& e) { return e.code == code; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

std::span<const DatagramCommand> UdpCommandTable() {
  return kUdpCommands;
}
std::span<const SessionCommand> SessionCommandTable() {
  return kSessionCommands;
}

int32_t RunDeviceRequest(uint16_t code, const DSINFO& record, const DatagramArgs& args,
                         const TransportOptions& options) {
  SocketSet set;
  if (OpenSocketSet(set, false) != kInternalSuccess) return kInternalSocketFailure;
  const TemporaryHostEntries entries(record);
  const DatagramCommand* command = Find(UdpCommandTable(), code);
  if (!command) return kInternalSuccess;
  return command->handler(set, record.ReplyAddress, record, args, options);
}

int32_t RunSessionRequest(uint16_t code, const SessionSlot& slot, const SessionArgs& args,
                          const TransportOptions& options) {
  const TemporaryHostEntries entries(*slot.record);
  const SessionCommand* command = Find(SessionCommandTable(), code);
  if (!command) return kInternalSuccess;
  return command->handler(slot.sessionSocket, args, options);
}

}  // namespace vexo
