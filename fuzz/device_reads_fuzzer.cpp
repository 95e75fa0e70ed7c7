// Replies to every datagram read of the library: the search, the get family (the last input
// byte picks the member, the bytes before it its arguments), the netstat pages and the
// IP-location announcements. The outputs are exactly as large as the header promises the
// caller needs, so a copy-out that writes one byte too many is caught.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "fuzz/fake_network.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace {

using Area = std::vector<std::uint8_t>;
using Member = std::function<void(std::int32_t handle, FuzzedDataProvider& args)>;

// Sixteen entries is the table size for a port-0 read; the IP filter table below uses it too.
constexpr int kTableEntries = 16;
// At most the last eight input bytes pick the member and its arguments; an input of eight bytes or
// fewer goes entirely to the arguments and leaves no replies.
constexpr std::size_t kArgumentBytes = 8;

// A zeroed area of size bytes, handed to the member as the pointer type it takes.
template <typename T>
T* As(Area& area) {
  // The pointer aliases the vector's buffer, so the Area must stay alive until the read has
  // returned.
  return reinterpret_cast<T*>(area.data());
}

// A per-port read fills one entry for port p and up to 16 for port 0.
std::int32_t Port(FuzzedDataProvider& args) {
  // The range runs one past each end of the ports, so both -1 and 17 reach the library; once the
  // argument bytes run out the provider yields the minimum, -1.
  return args.ConsumeIntegralInRange<std::int32_t>(-1, 17);
}
// With entrySize 16, port 0 gets 16 × 16 = 256 bytes and any other port, even -1 or 17, gets only
// 16.
Area PortTable(std::int32_t port, std::size_t entrySize) {
  return Area(port == 0 ? kTableEntries * entrySize : entrySize);
}

// Takes no arguments; each call gets a fresh zeroed area of exactly size bytes.
template <typename T, typename Read>
Member Fixed(std::size_t size, Read read) {
  return [=](std::int32_t handle, FuzzedDataProvider&) {
    Area area(size);
    read(handle, As<T>(area));
  };
}

// Consumes one interface number in -1..256 before the read, so out-of-range interfaces are tried
// too.
template <typename T, typename Read>
Member PerInterface(std::size_t size, Read read) {
  return [=](std::int32_t handle, FuzzedDataProvider& args) {
    Area area(size);
    read(handle, args.ConsumeIntegralInRange<std::int32_t>(-1, 256), As<T>(area));
  };
}

// The area is sized for the same port value that is passed, so a port-0 read gets the 16-entry
// table.
template <typename T, typename Read>
Member PerPort(std::size_t entrySize, Read read) {
  return [=](std::int32_t handle, FuzzedDataProvider& args) {
    const std::int32_t port = Port(args);
    Area table = PortTable(port, entrySize);
    read(handle, port, As<T>(table));
  };
}

// The port is consumed before the selector byte; swapping them would change what existing corpus
// inputs exercise.
template <typename T, typename Read>
Member PerPortSelector(std::size_t entrySize, Read read) {
  return [=](std::int32_t handle, FuzzedDataProvider& args) {
    const std::int32_t port = Port(args);
    Area table = PortTable(port, entrySize);
    read(handle, port, args.ConsumeIntegral<std::uint8_t>(), As<T>(table));
  };
}

// Lists of maximum entries of entrySize bytes, the table holding maximum entries.
template <typename Read>
Member Listed(std::int32_t limit, std::size_t entrySize, Read read) {
  return [=](std::int32_t handle, FuzzedDataProvider& args) {
    // The maximum goes up to limit + 1 so one entry more than the limit is also asked for.
    const std::int32_t maximum = args.ConsumeIntegralInRange<std::int32_t>(0, limit + 1);
    std::int32_t count = 0;
    // The table holds at least one entry so data() points at real bytes; maximum 0 with entrySize
    // 16 still gives 16 bytes, maximum 257 gives 4112.
    Area table(static_cast<std::size_t>(std::max(maximum, 1)) * entrySize);
    read(handle, maximum, &count, table.data());
  };
}

