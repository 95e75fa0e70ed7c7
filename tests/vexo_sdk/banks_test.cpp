// Configuration streams, receive streams (configuration and log), the log's clearing, and the
// four bank transfers against a simulated device server.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "tests/vexo_sdk/stream_fixture.h"

namespace vexo {
namespace {

// Fixture for the configuration, log and bank streams. LoggedIn, Pattern, Frames, Record, s_calls,
// s_stopAt, Settle and m_handles all come from StreamFixture; this class only adds a view of the
// simulated device's stream state.
class BanksTest : public StreamFixture {
 protected:
  // Returns device 0's stream state by value, so each call reads what the device holds after the
  // latest exchange.
  dssim::StreamState Streams() const { return m_sim->streams(0); }
};

// The erasing upload replaces the configuration; the no-erase upload writes over its start and
// keeps the rest.
TEST_F(BanksTest, ConfigurationStreamsReplaceOrOverwriteTheConfiguration) {
  const int32_t handle = LoggedIn("127.0.88.62");
  const Bytes first = Pattern(700, 2), second = Pattern(300, 4);
  // The announcing frame holds the length big-endian in its last four bytes: 700 goes as
  // 0,0,0x02,0xBC and later 300 as 0,0,0x01,0x2C. Its first byte is 11 for this call and 30 for
  // the no-erase one.
  EXPECT_EQ(dsc_UpgradeAPConfig(handle, first.data(), 700), DSC_OK);
  EXPECT_EQ(Streams().configuration, first);
  EXPECT_EQ(dsc_UpgradeAPConfig_NoErase(handle, second.data(), 300), DSC_OK);
  Bytes expected = second;
  // Traced: the 300 new bytes followed by bytes 300 to 699 of the first upload, 700 bytes in all,
  // the size the device held before.
  expected.insert(expected.end(), first.begin() + 300, first.end());
  EXPECT_EQ(Streams().configuration, expected);
  // Neither announcement is answered: a frame each, the data raw.
  EXPECT_EQ(Frames(),
            (std::vector<Bytes>{{11, 1, 0, 4, 0, 0, 0x02, 0xBC}, {30, 1, 0, 4, 0, 0, 0x01, 0x2C}}));
}

// The registered procedure reports each sending step and then a waiting phase, so at least five
// calls are expected: four sending and the last waiting.
TEST_F(BanksTest, ConfigurationProgressIsExact) {
  const int32_t handle = LoggedIn("127.0.88.62");
  dsc_LibSetProc(handle, Record, 0);
  const Bytes data = Pattern(600);
  EXPECT_EQ(dsc_UpgradeAPConfig(handle, data.data(), 600), DSC_OK);
  ASSERT_GE(s_calls.size(), 5u);
  // Percentages are truncated: 256 x 100 / 600 is 42.67 and arrives as 42, and 512 x 100 / 600 is
  // 85.33 and arrives as 85.
  const std::vector<int32_t> sending = {0, 42, 85, 100};  // 0, 256 and 512 of 600 bytes, the end
  for (size_t i = 0; i < sending.size(); ++i) {
    // The code is the high bit plus 11, the same first byte the erasing upload's frame carries.
    EXPECT_EQ(s_calls[i].code, 0x80000000u + 11);
    EXPECT_EQ(s_calls[i].value1, DSC_UPGRADE_PHASE_SENDING);
    EXPECT_EQ(s_calls[i].value2, sending[i]);
  }
  EXPECT_EQ(s_calls.back().value1, DSC_UPGRADE_PHASE_WAITING);
  EXPECT_EQ(s_calls.back().value2, 100);
}

// With the device answering status 0, that value counts as success for the erasing upload but as
// failure for the no-erase one.
TEST_F(BanksTest, StatusZeroEndsOnlyTheErasingStreamWell) {
  const int32_t handle = LoggedIn("127.0.88.62");
  dssim::Faults faults;
  faults.sessionStatus = 0;
  m_sim->setFaults(0, faults);
  const Bytes data = Pattern(10);
  EXPECT_EQ(dsc_UpgradeAPConfig(handle, data.data(), 10), DSC_OK);
  EXPECT_EQ(dsc_UpgradeAPConfig_NoErase(handle, data.data(), 10), DSC_ERR_FAILED);
}

TEST_F(BanksTest, AStreamWithoutFinalReplyEndsAfterTheUpgradeTimeout) {
  const int32_t handle = LoggedIn("127.0.88.62");
  // This upgrade timeout bounds how long the stream waits for its end, apart from the per-exchange
  // timeout set by dsc_LibSetTimeout.
  dsc_LibSetUpgTimeout(handle, 30);
  // holdFinalReply keeps the device from sending the reply that closes the stream, so only the
  // timeout can end the call.
  m_sim->editStreams(0, [](dssim::StreamState& state) { state.faults.holdFinalReply = true; });
  const Bytes data = Pattern(10);
  EXPECT_EQ(dsc_UpgradeAPConfig(handle, data.data(), 10), DSC_ERR_TIMEOUT);
}

// The buffer is 500 bytes longer than the stored configuration and pre-filled with 0xEE, so byte
// 2500 staying 0xEE shows that exactly what the device sent is copied. The request is a bare
// frame: command 12 with no payload.
TEST_F(BanksTest, TheWholeConfigurationComesBack) {
  const int32_t handle = LoggedIn("127.0.88.62");
  const Bytes configuration = Pattern(2500, 6);
  m_sim->editStreams(0, [&](dssim::StreamState& state) { state.configuration = configuration; });
  Bytes buffer(3000, 0xEE);
  EXPECT_EQ(dsc_RecvAPConfig(handle, buffer.data(), 3000), DSC_OK);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2500), configuration);
  EXPECT_EQ(buffer[2500], 0xEE);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{12, 1, 0, 0}}));
}

