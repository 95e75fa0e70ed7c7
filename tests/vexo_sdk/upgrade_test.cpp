// Upgrades against a simulated device server: single files, the combined "*FRM" image, the
// file-system check of dsc_Upgrade_WebKernel, and dsc_SetChangeFirmware.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "tests/support/temp_folder.h"
#include "tests/vexo_sdk/stream_fixture.h"

namespace vexo {
namespace {

// Progress codes are this bit plus the command number, as the tests compare codes with
// kSessionProgress + 5 and + 8.
constexpr uint32_t kSessionProgress = 0x80000000u;
constexpr char kStockFileSystem[] = "Kelv File System for Tabor";

// Writes little-endian, least significant byte first: 0x01020304 becomes 04 03 02 01; the four
// bytes from at onward must already exist.
void PutLe32(Bytes& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The type goes into the part's descriptor, and its data is appended after the header.
struct Part {
  uint32_t type;
  Bytes data;
};

// The image as its layout describes it: magic, two descriptors at 64 and 80, the parts after.
Bytes CombinedImage(const Part& first, const Part& second) {
  // The 96-byte header holds "*FRM" at 0 and two 16-byte descriptors at 64 and 80, each with type,
  // offset and size at +0, +4 and +8. The parts follow back to back, so with a 1000-byte first
  // part the second starts at 1096.
  Bytes image(96);
  std::memcpy(image.data(), "*FRM", 4);
  uint32_t offset = 96;
  for (size_t i = 0; const Part* part : {&first, &second}) {
    PutLe32(image, 64 + 16 * i, part->type);
    PutLe32(image, 68 + 16 * i, offset);
    PutLe32(image, 72 + 16 * i, static_cast<uint32_t>(part->data.size()));
    image.insert(image.end(), part->data.begin(), part->data.end());
    offset += static_cast<uint32_t>(part->data.size());
    ++i;
  }
  return image;
}

class UpgradeTest : public StreamFixture {
 protected:
  // Each call with the same name overwrites that file; the temporary stream is closed at the end
  // of the statement, so the file is complete before the path is returned.
  std::string File(const Bytes& bytes, const char* name = "image.bin") {
    const auto path = m_folder.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // Streams received by device 0, the simulator's only device.
  std::vector<dssim::ReceivedStream> Received() const { return m_sim->streams(0).received; }

  qm::TempFolder m_folder;
};

using UpgradeExport = int32_t(DSC_API*)(int32_t, const char*);

struct SingleFileCase {
  const char* name;
  UpgradeExport run;
  uint8_t command;
};

TEST_F(UpgradeTest, SingleFilesGoWholeUnderTheirCommand) {
  // dsc_Upgrade and dsc_UpgradeKernel both send under command 5.
  const SingleFileCase cases[] = {{"dsc_Upgrade", dsc_Upgrade, 5},
                                  {"dsc_UpgradeKernel", dsc_UpgradeKernel, 5},
                                  {"dsc_UpgradeFile", dsc_UpgradeFile, 6},
                                  {"dsc_UpgradeAP", dsc_UpgradeAP, 8}};
  const int32_t handle = LoggedIn("127.0.88.61");
  const Bytes content = Pattern(1000);
  const std::string path = File(content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the log and the received streams are cleared, so each case sees only its own transfer.
    m_sim->clearLog();
    m_sim->editStreams(0, [](dssim::StreamState& state) { state.received.clear(); });
    EXPECT_EQ(c.run(handle, path.c_str()), DSC_OK);
    const auto received = Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].command, c.command);
    // The announced size is the file's 1000 bytes, which the announcement frame carries as 0x03
    // 0xE8 (0x03E8 = 1000).
    EXPECT_EQ(received[0].announced, 1000u);
    EXPECT_EQ(received[0].data, content);
    // The announcement is the only frame: the data follow raw.
    EXPECT_EQ(Frames(), (std::vector<Bytes>{{c.command, 1, 0, 4, 0, 0, 0x03, 0xE8}}));
  }
}

TEST_F(UpgradeTest, AnEmptyFileSendsOnlyTheAnnouncement) {
  const int32_t handle = LoggedIn("127.0.88.61");
  // With s_stopAt left at 0, Record never asks for a stop.
  dsc_LibSetProc(handle, Record, 0);
  EXPECT_EQ(dsc_UpgradeAP(handle, File({}).c_str()), DSC_OK);
  const auto received = Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].announced, 0u);
  EXPECT_TRUE(received[0].data.empty());
  // Straight from the announcement to the final wait.
  ASSERT_FALSE(s_calls.empty());
  // With nothing to send, the first progress call already reports 100 percent of the sending
  // phase.
  EXPECT_EQ(s_calls[0].value1, DSC_UPGRADE_PHASE_SENDING);
  EXPECT_EQ(s_calls[0].value2, 100);
  EXPECT_EQ(s_calls[1].value1, DSC_UPGRADE_PHASE_WAITING);
}

