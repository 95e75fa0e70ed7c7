// Replies on the session channel: the login, changes of settings, the reads served on the
// session (mail account, PPP), configuration streams, receive streams and banks. The last input
// bytes pick the member and its arguments; the replies are the bytes before them. Every run
// logs in first unless the arguments say otherwise, and logs out after.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/fake_network.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/stream_engine.h"

namespace {

using Area = std::vector<std::uint8_t>;
using Member = std::function<void(std::int32_t handle, FuzzedDataProvider& args)>;

// Ten trailing bytes: member, login choice and up to eight argument bytes.
constexpr std::size_t kArgumentBytes = 10;
// One PPP record is 168 bytes; a port-0 read takes sixteen of them, 2688 bytes.
constexpr std::size_t kPppRecordSize = 168;
constexpr std::size_t kPppRecords = 16;
// Size of the PPP authentication table, used for both its write and its read.
constexpr std::size_t kPppAuthTableSize = 640;

// The upgrade file is the caller's own; only the device's answers come from the input.
const std::string& UpgradeFile() {
  // Kept for the whole process: the clean-up at exit still needs the name.
  static const std::string* const path = [] {
    // The process id in the name keeps parallel fuzzing processes from sharing one file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qm-fuzz-upgrade-" + std::to_string(getpid()));
    // The file holds 600 bytes of 'U'; the stream closes at the end of the statement, before the
    // name is handed out.
    std::ofstream(file, std::ios::binary) << std::string(600, 'U');
    // The handler calls UpgradeFile() again, which by then only returns the finished path, so no
    // second file is written.
    std::atexit([] { std::filesystem::remove(UpgradeFile()); });
    // Allocated and never freed, so the string outlives the destructors of statics that run at
    // exit.
    return new std::string(file.string());
  }();
  return *path;
}

// Bank and stream sizes around the bank's capacity and the stream's block.
std::int32_t Length(FuzzedDataProvider& args) {
  // Cases 2 and 3 share the default, so half the picks fall in 0..DSC_BANK_CAPACITY; case 1 gives
  // capacity - 2 up to capacity + 2, around the bank's edge.
  switch (args.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return args.ConsumeIntegralInRange<std::int32_t>(-1, 600);
    case 1:
      return args.ConsumeIntegralInRange<std::int32_t>(DSC_BANK_CAPACITY - 2,
                                                       DSC_BANK_CAPACITY + 2);
    default:
      return args.ConsumeIntegralInRange<std::int32_t>(0, DSC_BANK_CAPACITY);
  }
}

// The streams read their length unsigned, as the size of the caller's area: a negative one
// stands for an area of more than 2 GB, which no caller here has.
std::int32_t StreamLength(FuzzedDataProvider& args) {
  // Example: -1 from Length becomes 0.
  return std::max(Length(args), 0);
}

// An area of exactly length bytes (one when length is not positive, which the export refuses).
Area Sized(std::int32_t length) {
  // Filled with 0x5A so that copies of it are recognisable; length 0 or -1 gives a one-byte area.
  return Area(static_cast<std::size_t>(std::max(length, 1)), 0x5A);
}

const std::vector<Member>& Members() {
  // Built once; a member is picked by its place in this list, so its order fixes what saved inputs
  // reach.
  static const std::vector<Member> members = {
      [](std::int32_t handle, FuzzedDataProvider&) { dsc_SetName(handle, "device"); },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        dsc_SetIP(handle, args.ConsumeIntegralInRange<std::int32_t>(-1, 256),
                  args.ConsumeIntegral<std::uint32_t>());
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        dsc_SetSerialPortName(handle, args.ConsumeIntegralInRange<std::int32_t>(-1, 17), "port");
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        // Eight values, one fixed time shared by both setters.
        std::uint16_t time[8] = {2024, 2, 29, 4, 12, 30, 15, 0};
        if (args.ConsumeBool())
          dsc_SetWinTime(handle, time);
        else
          dsc_SetTime(handle, time);
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        // Sixteen 12-byte entries, all bytes 1, matching the size of the table that
        // dsc_GetIPFilter reads.
        const Area table(16 * 12, 1);
        dsc_SetIPFilter(handle, args.ConsumeIntegral<std::uint8_t>(), table.data());
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        const std::int32_t values[4] = {1, 0, 1, 1};
        dsc_SetDIOState(handle, args.ConsumeIntegralInRange<std::int32_t>(0, 4),
                        args.ConsumeIntegralInRange<std::int32_t>(0, 4), values);
      },
      [](std::int32_t handle, FuzzedDataProvider&) { dsc_SetMailAcount(handle, "mail", "pass"); },
      [](std::int32_t handle, FuzzedDataProvider&) {
        // Each output gets a zeroed 16-byte area.
        char account[16] = {};
        char password[16] = {};
        dsc_RetriveMailAcount(handle, account, password);
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        const Area record(kPppRecordSize, 'p');
        dsc_SetPPPConfig(handle, args.ConsumeIntegralInRange<std::int32_t>(-1, 17), record.data());
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        const std::int32_t port = args.ConsumeIntegralInRange<std::int32_t>(-1, 17);
        // A port-0 read gets all sixteen records, any other port one.
        Area records(port == 0 ? kPppRecords * kPppRecordSize : kPppRecordSize);
        dsc_GetPPPConfig(handle, port, records.data());
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        const Area table(kPppAuthTableSize, 'a');
        dsc_SetPPPAuthTable(handle, args.ConsumeIntegralInRange<std::int32_t>(-1, 17),
                            table.data());
      },
      [](std::int32_t handle, FuzzedDataProvider&) {
        std::int32_t count = 0;
        // The full table size, whatever count the reply announces.
        Area table(kPppAuthTableSize);
        dsc_GetPPPAuthTable(handle, &count, table.data());
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        dsc_Erase_APConfig_Bank(handle, args.ConsumeIntegral<std::uint8_t>());
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        // The length is drawn first and passed unchanged, so the area is exactly as large as the
        // export is told.
        const std::int32_t length = Length(args);
        const Area data = Sized(length);
        dsc_UpgradeAPConfig_Bank(handle, length, args.ConsumeIntegral<std::int32_t>(), data.data());
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        const std::int32_t length = Length(args);
        const Area data = Sized(length);
        // Here the selector byte is drawn after the area, and the length goes last in the call.
        dsc_UpgradeAPConfigBank(handle, args.ConsumeIntegral<std::uint8_t>(), data.data(), length);
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        Area record(DSC_BANK_RECORD_SIZE);
        dsc_RecvAPConfig_Bank(handle, args.ConsumeIntegral<std::int32_t>(),
                              args.ConsumeIntegral<std::int32_t>(),
                              args.ConsumeIntegral<std::int32_t>(), record.data());
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        // Offset and length come from the same distribution, so offsets past the bank's capacity
        // are tried.
        const std::int32_t offset = Length(args);
        const std::int32_t length = Length(args);
        // Sized by the requested length, so an answer copied beyond it lands outside the area.
        Area buffer = Sized(length);
        dsc_RecvAPConfigBank(handle, args.ConsumeIntegral<std::uint8_t>(), offset, buffer.data(),
                             length);
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        const std::int32_t length = StreamLength(args);
        const Area data = Sized(length);
        if (args.ConsumeBool())
          dsc_UpgradeAPConfig(handle, data.data(), length);
        else
          dsc_UpgradeAPConfig_NoErase(handle, data.data(), length);
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        const std::int32_t length = StreamLength(args);
        Area buffer = Sized(length);
        dsc_RecvAPConfig(handle, buffer.data(), length);
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        const std::int32_t length = StreamLength(args);
        Area buffer = Sized(length);
        std::uint32_t announced = 0;
        // One bool decides whether the announced size is asked for or nullptr is passed.
        dsc_RecvLog(handle, buffer.data(), length, args.ConsumeBool() ? &announced : nullptr);
      },
      [](std::int32_t handle, FuzzedDataProvider&) { dsc_ClearLog(handle); },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        // Fixed addresses, two input-chosen integers and a last value in 0..3.
        dsc_SetChangeFirmware(handle, 0x0A00000Au, args.ConsumeIntegral<std::int32_t>(),
                              args.ConsumeIntegral<std::int32_t>(), 0x0B00000Au,
                              args.ConsumeIntegralInRange<std::int32_t>(0, 3));
      },
      [](std::int32_t handle, FuzzedDataProvider& args) {
        if (args.ConsumeBool())
          dsc_Restart(handle);
        else
          dsc_SaveAndRestart(handle);
      },
      [](std::int32_t handle, FuzzedDataProvider&) {
        // The path comes from the process-wide string, so c_str() stays valid for the whole call.
        dsc_UpgradeAP(handle, UpgradeFile().c_str());
      },
  };
  return members;
}

