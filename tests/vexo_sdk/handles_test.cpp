// The handle table and the settings exports, without any device.

#include <gtest/gtest.h>

#include <vector>

#include "session_table.h"
#include "vexo_sdk.h"

namespace vexo {
namespace {

int32_t DSC_API NeverCalled(uint32_t, int32_t, int32_t, int32_t) {
  return 1;
}

class HandleTest : public testing::Test {
 protected:
  void TearDown() override {
    for (int32_t handle = 0; handle < kSlotCount; ++handle) dsc_Detach(handle);
    for (auto& slot : SessionTable()) slot.options = TransportOptions{};
    ProcessSearchOptions() = SearchOptions{};
  }
  DSINFO m_record{};
};

TEST_F(HandleTest, EveryExportRefusesABadHandle) {
  int32_t attached = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &attached), 1);
  ASSERT_EQ(attached, 0);
  DSINFO record{};
  for (int32_t handle : {-1, 512, 1, 100000}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(dsc_LibSetTimeout(handle, 10, 1), -5);
    EXPECT_EQ(dsc_LibSetProc(handle, NeverCalled, 0), -5);
    EXPECT_EQ(dsc_LibSetUpgTimeout(handle, 10), -5);
    EXPECT_EQ(dsc_Detach(handle), -5);
    EXPECT_EQ(dsc_GetDSINFO(handle, &record), -5);
    EXPECT_EQ(dsc_UpdateDSINFO(handle, &record), -5);
    EXPECT_EQ(dsc_Locate(handle, 0), -5);
    EXPECT_EQ(dsc_Login(handle, "x"), -5);
    EXPECT_EQ(dsc_Logout(handle), -5);
    EXPECT_EQ(dsc_SaveAndRestart(handle), -5);
    EXPECT_EQ(dsc_Restart(handle), -5);
  }
  EXPECT_EQ(dsc_GetDSINFO(attached, nullptr), -5);
  EXPECT_EQ(dsc_UpdateDSINFO(attached, nullptr), -5);
  EXPECT_EQ(dsc_Attach(nullptr, &attached), -5);
  EXPECT_EQ(dsc_Attach(&m_record, nullptr), -5);
}

TEST_F(HandleTest, TheFiveHundredThirteenthAttachFindsNoSlot) {
  for (int32_t expected = 0; expected < kSlotCount; ++expected) {
    int32_t handle = -1;
    ASSERT_EQ(dsc_Attach(&m_record, &handle), 1);
    ASSERT_EQ(handle, expected);
  }
  int32_t handle = 0;
  EXPECT_EQ(dsc_Attach(&m_record, &handle), -10);
  EXPECT_EQ(handle, -2);
  ASSERT_EQ(dsc_Detach(7), 1);
  EXPECT_EQ(dsc_Attach(&m_record, &handle), 1);
  EXPECT_EQ(handle, 7) << "the lowest free slot";
}

TEST_F(HandleTest, NegativeSettingsKeepTheirValues) {
  int32_t handle = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &handle), 1);
  const TransportOptions& options = SessionTable()[handle].options;
  EXPECT_EQ(dsc_LibSetTimeout(handle, -1, -1), 1);
  EXPECT_EQ(options.TimeoutMs, 1000);
  EXPECT_EQ(options.Retries, 5);
  EXPECT_EQ(dsc_LibSetTimeout(handle, 250, -1), 1);
  EXPECT_EQ(options.TimeoutMs, 250);
  EXPECT_EQ(options.Retries, 5);
  EXPECT_EQ(dsc_LibSetUpgTimeout(handle, -3), 1) << "taken as given";
  EXPECT_EQ(options.UpgradeTimeoutMs, -3);
  EXPECT_EQ(dsc_LibSetProc(handle, NeverCalled, 9), 1);
  EXPECT_EQ(options.ProgressProc, NeverCalled);
  EXPECT_EQ(options.ProgressValue, 9);

  EXPECT_EQ(dsc_SetSearchOpt(-1, 3), 1);
  EXPECT_EQ(ProcessSearchOptions().TimeoutMs, 1000);
  EXPECT_EQ(ProcessSearchOptions().QuietWindows, 3);
}

TEST_F(HandleTest, ASlotKeepsItsSettingsAcrossDetachAndAttach) {
  int32_t handle = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &handle), 1);
  ASSERT_EQ(dsc_LibSetTimeout(handle, 123, 2), 1);
  ASSERT_EQ(dsc_Detach(handle), 1);
  EXPECT_EQ(dsc_LibSetTimeout(handle, 10, 1), -5) << "a free slot is a bad handle";
  int32_t again = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &again), 1);
  ASSERT_EQ(again, handle);
  EXPECT_EQ(SessionTable()[again].options.TimeoutMs, 123);
  EXPECT_EQ(SessionTable()[again].options.Retries, 2);
}

TEST_F(HandleTest, UpdateReplacesTheRecordWithoutTraffic) {
  int32_t handle = -1;
  ASSERT_EQ(dsc_Attach(&m_record, &handle), 1);
  DSINFO replacement{};
  replacement.ReplyAddress = 0x01020304;
  replacement.Mac[0] = 0xAA;
  EXPECT_EQ(dsc_UpdateDSINFO(handle, &replacement), 1);
  EXPECT_EQ(SessionTable()[handle].record->ReplyAddress, 0x01020304u);
  EXPECT_EQ(SessionTable()[handle].record->Mac[0], 0xAA);
}

}  // namespace
}  // namespace vexo