TEST_F(UpgradeTest, ProgressMovesInTensThroughSendingAndWaiting) {
  const int32_t handle = LoggedIn("127.0.88.61");
  dsc_LibSetProc(handle, Record, 0);
  EXPECT_EQ(dsc_UpgradeAP(handle, File(Pattern(1000)).c_str()), DSC_OK);
  std::vector<std::pair<int32_t, int32_t>> steps;
  for (const auto& call : s_calls) {
    // Every call carries command 8, the one dsc_UpgradeAP sends under.
    EXPECT_EQ(call.code, kSessionProgress + 8);
    steps.emplace_back(call.value1, call.value2);
  }
  // Before each of the four blocks (0, 256, 512, 768 of 1000 bytes sent), then the end.
  const std::vector<std::pair<int32_t, int32_t>> sending = {
      {20, 0}, {20, 20}, {20, 50}, {20, 70}, {20, 100}};
  // At least the five sending steps plus one waiting step and the final one.
  ASSERT_GE(steps.size(), sending.size() + 2);
  EXPECT_EQ(std::vector(steps.begin(), steps.begin() + 5), sending);
  // The steps between sending and the end are all waiting-phase (40) steps at multiples of ten,
  // and the last one is (40, 100).
  for (size_t i = 5; i + 1 < steps.size(); ++i) {
    EXPECT_EQ(steps[i].first, 40);
    EXPECT_EQ(steps[i].second % 10, 0);
  }
  EXPECT_EQ(steps.back(), std::make_pair(40, 100));
}

TEST_F(UpgradeTest, ACancelStopsAtOnceAndSendsNothingMore) {
  const int32_t handle = LoggedIn("127.0.88.61");
  dsc_LibSetProc(handle, Record, 0);
  // Calls 1 and 2 return 1 and let blocks 0 and 1 (2 × 256 = 512 bytes) go; call 3 returns 0, so
  // no third block and no further calls follow.
  s_stopAt = 3;  // before the third block
  EXPECT_EQ(dsc_Upgrade(handle, File(Pattern(2000)).c_str()), DSC_ERR_STOPPED);
  // Gives any late block time to arrive, so a block sent after the stop would show up in Received.
  Settle();
  const auto received = Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data.size(), 512u);
  EXPECT_EQ(s_calls.size(), 3u);
}

