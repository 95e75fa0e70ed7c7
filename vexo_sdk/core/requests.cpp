#include "requests.h"

#include <algorithm>

#include "command_handlers.h"
#include "result_codes.h"
#include "temporary_entries.h"

namespace vexo {

namespace {

constexpr DatagramCommand kUdpCommands[] = {
    {1, IdentifyDevice},
    {2, LocateDevice},
};

constexpr SessionCommand kSessionCommands[] = {
    {2, RestartDevice},
    {0, RequestChallenge},
    {1, Authenticate},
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

int32_t RunDeviceRequest(uint16_t code, const DSINFO& record, ArgSlot first, ArgSlot second,
                         const TransportOptions& options) {
  SocketSet set;
  if (OpenSocketSet(set, false) != kInternalSuccess) return kInternalSocketFailure;
  const TemporaryHostEntries entries(record);
  const DatagramCommand* command = Find(UdpCommandTable(), code);
  if (!command) return kInternalSuccess;
  return command->handler(set, record.ReplyAddress, record, first, second, options);
}

int32_t RunSessionRequest(uint16_t code, const SessionSlot& slot, ArgSlot first, ArgSlot second,
                          const TransportOptions& options) {
  const TemporaryHostEntries entries(*slot.record);
  const SessionCommand* command = Find(SessionCommandTable(), code);
  if (!command) return kInternalSuccess;
  return command->handler(slot.sessionSocket, first, second, options);
}

}  // namespace vexo