template <typename Read>
Member DigitalChannels(Read read) {
  return [=](std::int32_t handle, FuzzedDataProvider& args) {
    // First channel and count both range over -1..5, covering a negative value and one past the
    // end.
    const std::int32_t first = args.ConsumeIntegralInRange<std::int32_t>(-1, 5);
    const std::int32_t count = args.ConsumeIntegralInRange<std::int32_t>(-1, 5);
    // The buffer holds count values, or one when count is zero or negative.
    std::vector<std::int32_t> values(static_cast<std::size_t>(std::max(count, 1)));
    read(handle, first, count, values.data());
  };
}

// Answers 1 for every record the search reports.
std::int32_t KeepSearching(const DSINFO*) {
  return 1;
}

const std::vector<Member>& Members() {
  // Built once on first use; the input byte picks a member by its place in this list, so
  // reordering or inserting changes what saved inputs reach.
  static const std::vector<Member> members = {
      Fixed<char>(40, dsc_GetName),
      Fixed<void>(48, dsc_GetFsInfo),
      Fixed<std::int32_t>(4, dsc_GetWatchdog),
      Fixed<std::int32_t>(4, dsc_GetDebug),
      Listed(256, 16, dsc_GetNetstat),
      Listed(256, 16, dsc_GetNetstat_ex),
      Fixed<void>(56, dsc_GetAPInfo),
      Fixed<void>(16, dsc_GetKernelInfo),
      Fixed<std::int32_t>(4, dsc_GetAPStatus),
      Fixed<std::int32_t>(4, dsc_GetEnvironmentMode),
      Fixed<std::int32_t>(4, dsc_GetConsole),
      Fixed<std::uint16_t>(16, dsc_GetTime),
      Fixed<std::uint16_t>(16, dsc_GetWinTime),
      Fixed<char>(40, dsc_GetTimeServer),
      [](std::int32_t handle, FuzzedDataProvider&) {
        std::int32_t offset = 0;
        std::int32_t index = 0;
        dsc_GetTimeZone(handle, &offset, &index);
      },
      Fixed<std::int32_t>(4, dsc_Get_TimeZone_Index),
      PerInterface<std::uint32_t>(4, dsc_GetIP),
      PerInterface<std::uint32_t>(4, dsc_GetNetmask),
      PerInterface<std::uint32_t>(4, dsc_GetGateway),
      PerInterface<std::int32_t>(4, dsc_GetIPConfig),
      PerInterface<void>(44, dsc_GetIPLocation),
      Listed(64, 16, dsc_GetIfConfig),
      [](std::int32_t handle, FuzzedDataProvider& args) {
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        dsc_GetDNS(handle, args.ConsumeIntegralInRange<std::int32_t>(-1, 256), &first, &second);
      },
      Fixed<void>(164, dsc_GetSNMP),
      Fixed<void>(364, dsc_GetMailAlert),
      PerPortSelector<void>(8, dsc_GetSerialIOCtl),
      PerPortSelector<std::uint8_t>(1, dsc_GetSerialFIFO),
      PerPortSelector<std::uint8_t>(1, dsc_GetSerialInterface),
      PerPort<std::uint8_t>(1, dsc_GetSerialLineStatus),
      PerPort<void>(16, dsc_GetSerialDataCount),
      PerPort<char>(16, dsc_GetSerialPortName),
      PerPort<std::int32_t>(4, dsc_GetOpMode),
      PerPort<void>(8, dsc_GetDataPacking),
      PerPort<std::uint16_t>(2, dsc_GetInactivityTime),
      PerPort<std::uint16_t>(2, dsc_GetTCPAliveTime),
      PerPort<std::uint8_t>(1, dsc_GetDriverMode),
      PerPort<void>(8, dsc_GetTCPServerMode),
      [](std::int32_t handle, FuzzedDataProvider& args) {
        // 172 bytes for any port, port 0 included.
        Area mode(172);
        dsc_GetTCPClientMode(handle, Port(args), mode.data());
      },
      PerPort<void>(52, dsc_GetUDPMode),
      [](std::int32_t handle, FuzzedDataProvider& args) {
        std::int32_t enabled = 0;
        // Sixteen 12-byte entries, whatever interface is asked for.
        Area table(kTableEntries * 12);
        dsc_GetIPFilter(handle, args.ConsumeIntegralInRange<std::int32_t>(-1, 256), &enabled,
                        table.data());
      },
      Fixed<std::uint16_t>(6, dsc_GetAlert),
      PerPort<std::uint32_t>(4, dsc_GetPortAlert),
      PerPort<void>(12, dsc_GetPPPStatus),
      PerPort<void>(16, dsc_GetPPPStatistic),
      [](std::int32_t handle, FuzzedDataProvider&) {
        std::int32_t count = 0;
        // Room for 32 routes of 20 bytes, 640 bytes.
        Area table(32 * 20);
        dsc_GetRouting(handle, &count, table.data());
      },
      DigitalChannels(dsc_GetDIOMode),
      DigitalChannels(dsc_GetDIOState),
      [](std::int32_t handle, FuzzedDataProvider& args) {
        dsc_Locate(handle, args.ConsumeIntegral<std::uint16_t>());
      },
      [](std::int32_t, FuzzedDataProvider& args) {
        // One bool chooses between the address 0 and the fixed address used for the device record.
        dsc_EnumSearch(args.ConsumeBool() ? 0 : 0x0100007Fu, KeepSearching);
      },
      [](std::int32_t, FuzzedDataProvider&) {
        std::int32_t socket = -1;
        // Nothing is polled or ended when the start does not report DSC_OK.
        if (dsc_IPLocationStart(&socket, 0, 4000) != DSC_OK) return;
        DSC_IPLOCATION location{};
        // Keeps polling until a poll reports DSC_ERR_FAILED; the socket is then ended whatever the
        // earlier polls answered.
        while (dsc_IPLocationPoll(socket, &location) != DSC_ERR_FAILED) {
        }
        dsc_IPLocationEnd(socket);
      },
  };
  return members;
}

