// The handle table and the settings exports, without any device.

#include <gtest/gtest.h>

#include <vector>

#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {
namespace {

// Callback passed to dsc_LibSetProc; the tests only store and compare its address and never invoke
// it themselves.
int32_t DSC_API NeverCalled(uint32_t, int32_t, int32_t, int32_t) {
  return 1;
}

// Each test attaches its own handles, and TearDown resets the process-wide table and search
// options so the next test starts from the defaults.
class HandleTest : public testing::Test {
 protected:
  void TearDown() override {
    // Detaching every index, free or not, releases all slots; the result is ignored because a free
    // slot answers DSC_ERR_BAD_ARGUMENT.
    for (int32_t handle = 0; handle < kSlotCount; ++handle) dsc_Detach(handle);
    // Needed because a slot keeps its options across detach and attach, so a timeout set in one
    // test would otherwise reach the next.
    for (auto& slot : SessionTable()) slot.options = TransportOptions{};
    // The search options belong to the process rather than to a slot, so they are reset
    // separately.
    ProcessSearchOptions() = SearchOptions{};
  }
  // One record shared by every attach in a test, passed to dsc_Attach by pointer.
  DSINFO m_record{};
};

TEST_F(HandleTest, EveryExportRefusesABadHandle) {
  int32_t attached = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &attached), DSC_OK);
  // An empty table hands out slot 0 first, giving a live handle for the null-pointer checks below.
  ASSERT_EQ(attached, 0);
  DSINFO record{};
  // -1 is below the range, 1 is inside it but free because only slot 0 is attached, and 512 and
  // 100000 lie past the last slot when kSlotCount is 512.
  for (int32_t handle : {-1, 512, 1, 100000}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(dsc_LibSetTimeout(handle, 10, 1), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_LibSetProc(handle, NeverCalled, 0), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_LibSetUpgTimeout(handle, 10), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_Detach(handle), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_GetDSINFO(handle, &record), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_UpdateDSINFO(handle, &record), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_Locate(handle, 0), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_Login(handle, "x"), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_Logout(handle), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_SaveAndRestart(handle), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dsc_Restart(handle), DSC_ERR_BAD_ARGUMENT);
  }
  // The handle is valid here, so the null record pointer alone causes the refusal.
  EXPECT_EQ(dsc_GetDSINFO(attached, nullptr), DSC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(dsc_UpdateDSINFO(attached, nullptr), DSC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(dsc_Attach(nullptr, &attached), DSC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(dsc_Attach(&m_record, nullptr), DSC_ERR_BAD_ARGUMENT);
}

TEST_F(HandleTest, TheFiveHundredThirteenthAttachFindsNoSlot) {
  // Attaches fill the slots in ascending order from 0.
  for (int32_t expected = 0; expected < kSlotCount; ++expected) {
    int32_t handle = -1;
    ASSERT_EQ(dsc_Attach(&m_record, &handle), DSC_OK);
    ASSERT_EQ(handle, expected);
  }
  int32_t handle = 0;
  EXPECT_EQ(dsc_Attach(&m_record, &handle), DSC_ERR_NO_FREE_HANDLE);
  // With every slot taken, attach writes -2 to the handle output instead of leaving the caller's
  // value.
  EXPECT_EQ(handle, -2);
  // Freeing slot 7 in a full table shows that attach takes the lowest free index, not the one
  // after the last handed out.
  ASSERT_EQ(dsc_Detach(7), DSC_OK);
  EXPECT_EQ(dsc_Attach(&m_record, &handle), DSC_OK);
  EXPECT_EQ(handle, 7) << "the lowest free slot";
}

TEST_F(HandleTest, NegativeSettingsKeepTheirValues) {
  int32_t handle = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &handle), DSC_OK);
  // A reference into the table, so each check below sees a setting as soon as the export stores
  // it.
  const TransportOptions& options = SessionTable()[handle].options;
  // A negative timeout or retry count keeps the current value, so the defaults of 1000 ms and 5
  // retries remain.
  EXPECT_EQ(dsc_LibSetTimeout(handle, -1, -1), DSC_OK);
  EXPECT_EQ(options.TimeoutMs, 1000);
  EXPECT_EQ(options.Retries, 5);
  // The two arguments are checked separately: the timeout changes while -1 retries keeps 5.
  EXPECT_EQ(dsc_LibSetTimeout(handle, 250, -1), DSC_OK);
  EXPECT_EQ(options.TimeoutMs, 250);
  EXPECT_EQ(options.Retries, 5);
  // The upgrade timeout gets no negative check and is stored as passed.
  EXPECT_EQ(dsc_LibSetUpgTimeout(handle, -3), DSC_OK) << "taken as given";
  EXPECT_EQ(options.UpgradeTimeoutMs, -3);
  EXPECT_EQ(dsc_LibSetProc(handle, NeverCalled, 9), DSC_OK);
  EXPECT_EQ(options.ProgressProc, NeverCalled);
  EXPECT_EQ(options.ProgressValue, 9);

  // The process-wide search timeout follows the same rule: -1 keeps 1000 while the quiet window
  // count becomes 3.
  EXPECT_EQ(dsc_SetSearchOpt(-1, 3), DSC_OK);
  EXPECT_EQ(ProcessSearchOptions().TimeoutMs, 1000);
  EXPECT_EQ(ProcessSearchOptions().QuietWindows, 3);
}

TEST_F(HandleTest, ASlotKeepsItsSettingsAcrossDetachAndAttach) {
  int32_t handle = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &handle), DSC_OK);
  ASSERT_EQ(dsc_LibSetTimeout(handle, 123, 2), DSC_OK);
  ASSERT_EQ(dsc_Detach(handle), DSC_OK);
  // The options stay in the table, yet the freed index is refused until it is attached again.
  EXPECT_EQ(dsc_LibSetTimeout(handle, 10, 1), DSC_ERR_BAD_ARGUMENT)
      << "a free slot is a bad handle";
  int32_t again = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &again), DSC_OK);
  // The freed slot is again the lowest free one, so the same index returns with its old 123 ms and
  // 2 retries.
  ASSERT_EQ(again, handle);
  EXPECT_EQ(SessionTable()[again].options.TimeoutMs, 123);
  EXPECT_EQ(SessionTable()[again].options.Retries, 2);
}

TEST_F(HandleTest, UpdateReplacesTheRecordWithoutTraffic) {
  int32_t handle = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &handle), DSC_OK);
  DSINFO replacement{};
  replacement.ReplyAddress = 0x01020304;
  replacement.Mac[0] = 0xAA;
  // No device exists in this test, so success shows that the update needs no network traffic.
  EXPECT_EQ(dsc_UpdateDSINFO(handle, &replacement), DSC_OK);
  EXPECT_EQ(SessionTable()[handle].record->ReplyAddress, 0x01020304u);
  EXPECT_EQ(SessionTable()[handle].record->Mac[0], 0xAA);
}

}  // namespace
}  // namespace vexo