// A 3000-byte log is read into 100 bytes: the call fills the buffer, reports the full size through
// its last argument and still returns DSC_OK.
TEST_F(BanksTest, ALogLongerThanTheBufferFillsItAndTheRestIsDrained) {
  const int32_t handle = LoggedIn("127.0.88.62");
  const Bytes log = Pattern(3000, 8);
  m_sim->editStreams(0, [&](dssim::StreamState& state) { state.log = log; });
  Bytes buffer(100, 0xEE);
  uint32_t size = 0;
  EXPECT_EQ(dsc_RecvLog(handle, buffer.data(), 100, &size), DSC_OK);
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(buffer, Bytes(log.begin(), log.begin() + 100));
  // The session is clean again: the next exchange gets its own reply.
  EXPECT_EQ(dsc_ClearLog(handle), DSC_OK);
  EXPECT_TRUE(Streams().log.empty());
  // A null size pointer is accepted; after the clear, the next read reports size 0.
  EXPECT_EQ(dsc_RecvLog(handle, buffer.data(), 100, nullptr), DSC_OK);
  EXPECT_EQ(dsc_RecvLog(handle, buffer.data(), 100, &size), DSC_OK);
  EXPECT_EQ(size, 0u);
}

// The progress procedure is a plain function, so it reaches the simulator through this pointer,
// which is set just before the procedure is registered.
dssim::Simulator* g_device = nullptr;

// Returns 1 so the exchange goes on, and stops the device on its second call; the counter is
// static, so it fires once per process.
int32_t DSC_API StopTheDeviceAtTheSecondCall(uint32_t, int32_t, int32_t, int32_t) {
  static int calls = 0;
  if (++calls == 2) g_device->stop();
  return 1;
}

// First half: the announced 5000 bytes never all arrive, so with a 20 ms wait and no retries the
// receive times out, yet size already holds the announced length.
TEST_F(BanksTest, AReceiveStreamCutShortEndsInsteadOfWaitingForever) {
  const int32_t handle = LoggedIn("127.0.88.62");
  // The device announces more than it sends.
  m_sim->editStreams(0, [](dssim::StreamState& state) {
    state.log = Pattern(10);
    state.faults.announcedSize = 5000;
  });
  dsc_LibSetTimeout(handle, 20, 0);
  Bytes buffer(6000);
  uint32_t size = 0;
  EXPECT_EQ(dsc_RecvLog(handle, buffer.data(), 6000, &size), DSC_ERR_TIMEOUT);
  EXPECT_EQ(size, 5000u);
  // The device closes the connection in the middle: nothing more can come.
  dsc_Logout(handle);
  // A fresh login gives the second receive its own session after the timed-out one.
  ASSERT_EQ(dsc_Login(handle, kPassword), DSC_OK);
  g_device = m_sim.get();
  // A 1000 ms wait with 5 retries puts any timeout far off, so ending with DSC_ERR_NETWORK shows
  // that the closed connection itself ends the receive.
  dsc_LibSetTimeout(handle, 1000, 5);
  dsc_LibSetProc(handle, StopTheDeviceAtTheSecondCall, 0);
  EXPECT_EQ(dsc_RecvLog(handle, buffer.data(), 6000, &size), DSC_ERR_NETWORK);
}