TEST_F(UpgradeTest, ArgumentsAndLoginAreCheckedBeforeAnyTraffic) {
  const int32_t handle = LoggedIn("127.0.88.61");
  const std::string path = File(Pattern(10));
  int32_t attached = -1;
  DSINFO record{};
  ASSERT_EQ(dsc_Attach(&record, &attached), DSC_OK);
  // Registered so TearDown detaches it; this handle is attached but never logged in.
  m_handles.push_back(attached);
  struct Case {
    const char* name;
    int32_t handle;
    const char* path;
    int32_t result;
  };
  // 512 lies past the table; 511 is a slot this test never attached.
  const Case cases[] = {
      {"bad handle", 512, path.c_str(), DSC_ERR_BAD_ARGUMENT},
      {"free slot", 511, path.c_str(), DSC_ERR_BAD_ARGUMENT},
      {"no path", handle, nullptr, DSC_ERR_BAD_ARGUMENT},
      {"not logged in", attached, path.c_str(), DSC_ERR_NOT_LOGGED_IN},
      {"missing file", handle, "/nonexistent/upgrade.bin", DSC_ERR_FILE_OPEN},
      {"a folder", handle, m_folder.path().c_str(), DSC_ERR_FILE_OPEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every upload export, and the web-kernel variant below, must give the same code for each
    // case.
    for (UpgradeExport run : {dsc_Upgrade, dsc_UpgradeFile, dsc_UpgradeAP, dsc_UpgradeAPKernel})
      EXPECT_EQ(run(c.handle, c.path), c.result);
    EXPECT_EQ(dsc_Upgrade_WebKernel(c.handle, c.path, nullptr), c.result);
  }
  Settle();
  // An empty log proves that none of the rejected calls sent anything to the device.
  EXPECT_TRUE(m_sim->log().empty());
}

TEST_F(UpgradeTest, DeviceRefusalsAndSilenceMapToPublicCodes) {
  struct Case {
    const char* name;
    std::optional<uint8_t> status;
    bool hold;
    int32_t result;
  };
  const Case cases[] = {{"status 0 is success for upgrades", 0x00, false, DSC_OK},
                        {"0xFB", 0xFB, false, DSC_ERR_BAD_ARGUMENT},
                        {"0xFD", 0xFD, false, DSC_ERR_TIMEOUT},
                        {"0xFE", 0xFE, false, DSC_ERR_DEVICE_REJECTED},
                        {"0xFC", 0xFC, false, DSC_ERR_DEVICE_FAILED},
                        {"0xFF", 0xFF, false, DSC_ERR_DEVICE_FAILED},
                        {"0x07", 0x07, false, DSC_ERR_FAILED},
                        {"no final reply", std::nullopt, true, DSC_ERR_TIMEOUT}};
  const int32_t handle = LoggedIn("127.0.88.61");
  const std::string path = File(Pattern(300));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Short only where the wait itself is measured: a device that answers must not be outrun by
    // a slow (sanitizer) build.
    dsc_LibSetUpgTimeout(handle, c.hold ? 30 : 5000);
    // The case's status is set as a session fault on the device, and hold keeps back the final
    // reply of the stream.
    dssim::Faults faults;
    faults.sessionStatus = c.status;
    m_sim->setFaults(0, faults);
    m_sim->editStreams(0, [&](dssim::StreamState& state) { state.faults.holdFinalReply = c.hold; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dsc_UpgradeFile(handle, path.c_str()), c.result);
    // The final wait ends after the upgrade timeout and its grace (80 ms here), not before; the
    // library counts them on its millisecond tick, which may start just before a tick ends.
    if (c.hold) {
      // The 30 ms hold timeout plus its grace comes to 80 ms; 79 allows for the library's tick
      // starting just before a tick ends.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(79));
    }
    // A reply left unread would confuse the next case.
    dsc_Logout(handle);
    // Faults are cleared before logging in again, so the new login is not answered with the
    // failing status.
    m_sim->setFaults(0, {});
    // ASSERT, so a failed re-login stops the loop instead of failing every later case.
    ASSERT_EQ(dsc_Login(handle, kPassword), DSC_OK);
  }
}

// ---- Combined image ----

std::vector<int32_t> g_timeoutsSeen;
// The progress procedure gets 0 as its user value here, so the handle to watch is passed in this
// global.
int32_t g_watchedHandle = -1;

// Records the slot's upgrade timeout at each progress call, together with the call's code, so the
// test can tell which part each timeout belonged to.
int32_t DSC_API WatchTimeout(uint32_t code, int32_t, int32_t, int32_t) {
  g_timeoutsSeen.push_back(
      SessionTable()[static_cast<size_t>(g_watchedHandle)].options.UpgradeTimeoutMs);
  StreamFixture::s_calls.push_back({code, 0, 0});
  return 1;
}

TEST_F(UpgradeTest, CombinedImageSendsBothPartsWithTheirTimeoutShares) {
  const int32_t handle = LoggedIn("127.0.88.61");
  // Parts of 1000 and 3000 bytes out of 4000: 60000 × 1000 / 4000 = 15000 ms for the kernel and
  // 60000 × 3000 / 4000 = 45000 ms for the application.
  const Bytes kernel = Pattern(1000, 3), application = Pattern(3000, 9);
  g_timeoutsSeen.clear();
  g_watchedHandle = handle;
  dsc_LibSetProc(handle, WatchTimeout, 0);
  EXPECT_EQ(dsc_UpgradeAPKernel(handle, File(CombinedImage({1, kernel}, {3, application})).c_str()),
            DSC_OK);

  const auto received = Received();
  ASSERT_EQ(received.size(), 2u);
  // Part type 1 goes under command 5 and part type 3 under command 8.
  EXPECT_EQ(received[0].command, 5);
  EXPECT_EQ(received[0].data, kernel);
  EXPECT_EQ(received[1].command, 8);
  EXPECT_EQ(received[1].data, application);
  // 60000 ms shared 1 : 3, as each part's progress saw it; afterwards the whole again.
  ASSERT_EQ(g_timeoutsSeen.size(), s_calls.size());
  for (size_t i = 0; i < s_calls.size(); ++i)
    EXPECT_EQ(g_timeoutsSeen[i], s_calls[i].code == kSessionProgress + 5 ? 15000 : 45000);
  EXPECT_EQ(SessionTable()[static_cast<size_t>(handle)].options.UpgradeTimeoutMs, 60000);
}

TEST_F(UpgradeTest, AFailedFirstPartSkipsTheSecondAndTheTimeoutComesBack) {
  const int32_t handle = LoggedIn("127.0.88.61");
  // With both parts counted, the first part's share would be 40 × 100 / 400 = 10 ms; the check
  // below shows the full 40 comes back even after a failure.
  dsc_LibSetUpgTimeout(handle, 40);
  m_sim->editStreams(0, [](dssim::StreamState& state) { state.faults.holdFinalReply = true; });
  EXPECT_EQ(dsc_UpgradeAPKernel(handle,
                                File(CombinedImage({1, Pattern(100)}, {2, Pattern(300)})).c_str()),
            DSC_ERR_TIMEOUT);
  Settle();
  // Only the first part's stream reached the device, so the timeout on part 1 stopped the upgrade
  // before part 2.
  EXPECT_EQ(Received().size(), 1u);
  EXPECT_EQ(SessionTable()[static_cast<size_t>(handle)].options.UpgradeTimeoutMs, 40);
}

TEST_F(UpgradeTest, UnusableImagesFailBeforeAnyTraffic) {
  const int32_t handle = LoggedIn("127.0.88.61");
  Bytes badMagic = CombinedImage({1, Pattern(10)}, {3, Pattern(10)});
  // Breaks the first byte of the magic.
  badMagic[0] = '#';
  Bytes pastTheEnd = CombinedImage({1, Pattern(10)}, {3, Pattern(10)});
  // Dropping the last byte leaves the second part's descriptor reaching one byte past the end of
  // the file.
  pastTheEnd.pop_back();
  struct Case {
    const char* name;
    Bytes image;
  };
  const Case cases[] = {{"bad magic", badMagic},
                        {"shorter than the magic", {'*', 'F', 'R'}},
                        {"only the magic", {'*', 'F', 'R', 'M'}},
                        {"part type 0", CombinedImage({0, Pattern(10)}, {3, Pattern(10)})},
                        {"part type 4", CombinedImage({1, Pattern(10)}, {4, Pattern(10)})},
                        {"a part past the end", pastTheEnd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(c.image);
    // Every unusable image is refused with DSC_ERR_DEVICE_FAILED by both exports, before anything
    // is sent.
    EXPECT_EQ(dsc_UpgradeAPKernel(handle, path.c_str()), DSC_ERR_DEVICE_FAILED);
    EXPECT_EQ(dsc_Upgrade_WebKernel(handle, path.c_str(), nullptr), DSC_ERR_DEVICE_FAILED);
  }
  Settle();
  EXPECT_TRUE(m_sim->log().empty());
}

// The device's 48-byte file-system information.
Bytes FsInfo(const char* name, uint32_t a, uint32_t b, uint32_t c) {
  // Byte 0 is set to 1, the name is copied from byte 4 and left zero-padded by the vector, and the
  // three values go little-endian at 36, 40 and 44; the name must fit before byte 36.
  Bytes info(48);
  info[0] = 1;
  std::memcpy(&info[4], name, std::strlen(name));
  PutLe32(info, 36, a);
  PutLe32(info, 40, b);
  PutLe32(info, 44, c);
  return info;
}

TEST_F(UpgradeTest, WebKernelSkipsTheKernelTheDeviceAlreadyHolds) {
  // Part 1 starts with its own file-system name and values at 32 and 36; its length stands at 40.
  Bytes kernel = Pattern(200, 5);
  // Zeroes the 32-byte name field so the name is zero-padded, as in FsInfo.
  std::memset(kernel.data(), 0, 32);
  std::memcpy(kernel.data(), "Own FS 2.1", 10);
  PutLe32(kernel, 32, 0x1111);
  PutLe32(kernel, 36, 0x2222);
  const Bytes application = Pattern(300, 7);

  Bytes stockBlank = FsInfo(kStockFileSystem, 0x1111, 0x2222, 200);
  Bytes unknownFirstByte = FsInfo("Own FS 2.1", 0x1111, 0x2222, 200);
  // Same contents as the matching kernel, but with the first byte cleared; the upgrade then sends
  // both parts.
  unknownFirstByte[0] = 0;
  struct Case {
    const char* name;
    std::optional<Bytes> fsinfo;
    int32_t result;
    std::vector<uint8_t> commands;
  };
  // Only a matching name, matching values and length 200 (the kernel's size) skip part 1; length
  // 201 sends both parts, and a foreign file-system name refuses the upgrade before any traffic.
  const Case cases[] = {
      {"no information", std::nullopt, DSC_OK, {5, 8}},
      {"first byte 0", unknownFirstByte, DSC_OK, {5, 8}},
      {"the stock file system", stockBlank, DSC_OK, {5, 8}},
      {"the same kernel", FsInfo("Own FS 2.1", 0x1111, 0x2222, 200), DSC_OK, {8}},
      {"another length", FsInfo("Own FS 2.1", 0x1111, 0x2222, 201), DSC_OK, {5, 8}},
      {"another file system", FsInfo("Other FS", 0x1111, 0x2222, 200), DSC_ERR_DEVICE_FAILED, {}},
  };
  const int32_t handle = LoggedIn("127.0.88.61");
  const std::string path = File(CombinedImage({1, kernel}, {3, application}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_sim->editStreams(0, [](dssim::StreamState& state) { state.received.clear(); });
    g_timeoutsSeen.clear();
    s_calls.clear();
    g_watchedHandle = handle;
    dsc_LibSetProc(handle, WatchTimeout, 0);
    // A null pointer is passed when the case has no file-system information.
    EXPECT_EQ(dsc_Upgrade_WebKernel(handle, path.c_str(), c.fsinfo ? c.fsinfo->data() : nullptr),
              c.result);
    std::vector<uint8_t> commands;
    for (const auto& stream : Received()) commands.push_back(stream.command);
    EXPECT_EQ(commands, c.commands);
    // Only part 2 goes, with its own share: 60000 x 300 / 500.
    if (c.commands.size() == 1) {
      for (int32_t seen : g_timeoutsSeen) EXPECT_EQ(seen, 36000);
    }
    // After each case the full 60000 ms is back, whether one part went, both went, or none did.
    EXPECT_EQ(SessionTable()[static_cast<size_t>(handle)].options.UpgradeTimeoutMs, 60000);
  }
}

TEST_F(UpgradeTest, ChangeFirmwareSendsItsSeventeenBytesAfterItsChecks) {
  const int32_t handle = LoggedIn("127.0.88.61");
  const uint32_t first = Address("10.1.2.3"), second = Address("192.168.7.254");
  EXPECT_EQ(dsc_SetChangeFirmware(handle, first, 0x01020304, -2, second, 2), DSC_OK);
  const auto changes = m_sim->streams(0).firmwareChanges;
  ASSERT_EQ(changes.size(), 1u);
  // 17 bytes: the first address as stored, 0x01020304 little-endian, -2 as FF FF FF FE written
  // little-endian, the second address, then the type as one byte (4 + 4 + 4 + 4 + 1).
  EXPECT_EQ(changes[0], (Bytes{10, 1, 2, 3, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 192,
                               168, 7, 254, 2}));
  struct Case {
    const char* name;
    uint32_t address1;
    uint32_t address2;
    int32_t type;
  };
  // Types 3 and 0 are refused, and so are addresses ending in .0 or .255.
  const Case refused[] = {{"type 3", first, second, 3},
                          {"type 0", first, second, 0},
                          {"first ends in 0", Address("10.1.2.0"), second, 1},
                          {"second ends in 255", first, Address("10.1.2.255"), 1}};
  m_sim->clearLog();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dsc_SetChangeFirmware(handle, c.address1, 0, 0, c.address2, c.type),
              DSC_ERR_BAD_ARGUMENT);
  }
  Settle();
  // The refusals happen before any traffic, so nothing is logged after the clear.
  EXPECT_TRUE(m_sim->log().empty());
}

}  // namespace
}  // namespace vexo
