// The IP-location listener: announcements as device servers send them, decoded field by field.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ds-sim/announce.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/ip_location.h"

namespace vexo {
namespace {

using Bytes = std::vector<uint8_t>;

// Fill byte for the output struct: any byte still 0xEE after a decode was not written by it, which
// separates written zeros from untouched bytes.
constexpr uint8_t kUnset = 0xEE;
// Every accepted datagram starts with these four bytes, and the records follow directly after
// them.
const Bytes kMagic = {'K', 'E', 'L', 'V'};

// Each record is given as its type byte, length byte and value bytes; the magic is prepended and
// nothing else is added between records.
Bytes Announcement(std::initializer_list<Bytes> records) {
  Bytes bytes = kMagic;
  for (const Bytes& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

DSC_IPLOCATION Unset() {
  DSC_IPLOCATION location;
  std::memset(&location, kUnset, sizeof location);
  return location;
}

// The location's bytes from offset at on, as a byte vector.
Bytes Field(const DSC_IPLOCATION& location, size_t at, size_t size) {
  // Raw bytes let the cases name fields by offset: text at 0, type 9 at 40, type 2 at 44, type 3
  // at 46, type 4 at 52, type 5 at 56 and type 6 at 60.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&location);
  return Bytes(bytes + at, bytes + at + size);
}

// The cases show the decoder's rules: a shorter value zero-fills the rest of its field, a value
// cut off by the datagram's end is copied as far as it goes, a longer value fills only its field
// while the next record is still found through the length byte, type 7 is skipped, and a trailing
// type byte without a length is ignored.
TEST(IpLocationDecode, FieldsComeFromTheirRecordsAndTheRestStays) {
  // Only the listed offsets are checked, except where fields is empty; then every byte must stay
  // unset.
  struct Case {
    const char* what;
    Bytes datagram;
    bool accepted;
    std::vector<std::pair<size_t, Bytes>> fields;  // offset, expected bytes
  } cases[] = {
      {"only the magic", kMagic, true, {}},
      {"another magic", {'K', 'E', 'L', 'X', 9, 4, 1, 2, 3, 4}, false, {}},
      {"shorter than the magic", {'K', 'E', 'L'}, false, {}},
      {"every type",
       Announcement({{1, 3, 'D', 'S', '1'},
                     {9, 4, 0x91, 0x92, 0x93, 0x94},
                     {2, 2, 0x21, 0x22},
                     {3, 6, 10, 0, 0, 7, 0x12, 0xC0},
                     {4, 4, 0x41, 0x42, 0x43, 0x44},
                     {5, 4, 0x51, 0x52, 0x53, 0x54},
                     {6, 2, 0x61, 0x62}}),
       true,
       {{0, Bytes{'D', 'S', '1', 0, 0}},
        {40, {0x91, 0x92, 0x93, 0x94}},
        {44, {0x21, 0x22}},
        {46, {10, 0, 0, 7}},
        {50, {0x12, 0xC0}},
        {52, {0x41, 0x42, 0x43, 0x44}},
        {56, {0x51, 0x52, 0x53, 0x54}},
        {60, {0x61, 0x62}},
        {62, {kUnset, kUnset}}}},
      {"type 7 skipped, the records after it decoded",
       Announcement({{7, 3, 0x71, 0x72, 0x73}, {6, 2, 0x61, 0x62}}),
       true,
       {{60, {0x61, 0x62}}, {0, Bytes(40, kUnset)}}},
      {"a record running past the datagram is cut at its end",
       Announcement({{2, 2, 0x21, 0x22}, {9, 4, 0x91, 0x92}}),
       true,
       {{44, {0x21, 0x22}}, {40, {0x91, 0x92, 0, 0}}, {46, Bytes(4, kUnset)}}},
      {"a lone type byte at the end is no record",
       Announcement({{6, 2, 0x61, 0x62}, {9}}),
       true,
       {{40, Bytes(4, kUnset)}, {60, {0x61, 0x62}}}},
      {"a value longer than its field fills the field only",
       Announcement({{2, 4, 0x21, 0x22, 0x23, 0x24}, {6, 2, 0x61, 0x62}}),
       true,
       {{44, {0x21, 0x22}}, {46, Bytes(4, kUnset)}, {60, {0x61, 0x62}}}},
      {"a type-3 value of four bytes leaves the next field zero",
       Announcement({{3, 4, 10, 0, 0, 7}}),
       true,
       {{46, {10, 0, 0, 7}}, {50, {0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fill for each case, so bytes written by an earlier case cannot satisfy a later
    // check.
    DSC_IPLOCATION location = Unset();
    EXPECT_EQ(DecodeLocationAnnouncement(c.datagram, location), c.accepted);
    // Rejected datagrams and the bare magic write nothing at all, so the whole struct must still
    // be kUnset.
    if (c.fields.empty()) {
      EXPECT_EQ(Field(location, 0, sizeof location), Bytes(sizeof location, kUnset));
    }
    for (const auto& [at, expected] : c.fields)
      EXPECT_EQ(Field(location, at, expected.size()), expected) << "offset " << at;
  }
}

// A 45-byte text fills all 40 bytes of Text with no NUL written inside the field, and the five
// extra bytes are stepped over so the type-2 record lands at offset 44.
TEST(IpLocationDecode, ATextOfMoreThanFortyBytesIsCutAndTheNextRecordStillRead) {
  // The vector is the type byte, the length byte and 45 value bytes, all 'T' until the first two
  // bytes are overwritten.
  Bytes record(2 + 45, 'T');
  record[0] = 1;
  record[1] = 45;
  DSC_IPLOCATION location = Unset();
  ASSERT_TRUE(DecodeLocationAnnouncement(Announcement({record, {2, 2, 0x21, 0x22}}), location));
  EXPECT_EQ(Field(location, 0, 40), Bytes(40, 'T'));
  // The type-9 field right after the text stays unset, so the extra text does not spill into it.
  EXPECT_EQ(Field(location, 40, 4), Bytes(4, kUnset));
  EXPECT_EQ(Field(location, 44, 2), (Bytes{0x21, 0x22}));
}

class IpLocationListener : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, and getsockname reads it back so the sender can
    // address the listener.
    ASSERT_EQ(dsc_IPLocationStart(&m_socket, Loopback(), 0), DSC_OK);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ASSERT_EQ(getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &size), 0);
    m_port = ntohs(bound.sin_port);
    // A plain UDP socket outside the SDK plays the part of the device server.
    m_sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(m_sender, 0);
  }

  void TearDown() override {
    if (m_sender >= 0) close(m_sender);
    // Checked here so that every test also verifies that ending the listener succeeds.
    EXPECT_EQ(dsc_IPLocationEnd(m_socket), DSC_OK);
  }

  static uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

  // Sends and waits until the datagram is there, so that the poll itself need not wait.
  void Send(const Bytes& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Loopback();
    to.sin_port = htons(m_port);
    ASSERT_EQ(sendto(m_sender, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    char byte;
    // MSG_PEEK reads one byte without removing the datagram, so the poll afterwards still receives
    // all of it.
    ASSERT_GE(recv(m_socket, &byte, 1, MSG_PEEK), 0);
  }

  // Handle from dsc_IPLocationStart; it stays -1 until SetUp has started the listener.
  int32_t m_socket = -1;
  uint16_t m_port = 0;
  int m_sender = -1;
};

TEST_F(IpLocationListener, APollWithoutDatagramReturnsAtOnce) {
  DSC_IPLOCATION location = Unset();
  const auto start = std::chrono::steady_clock::now();
  // With nothing queued the poll reports DSC_ERR_FAILED instead of waiting; the 500 ms bound only
  // catches a blocking wait.
  EXPECT_EQ(dsc_IPLocationPoll(m_socket, &location), DSC_ERR_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(Field(location, 0, sizeof location), Bytes(sizeof location, kUnset));
}

TEST_F(IpLocationListener, EachPollTakesOneDatagram) {
  const struct {
    const char* what;
    Bytes datagram;
    int32_t result;
  } cases[] = {
      {"only the magic", kMagic, DSC_OK},
      {"empty", {}, DSC_ERR_FAILED},
      {"no magic", {'V', 'L', 'E', 'K', 6, 2, 1, 2}, DSC_ERR_FAILED},
      {"a record", Announcement({{6, 2, 0x61, 0x62}}), DSC_OK},
  };
  // The cases run in order on one listener with one send and one poll each, so a rejected datagram
  // is consumed too and does not reach the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DSC_IPLOCATION location = Unset();
    ASSERT_NO_FATAL_FAILURE(Send(c.datagram));
    EXPECT_EQ(dsc_IPLocationPoll(m_socket, &location), c.result);
  }
  DSC_IPLOCATION location = Unset();
  // Four sends and four polls leave the queue empty, which shows each poll removed exactly one
  // datagram.
  EXPECT_EQ(dsc_IPLocationPoll(m_socket, &location), DSC_ERR_FAILED) << "all were taken";
}

TEST_F(IpLocationListener, OnlyTheFirst128BytesAreRead) {
  // A type-7 record pads the announcement to 124 bytes; the type-9 record after it starts
  // inside the first 128 bytes but ends beyond them.
  Bytes padding(120, 0x70);
  // Length 118 makes the padding record 120 bytes; with the 4-byte magic the type-9 record starts
  // at 124, so only its type, its length and two value bytes fall within 128.
  padding[0] = 7;
  padding[1] = 118;
  ASSERT_NO_FATAL_FAILURE(Send(Announcement({padding, {9, 4, 0x91, 0x92, 0x93, 0x94}})));
  DSC_IPLOCATION location = Unset();
  ASSERT_EQ(dsc_IPLocationPoll(m_socket, &location), DSC_OK);
  // The two value bytes beyond 128 are not read and the rest of the field is zeroed, as for a
  // datagram that ends early.
  EXPECT_EQ(Field(location, 40, 4), (Bytes{0x91, 0x92, 0, 0}));
}

TEST_F(IpLocationListener, ASimulatedDeviceAnnouncesItsNameAndAddress) {
  dssim::DeviceConfig device;
  device.address = "127.0.0.1";
  device.name = "DS-LOC";
  std::string error;
  // The simulator sends one announcement to the listener's port, and the peek below waits until it
  // has arrived.
  ASSERT_TRUE(dssim::sendLocationAnnouncement(device, "127.0.0.1", m_port, &error)) << error;
  char byte;
  ASSERT_GE(recv(m_socket, &byte, 1, MSG_PEEK), 0);
  DSC_IPLOCATION location = Unset();
  ASSERT_EQ(dsc_IPLocationPoll(m_socket, &location), DSC_OK);
  EXPECT_STREQ(location.Text, "DS-LOC");
  const uint32_t address = location.Type3First;
  EXPECT_EQ(address, Loopback());
  // The port bytes keep the order in which they arrived; the decoder does not convert them.
  EXPECT_EQ(Field(location, 50, 2), (Bytes{0x12, 0xC0})) << "port 4800 as the device sent it";
  // No type-9 record arrives from the simulator, so that field stays unset.
  EXPECT_EQ(Field(location, 40, 4), Bytes(4, kUnset));
}

TEST(IpLocationExports, RefuseBadArgumentsAndReportSocketFailures) {
  DSC_IPLOCATION location{};
  EXPECT_EQ(dsc_IPLocationPoll(-1, &location), DSC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(dsc_IPLocationStart(nullptr, 0, 0), DSC_ERR_BAD_ARGUMENT);
  int32_t socket = 7;
  // The port must fit in 0..65535, so 65536 and -1 are both refused.
  EXPECT_EQ(dsc_IPLocationStart(&socket, 0, 65536), DSC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(dsc_IPLocationStart(&socket, 0, -1), DSC_ERR_BAD_ARGUMENT);
  // An address of a documentation range, not this host's, cannot be bound.
  in_addr foreign{};
  inet_pton(AF_INET, "203.0.113.254", &foreign);
  EXPECT_EQ(dsc_IPLocationStart(&socket, foreign.s_addr, 0), DSC_ERR_NETWORK);
  // After a failed start the output is set to -1 instead of keeping the earlier 7.
  EXPECT_EQ(socket, -1);

  ASSERT_EQ(dsc_IPLocationStart(&socket, htonl(INADDR_LOOPBACK), 0), DSC_OK);
  // The null output is refused even when the socket is live.
  EXPECT_EQ(dsc_IPLocationPoll(socket, nullptr), DSC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(dsc_IPLocationEnd(socket), DSC_OK);
}

}  // namespace
}  // namespace vexo