// Each case has one bad argument and must be refused before anything reaches the device;
// afterwards an attached handle without a login shows the login check.
TEST_F(BanksTest, ArgumentsAndLoginAreCheckedBeforeAnyTraffic) {
  const int32_t handle = LoggedIn("127.0.88.62");
  int32_t attached = -1;
  // A zeroed record is enough to attach. The handle goes into m_handles so the fixture releases
  // it.
  DSINFO record{};
  ASSERT_EQ(dsc_Attach(&record, &attached), DSC_OK);
  m_handles.push_back(attached);
  // One bank record's worth of bytes, so every non-null buffer is large enough and only the named
  // argument is wrong; the lambdas capture its raw pointer, which stays valid while data lives.
  Bytes data(DSC_BANK_RECORD_SIZE);
  uint8_t* d = data.data();
  struct Case {
    const char* name;
    std::function<int32_t(int32_t)> run;
  };
  // dsc_UpgradeAPConfig_Bank refuses lengths 0 and 32769, while dsc_UpgradeAPConfigBank refuses
  // 32769 and -1 but accepts 0, as a later test shows. A read at offset 32000 for 1000 bytes would
  // end at 33000, past the 32768 a write may fill.
  const Case cases[] = {
      {"config without data", [](int32_t h) { return dsc_UpgradeAPConfig(h, nullptr, 10); }},
      {"config of length 0", [d](int32_t h) { return dsc_UpgradeAPConfig(h, d, 0); }},
      {"no-erase without data",
       [](int32_t h) { return dsc_UpgradeAPConfig_NoErase(h, nullptr, 10); }},
      {"no-erase of length 0", [d](int32_t h) { return dsc_UpgradeAPConfig_NoErase(h, d, 0); }},
      {"receive without buffer", [](int32_t h) { return dsc_RecvAPConfig(h, nullptr, 10); }},
      {"receive of length 0", [d](int32_t h) { return dsc_RecvAPConfig(h, d, 0); }},
      {"log without buffer", [](int32_t h) { return dsc_RecvLog(h, nullptr, 10, nullptr); }},
      {"log of length 0", [d](int32_t h) { return dsc_RecvLog(h, d, 0, nullptr); }},
      {"bank write of length 0", [d](int32_t h) { return dsc_UpgradeAPConfig_Bank(h, 0, 1, d); }},
      {"bank write of 32769", [d](int32_t h) { return dsc_UpgradeAPConfig_Bank(h, 32769, 1, d); }},
      {"bank write without data",
       [](int32_t h) { return dsc_UpgradeAPConfig_Bank(h, 10, 1, nullptr); }},
      {"numbered write of 32769",
       [d](int32_t h) { return dsc_UpgradeAPConfigBank(h, 1, d, 32769); }},
      {"numbered write of -1", [d](int32_t h) { return dsc_UpgradeAPConfigBank(h, 1, d, -1); }},
      {"numbered write without data",
       [](int32_t h) { return dsc_UpgradeAPConfigBank(h, 1, nullptr, 10); }},
      {"bank read without record",
       [](int32_t h) { return dsc_RecvAPConfig_Bank(h, 1, 2, 3, nullptr); }},
      {"numbered read past the bank",
       [d](int32_t h) { return dsc_RecvAPConfigBank(h, 1, 32000, d, 1000); }},
      {"numbered read at a negative offset",
       [d](int32_t h) { return dsc_RecvAPConfigBank(h, 1, -1, d, 10); }},
      {"numbered read without buffer",
       [](int32_t h) { return dsc_RecvAPConfigBank(h, 1, 0, nullptr, 10); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same code must come back for the live handle, for 512 and for -1, so a bad argument is
    // reported whatever the handle.
    EXPECT_EQ(c.run(handle), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(c.run(512), DSC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(c.run(-1), DSC_ERR_BAD_ARGUMENT);
  }
  // Every member of the family needs the login.
  const Bytes some(10);
  // With valid arguments, the attached handle that is not logged in gets DSC_ERR_NOT_LOGGED_IN
  // instead.
  EXPECT_EQ(dsc_UpgradeAPConfig(attached, some.data(), 10), DSC_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(dsc_RecvLog(attached, data.data(), 10, nullptr), DSC_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(dsc_ClearLog(attached), DSC_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(dsc_Erase_APConfig_Bank(attached, 1), DSC_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(dsc_UpgradeAPConfigBank(attached, 1, some.data(), 10), DSC_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(dsc_RecvAPConfigBank(attached, 1, 0, data.data(), 10), DSC_ERR_NOT_LOGGED_IN);
  // After Settle the simulator's log must be empty: none of the refused calls sent a frame.
  Settle();
  EXPECT_TRUE(m_sim->log().empty());
}

// Bank 3 takes 5000 bytes. The write frame carries the length big-endian, 5000 as 0,0,0x13,0x88,
// followed by the bank number as 3,0,0,0.
TEST_F(BanksTest, BanksAreWrittenReadAndErased) {
  const int32_t handle = LoggedIn("127.0.88.62");
  const Bytes bank = Pattern(5000, 3);
  EXPECT_EQ(dsc_UpgradeAPConfigBank(handle, 3, bank.data(), 5000), DSC_BANK_OK);
  EXPECT_EQ(Streams().banks.at(3), bank);
  EXPECT_EQ(Frames()[0], (Bytes{20, 1, 0, 8, 0, 0, 0x13, 0x88, 3, 0, 0, 0}));

  Bytes part(2000, 0xEE);
  // Reading 2000 bytes from offset 1000 returns bank bytes 1000 to 2999. In the frame, 1000
  // (0x03E8) shows as 0xE8,0x03 and 2000 (0x07D0) as 0,0,0x07,0xD0.
  EXPECT_EQ(dsc_RecvAPConfigBank(handle, 3, 1000, part.data(), 2000), DSC_BANK_OK);
  EXPECT_EQ(part, Bytes(bank.begin() + 1000, bank.begin() + 3000));
  // Bank, three zero bytes, the offset in memory order, the length big-endian.
  EXPECT_EQ(Frames()[1], (Bytes{21, 1, 0, 12, 3, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0x07, 0xD0}));

  Bytes record(DSC_BANK_RECORD_SIZE, 0xEE);
  // The record read fills a DSC_BANK_RECORD_SIZE area: a 4-byte size in host order, read here with
  // memcpy, then the bank's bytes.
  EXPECT_EQ(dsc_RecvAPConfig_Bank(handle, 3, 0, 0, record.data()), DSC_BANK_OK);
  uint32_t size = 0;
  std::memcpy(&size, record.data(), 4);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(Bytes(record.begin() + 4, record.begin() + 5004), bank);
  // Byte 5004 was 0xEE before the call and is 0 after it, so the record past the data comes back
  // zeroed.
  EXPECT_EQ(record[5004], 0);

  EXPECT_EQ(dsc_Erase_APConfig_Bank(handle, 3), DSC_OK);
  // Index 3 because the write, the partial read and the record read were frames 0 to 2. The erase
  // frame is command 29 with the bank number as its one payload byte.
  EXPECT_EQ(Frames()[3], (Bytes{29, 1, 0, 1, 3}));
  // Bank 3 was the only bank, so the erase leaves the map empty.
  EXPECT_TRUE(Streams().banks.empty());
  // An empty bank answers size 0: success, a zeroed record.
  record.assign(record.size(), 0xEE);
  EXPECT_EQ(dsc_RecvAPConfig_Bank(handle, 3, 0, 0, record.data()), DSC_BANK_OK);
  EXPECT_EQ(record, Bytes(DSC_BANK_RECORD_SIZE, 0));
}

// A numbered write of length 0 still goes out and leaves bank 4 present but empty, while 32768
// bytes, the largest length accepted, pass through the other write.
TEST_F(BanksTest, AnEmptyNumberedWriteIsSentAndTheValueGoesAsItIs) {
  const int32_t handle = LoggedIn("127.0.88.62");
  const Bytes data = Pattern(32768);
  EXPECT_EQ(dsc_UpgradeAPConfigBank(handle, 4, data.data(), 0), DSC_BANK_OK);
  // The bank argument 0x0A0B0C05 goes out unchanged in memory order as 05,0C,0B,0A, and the data
  // lands in bank 5.
  EXPECT_EQ(dsc_UpgradeAPConfig_Bank(handle, 32768, 0x0A0B0C05, data.data()), DSC_BANK_OK);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{20, 1, 0, 8, 0, 0, 0, 0, 4, 0, 0, 0},
                                          {20, 1, 0, 8, 0, 0, 0x80, 0, 0x05, 0x0C, 0x0B, 0x0A}}));
  EXPECT_TRUE(Streams().banks.at(4).empty());
  EXPECT_EQ(Streams().banks.at(5), data);
}

// Bank transfers report DSC_BANK_* codes rather than DSC_ERR_* ones. Each fault case ends with a
// logout and a login, so the next case starts on a new session.
TEST_F(BanksTest, BankTransfersReturnTheirOwnCodes) {
  const int32_t handle = LoggedIn("127.0.88.62");
  dsc_LibSetTimeout(handle, 20, 1);
  dsc_LibSetProc(handle, Record, 0);
  const Bytes data = Pattern(100);
  m_sim->editStreams(0, [&](dssim::StreamState& state) { state.banks[1] = data; });
  Bytes record(DSC_BANK_RECORD_SIZE, 0xEE);
  Bytes buffer(50, 0xEE);

  // A read answered with status 1 instead of 0.
  dssim::Faults faults;
  faults.sessionStatus = 1;
  m_sim->setFaults(0, faults);
  // A read answered with status 1 counts as an unusable reply.
  EXPECT_EQ(dsc_RecvAPConfigBank(handle, 1, 0, buffer.data(), 50), DSC_BANK_UNUSABLE_REPLY);
  m_sim->setFaults(0, {});
  ASSERT_EQ(dsc_Logout(handle), DSC_OK);
  ASSERT_EQ(dsc_Login(handle, kPassword), DSC_OK);

  // More announced than the caller's area holds: refused, nothing copied.
  m_sim->editStreams(0, [](dssim::StreamState& state) { state.faults.announcedSize = 51; });
  // 51 announced bytes exceed the 50-byte area, so the call refuses and the 0xEE fill stays
  // intact.
  EXPECT_EQ(dsc_RecvAPConfigBank(handle, 1, 0, buffer.data(), 50), DSC_BANK_UNUSABLE_REPLY);
  EXPECT_EQ(buffer, Bytes(50, 0xEE));
  ASSERT_EQ(dsc_Logout(handle), DSC_OK);
  ASSERT_EQ(dsc_Login(handle, kPassword), DSC_OK);
  m_sim->editStreams(0, [](dssim::StreamState& state) { state.faults.announcedSize = 32769; });
  // 32769 announced bytes exceed a bank's 32768. The record area, 0xEE before the call, comes back
  // all zero.
  EXPECT_EQ(dsc_RecvAPConfig_Bank(handle, 1, 0, 0, record.data()), DSC_BANK_UNUSABLE_REPLY);
  EXPECT_EQ(record, Bytes(DSC_BANK_RECORD_SIZE, 0));
  ASSERT_EQ(dsc_Logout(handle), DSC_OK);
  ASSERT_EQ(dsc_Login(handle, kPassword), DSC_OK);
  m_sim->editStreams(0, [](dssim::StreamState& state) { state.faults = {}; });

  // A write the device never confirms: the progress procedure hears of each empty wait.
  m_sim->editStreams(0, [](dssim::StreamState& state) { state.faults.holdFinalReply = true; });
  s_calls.clear();
  // With the final reply held back, the write ends DSC_BANK_TIMEOUT after two progress calls, each
  // carrying DSC_PROGRESS_BANK.
  EXPECT_EQ(dsc_UpgradeAPConfigBank(handle, 2, data.data(), 100), DSC_BANK_TIMEOUT);
  ASSERT_EQ(s_calls.size(), 2u);
  EXPECT_EQ(s_calls[0].code, DSC_PROGRESS_BANK);
  s_calls.clear();
  s_stopAt = 1;
  // With s_stopAt at 1, a single progress call is recorded and the write ends DSC_BANK_STOPPED.
  EXPECT_EQ(dsc_UpgradeAPConfig_Bank(handle, 100, 2, data.data()), DSC_BANK_STOPPED);
  EXPECT_EQ(s_calls.size(), 1u);

  // A device that is gone answers nothing usable.
  m_sim->stop();
  // With the simulator stopped, the read still reports DSC_BANK_UNUSABLE_REPLY rather than a
  // network code.
  EXPECT_EQ(dsc_RecvAPConfigBank(handle, 1, 0, buffer.data(), 50), DSC_BANK_UNUSABLE_REPLY);
}

}  // namespace
}  // namespace vexo