std::int32_t Handle() {
  // Attached and configured once per process; every run shares this handle and these timings.
  static const std::int32_t handle = [] {
    DSINFO record{};
    record.ReportedAddress = record.ReplyAddress = 0x0100007Fu;
    record.Flags = DSINFO_FLAG_DIRECT;
    std::int32_t attached = -1;
    dsc_Attach(&record, &attached);
    dsc_LibSetTimeout(attached, 40, 2);
    // The upgrade timeout is set apart from the ordinary one.
    dsc_LibSetUpgTimeout(attached, 100);
    // The stream engine's timings are shortened for the whole process.
    vexo::StreamTimings() = {.finalPollMs = 0, .upgradeGraceMs = 20, .bankReplyGraceMs = 20};
    return attached;
  }();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Example: a 30-byte input gives bytes 20..29 to the arguments and bytes 0..19 to the replies.
  const std::size_t argumentBytes = std::min(size, kArgumentBytes);
  FuzzedDataProvider args(data + size - argumentBytes, argumentBytes);
  const std::vector<Member>& members = Members();
  // The member index comes from the last input byte, and the login choice is drawn next, before
  // any argument of the member.
  const Member& member = members[args.ConsumeIntegralInRange<std::size_t>(0, members.size() - 1)];
  // Only a draw of 0 out of 0..7 skips the login, so one run in eight calls the member without
  // logging in.
  const bool login = args.ConsumeIntegralInRange<int>(0, 7) != 0;
  // The handle is obtained before the replies are queued.
  const std::int32_t handle = Handle();
  vexo::fuzz::ServeReplies({data, size - argumentBytes});
  if (login) dsc_Login(handle, "secret");
  member(handle, args);
  // Logout follows every run, whether or not the login happened and whatever the member returned.
  dsc_Logout(handle);
  return 0;
}
