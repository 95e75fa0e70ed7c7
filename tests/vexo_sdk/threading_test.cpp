// Callers on several threads: the handle table stays whole, and a handle is never freed under
// an operation that still runs.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/ds-sim/simulator.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {
namespace {

// Four threads, each with its own simulated device in the first test; in the attach test they
// split the slot table evenly between them.
constexpr int kThreads = 4;
constexpr int kRounds = 300;
constexpr char kPassword[] = "four";

// inet_pton leaves the address in network byte order, and s_addr keeps that order, so the value
// matches how the library stores DSINFO addresses.
uint32_t Address(const std::string& dotted) {
  in_addr in{};
  inet_pton(AF_INET, dotted.c_str(), &in);
  return in.s_addr;
}

std::string DeviceAddress(int device) {
  return "127.0.0." + std::to_string(71 + device);
}

// A search callback has no user value: each searching thread keeps what it found here.
thread_local DSINFO t_found{};
// This count is thread-local like the record, so one thread's search results never mix with
// another's; each round resets it before searching.
thread_local int t_foundCount = 0;

// Copies every non-null record over t_found and counts it; since the caller then requires a count
// of exactly 1, t_found holds that single device's record.
int32_t DSC_API KeepFirst(const DSINFO* record) {
  if (record) {
    t_found = *record;
    ++t_foundCount;
  }
  return 1;
}

class ThreadingTest : public testing::Test {
 protected:
  // Every slot index is detached, in use or not, so handles left behind by a failed thread or an
  // early return don't leak into the next test; results are ignored because most slots are already
  // free.
  void TearDown() override {
    for (int32_t handle = 0; handle < kSlotCount; ++handle) dsc_Detach(handle);
    for (auto& slot : SessionTable()) slot.options = TransportOptions{};
  }

  // ASSERT inside this void helper only leaves the helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void StartDevices(int count, dssim::Faults faults = {}) {
    std::vector<dssim::DeviceConfig> devices;
    for (int i = 0; i < count; ++i) {
      dssim::DeviceConfig device;
      device.address = DeviceAddress(i);
      device.deviceClass = {0x10, 0x20, 0x30, 0x40};
      device.modelId = {0x41, 0x01};
      device.mac = {0x02, 0x00, 0x00, 0x00, 0x71, static_cast<uint8_t>(i)};
      device.password = kPassword;
      device.faults = faults;
      devices.push_back(device);
    }
    m_sim = std::make_unique<dssim::Simulator>(devices);
    std::string error;
    ASSERT_TRUE(m_sim->start(&error)) << error;
  }

  // Only the direct flag and the two addresses are set, so the handle reaches the device without a
  // search; every other field stays zero.
  static DSINFO DirectRecord(int device) {
    DSINFO record{};
    record.Flags = DSINFO_FLAG_DIRECT;
    record.ReportedAddress = record.ReplyAddress = Address(DeviceAddress(device));
    return record;
  }

  std::unique_ptr<dssim::Simulator> m_sim;
};