std::int32_t Handle() {
  // Attached once per process and reused by every run.
  static const std::int32_t handle = [] {
    DSINFO record{};
    record.ModelId[1] = 0x41;
    record.ReportedAddress = record.ReplyAddress = 0x0100007Fu;
    record.Flags = DSINFO_FLAG_DIRECT;
    std::int32_t attached = -1;
    dsc_Attach(&record, &attached);
    // A short wait and one resend: the clock is the input's, but every wait costs polls.
    dsc_LibSetTimeout(attached, 40, 2);
    // Search timeouts are separate from the handle's and are set here too, so dsc_EnumSearch is
    // bounded as well.
    dsc_SetSearchOpt(40, 2);
    return attached;
  }();
  return handle;
}

}  // namespace

// Example: a 20-byte input gives bytes 12..19 to the arguments and bytes 0..11 to the replies.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The last bytes choose the member and its arguments; the replies are the bytes before them.
  const std::size_t argumentBytes = std::min(size, kArgumentBytes);
  FuzzedDataProvider args(data + size - argumentBytes, argumentBytes);
  const std::vector<Member>& members = Members();
  // The provider takes integers from the end of its bytes, so the member index comes from the very
  // last input byte.
  const Member& member = members[args.ConsumeIntegralInRange<std::size_t>(0, members.size() - 1)];
  // The replies are queued before the member runs, so its first request already finds them.
  vexo::fuzz::ServeReplies({data, size - argumentBytes});
  member(Handle(), args);
  return 0;
}