// Each thread runs the whole life of a handle on its own device, over and over: a mixed-up table
// would hand two threads one slot, so that logins fail and restarts land on the wrong device.
TEST_F(ThreadingTest, FourThreadsRunTheWholeWorkflowOnTheirOwnHandles) {
  ASSERT_NO_FATAL_FAILURE(StartDevices(kThreads));
  std::mutex failuresLock;
  std::vector<std::string> failures;
  // Failures are collected under a lock and reported from the main thread after join; fail returns
  // void, so `return fail(...)` ends that thread at its first failure instead of piling up errors
  // for later rounds.
  auto fail = [&](int device, int round, const char* step, int32_t result) {
    const std::lock_guard lock(failuresLock);
    failures.push_back("device " + std::to_string(device) + " round " + std::to_string(round) +
                       ": " + step + " gave " + std::to_string(result));
  };

  std::vector<std::thread> threads;
  for (int device = 0; device < kThreads; ++device) {
    // device is captured by value so each thread keeps its own index, while everything else is
    // shared by reference.
    threads.emplace_back([&, device] {
      for (int round = 0; round < kRounds; ++round) {
        t_foundCount = 0;
        int32_t result = dsc_EnumSearch(Address(DeviceAddress(device)), KeepFirst);
        if (result != DSC_OK || t_foundCount != 1) return fail(device, round, "search", result);
        int32_t handle = -1;
        if ((result = dsc_Attach(&t_found, &handle)) != DSC_OK)
          return fail(device, round, "attach", result);
        dsc_LibSetTimeout(handle, 500, 2);
        if ((result = dsc_Login(handle, kPassword)) != DSC_OK)
          return fail(device, round, "login", result);
        // The locate value is the device's own number, so the simulator's log shows whether a
        // handle's traffic reached the right device.
        if ((result = dsc_Locate(handle, device)) != DSC_OK)
          return fail(device, round, "locate", result);
        if ((result = dsc_Restart(handle)) != DSC_OK) return fail(device, round, "restart", result);
        if ((result = dsc_Logout(handle)) != DSC_OK) return fail(device, round, "logout", result);
        if ((result = dsc_Detach(handle)) != DSC_OK) return fail(device, round, "detach", result);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  for (int device = 0; device < kThreads; ++device) {
    SCOPED_TRACE(device);
    // Every one of the 300 rounds must leave exactly one restart with mode 2 and one locate
    // carrying this device's number; a slot shared between threads would show up as a missing
    // entry or a foreign value.
    EXPECT_EQ(m_sim->restartModes(device), std::vector<int>(kRounds, 2));
    EXPECT_EQ(m_sim->locateValues(device),
              std::vector<uint16_t>(kRounds, static_cast<uint16_t>(device)));
  }
}

TEST_F(ThreadingTest, AttachesFromFourThreadsGetDistinctSlotsUntilTheTableIsFull) {
  constexpr int kSurplus = 8;
  // Each thread tries 8 more attaches than its share. With 512 slots that is 128 + 8 = 136 per
  // thread and 544 in all, so exactly 4 × 8 = 32 attaches must be refused.
  constexpr int kPerThread = kSlotCount / kThreads + kSurplus;
  std::vector<std::vector<int32_t>> handles(kThreads);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // An all-zero record is enough here, since only slot allocation is under test.
      const DSINFO record{};
      for (int i = 0; i < kPerThread; ++i) {
        // A refusal is recognised by the -2 the library writes into handle; any other failure is
        // counted as neither a slot nor a refusal.
        int32_t handle = 0;
        if (dsc_Attach(&record, &handle) == DSC_OK)
          handles[t].push_back(handle);
        else if (handle == -2)
          ++refused;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // A multiset, so a slot handed to two threads shows up with a count of 2.
  std::multiset<int32_t> all;
  for (const auto& list : handles) all.insert(list.begin(), list.end());
  EXPECT_EQ(refused.load(), kThreads * kSurplus) << "every attach beyond 512 finds no slot";
  for (int32_t handle = 0; handle < kSlotCount; ++handle)
    EXPECT_EQ(all.count(handle), 1u) << "slot " << handle;
}

std::atomic<int32_t> g_detachFromProgress{0};
std::atomic<bool> g_waiting{false};

// The fourth argument is the user value given to dsc_LibSetProc, here the handle itself, so the
// detach is attempted from inside that handle's own operation.
int32_t DSC_API DetachOwnHandle(uint32_t, int32_t, int32_t, int32_t handle) {
  g_detachFromProgress = dsc_Detach(handle);
  return 1;
}

// Tells the main thread that the operation has started and is waiting.
int32_t DSC_API NoteWaiting(uint32_t, int32_t, int32_t, int32_t) {
  g_waiting = true;
  return 1;
}

TEST_F(ThreadingTest, DetachOfAHandleWhoseOperationRunsIsRefusedAndChangesNothing) {
  dssim::Faults silent;
  // A silent device never answers, so every operation runs until its timeout, which gives a known
  // window in which to try the detach.
  silent.silent = true;
  ASSERT_NO_FATAL_FAILURE(StartDevices(1, silent));
  const DSINFO record = DirectRecord(0);
  int32_t handle = -1;
  ASSERT_EQ(dsc_Attach(&record, &handle), DSC_OK);
  ASSERT_EQ(dsc_LibSetTimeout(handle, 40, 1), DSC_OK);

  // From within the operation's own progress procedure.
  ASSERT_EQ(dsc_LibSetProc(handle, DetachOwnHandle, handle), DSC_OK);
  EXPECT_EQ(dsc_Locate(handle, 1), DSC_ERR_TIMEOUT) << "the operation runs to its own end";
  EXPECT_EQ(g_detachFromProgress.load(), DSC_ERR_FAILED);
  // The refused detach left the slot occupied and its record untouched.
  EXPECT_TRUE(SessionTable()[handle].inUse);
  EXPECT_EQ(SessionTable()[handle].record->ReplyAddress, record.ReplyAddress);

  // From another thread while the operation waits.
  ASSERT_EQ(dsc_LibSetProc(handle, NoteWaiting, 0), DSC_OK);
  // 150 ms, longer than the first wait, leaves the main thread time to try the detach while the
  // other thread is still waiting.
  ASSERT_EQ(dsc_LibSetTimeout(handle, 150, 1), DSC_OK);
  std::thread waiting([handle] { EXPECT_EQ(dsc_Locate(handle, 2), DSC_ERR_TIMEOUT); });
  while (!g_waiting) std::this_thread::yield();
  EXPECT_EQ(dsc_Detach(handle), DSC_ERR_FAILED);
  waiting.join();

  // Once the operation has ended the detach succeeds; a second detach of the now-free slot is
  // rejected as a bad argument.
  EXPECT_EQ(dsc_Detach(handle), DSC_OK) << "once the operation has ended";
  EXPECT_EQ(dsc_Detach(handle), DSC_ERR_BAD_ARGUMENT);
}

}  // namespace
}  // namespace vexo
