/*
 * Checks the bytes the SDK core builds and accepts: the UDP discovery requests, the login's
 * session frames, the filters on datagram and session replies, the mapping of status bytes to
 * internal and public results, and MD5. Each frame is compared byte for byte with a literal, so
 * the vectors also record the layout: an 8-byte UDP header with byte 0 the command and a
 * big-endian length in bytes 2 and 3, and a 4-byte session header. The tests share only
 * SampleRecord and need no order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/md5.h"
#include "vexo_sdk/core/result_codes.h"

namespace vexo {
namespace {

using Bytes = std::vector<uint8_t>;

// Class, model and MAC bytes are all distinct, so any reordering of the 12 identity bytes shows in
// the frames below; the other fields stay zero.
DSINFO SampleRecord() {
  DSINFO record{};
  const uint8_t deviceClass[4] = {0x10, 0x20, 0x30, 0x40};
  const uint8_t model[2] = {0x05, 0x06};
  const uint8_t mac[6] = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  std::copy(std::begin(deviceClass), std::end(deviceClass), record.DeviceClass);
  std::copy(std::begin(model), std::end(model), record.ModelId);
  std::copy(std::begin(mac), std::end(mac), record.Mac);
  return record;
}

TEST(WireFormat, IdentifyRequestIsTheBareHeader) {
  // Only the 8-byte header: 0x01 in byte 0 and the total length 8 in bytes 2 and 3.
  EXPECT_EQ(BuildIdentifyRequest(), (Bytes{0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}));
}

TEST(WireFormat, SearchRequestListsTheDevicesAlreadyFound) {
  const IdentityBlock first = IdentityOf(SampleRecord());
  IdentityBlock second = first;
  // Changing the last byte of the 12-byte block makes the two entries differ, so their order in
  // the request can be checked.
  second[11] = 0xFF;
  const Bytes request = BuildSearchRequest(std::vector{first, second});
  // Two 12-byte blocks after the header give 8 + 24 = 32, the 0x00 0x20 in bytes 2 and 3.
  ASSERT_EQ(request.size(), 32u);
  EXPECT_EQ(request[0], 0x01);
  EXPECT_EQ(request[2], 0x00);
  EXPECT_EQ(request[3], 0x20);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), request.begin() + 8));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), request.begin() + 20));
}

TEST(WireFormat, SearchRequestListsAtMost256Devices) {
  const std::vector<IdentityBlock> many(300, IdentityOf(SampleRecord()));
  const Bytes request = BuildSearchRequest(many);
  // Only the first 256 of the 300 blocks go out: 8 + 12 × 256 = 3080 = 0x0C08.
  EXPECT_EQ(request.size(), 8u + 12u * 256u);
  EXPECT_EQ(request[2], 0x0C);
  EXPECT_EQ(request[3], 0x08);
}

TEST(WireFormat, LocateRequestCarriesIdentityAndValueLowByteFirst) {
  // Length 0x16 = 22 = 8 header + 12 identity + 2 value bytes, with bytes 4 to 7 zero.
  const Bytes request = BuildLocateRequest(SampleRecord(), 0x1234);
  EXPECT_EQ(request, (Bytes{0x02, 0x00, 0x00, 0x16, 0,    0,    0,    0,    0x10, 0x20, 0x30,
                            0x40, 0x05, 0x06, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x34, 0x12}));
}

TEST(WireFormat, SessionFramesOfTheLogin) {
  // Byte 0 is the session command, byte 1 is 0x01 in every frame here, and bytes 2 and 3 give the
  // payload length; the challenge has none.
  EXPECT_EQ(BuildSessionFrame(kSessionChallenge, {}), (Bytes{0x00, 0x01, 0x00, 0x00}));
  const Md5 digest = Md5Digest(Bytes{1, 2, 3, 4});
  const Bytes authenticate = BuildSessionFrame(kSessionAuthenticate, digest);
  ASSERT_EQ(authenticate.size(), 20u);
  EXPECT_EQ(Bytes(authenticate.begin(), authenticate.begin() + 4), (Bytes{0x01, 0x01, 0x00, 0x10}));
  const uint8_t restart[2] = {2, 0};
  EXPECT_EQ(BuildSessionFrame(kSessionRestart, restart), (Bytes{0x02, 0x01, 0x00, 0x02, 2, 0}));
}

TEST(WireFormat, DatagramReplyMatchesOnlyCommandStatusAndSequence) {
  struct Case {
    Bytes datagram;
    bool matches;
  } cases[] = {
      {{0x81, 0, 0, 24, 0, 0, 0, 0}, true},
      {{0x81, 0, 0xFF, 0xFF, 0, 0, 0, 0}, true},  // length is not checked
      {{0x81, 1, 0, 24, 0, 0, 0, 0}, false},      // error status
      {{0x81, 0, 0, 24, 0, 0, 0, 7}, false},      // other sequence
      {{0x01, 0, 0, 24, 0, 0, 0, 0}, false},      // a request, not a reply
      {{0x82, 0, 0, 24, 0, 0, 0, 0}, false},      // reply to another command
      {{0x81, 0, 0, 8}, false},                   // too short for a header
  };
  // Byte 0 must be the reply code for kUdpSearch, byte 1 a zero status and bytes 4 to 7 the
  // sequence 0; fewer than 8 bytes never match.
  for (const Case& c : cases)
    EXPECT_EQ(IsMatchingDatagramReply(c.datagram, kUdpSearch, 0), c.matches);
}

TEST(WireFormat, DeviceReplyFieldsAreCopiedAsSent) {
  // Header, then class at 8, model at 12, MAC at 14 and the IPv4 address at 20 to 23.
  Bytes reply = {0x81, 0, 0, 24, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 192, 0, 2, 9};
  const auto parsed = ParseDeviceReply(reply);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->deviceClass, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(parsed->modelId, (std::array<uint8_t, 2>{5, 6}));
  EXPECT_EQ(parsed->mac, (std::array<uint8_t, 6>{7, 8, 9, 10, 11, 12}));
  // Compared in memory order: the address is kept as the four bytes arrived, without byte-order
  // conversion.
  const uint8_t* address = reinterpret_cast<const uint8_t*>(&parsed->address);
  EXPECT_EQ(Bytes(address, address + 4), (Bytes{192, 0, 2, 9}));
  reply.pop_back();
  EXPECT_FALSE(ParseDeviceReply(reply));
}

TEST(SessionStatus, DecodesToInternalResults) {
  struct Case {
    uint8_t command;
    uint8_t status;
    int32_t internal;
    int32_t publicResult;
  } cases[] = {
      {kSessionName, 0x01, kInternalSuccess, DSC_OK},
      {kSessionUnexported, 0x00, kInternalSuccess, DSC_OK},
      {kSessionUpgradeKernel, 0x00, kInternalSuccess, DSC_OK},
      {kSessionUpgradeFile, 0x00, kInternalSuccess, DSC_OK},
      {kSessionUpgradeApplication, 0x00, kInternalSuccess, DSC_OK},
      {kSessionSendConfiguration, 0x00, kInternalSuccess, DSC_OK},
      {kSessionReceiveConfiguration, 0x00, kInternalSuccess, DSC_OK},
      {kSessionReceiveLog, 0x00, kInternalSuccess, DSC_OK},
      {kSessionName, 0x00, kInternalMalformed, DSC_ERR_FAILED},
      {kSessionAuthenticate, 0x00, kInternalMalformed, DSC_ERR_FAILED},
      {kSessionAuthenticate, 0xFB, kInternalStatusRefused, DSC_ERR_BAD_ARGUMENT},
      {kSessionAuthenticate, 0xFC, kInternalStatusFailed, DSC_ERR_DEVICE_FAILED},
      {kSessionAuthenticate, 0xFD, kInternalNoReply, DSC_ERR_TIMEOUT},
      {kSessionAuthenticate, 0xFE, kInternalStatusRejected, DSC_ERR_DEVICE_REJECTED},
      {kSessionAuthenticate, 0xFF, kInternalStatusFailed, DSC_ERR_DEVICE_FAILED},
      {kSessionAuthenticate, 0x02, kInternalMalformed, DSC_ERR_FAILED},
      {kSessionAuthenticate, 0x80, kInternalMalformed, DSC_ERR_FAILED},
  };
  // Success is 0x01 for kSessionName but 0x00 for the other listed commands; for
  // kSessionAuthenticate, 0x00, 0x02 and 0x80 come out malformed.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << int(c.command) << " status " << int(c.status));
    EXPECT_EQ(DecodeSessionStatus(c.command, c.status), c.internal);
    EXPECT_EQ(ToPublicResult(DecodeSessionStatus(c.command, c.status)), c.publicResult);
  }
}

TEST(SessionStatus, ReplyMustRepeatCommandAndGiveItsLength) {
  struct Case {
    Bytes reply;
    int32_t result;
  } cases[] = {
      {{0, 1, 0, 4, 9, 9, 9, 9}, kInternalSuccess},
      {{0, 1, 0, 4, 9, 9}, kInternalMalformed},  // length says more than arrived
      {{0, 1, 0, 0, 9, 9}, kInternalMalformed},  // more arrived than the length says
      {{0x80, 1, 0, 0}, kInternalMalformed},     // bit 7 is never set on this channel
      {{0, 1}, kInternalMalformed},
      {{}, kInternalMalformed},
  };
  // A reply must repeat the command, keep bit 7 of byte 0 clear, hold the 4-byte header, and carry
  // exactly as many bytes after it as bytes 2 and 3 say.
  for (const Case& c : cases) EXPECT_EQ(CheckSessionReply(kSessionChallenge, c.reply), c.result);
}

TEST(ResultMapping, EveryInternalResultHasOnePublicCode) {
  const std::pair<int32_t, int32_t> table[] = {
      {1, DSC_OK},
      {0, DSC_ERR_FAILED},
      {-1, DSC_ERR_FAILED},
      {-11, DSC_ERR_TIMEOUT},
      {-12, DSC_ERR_NETWORK},
      {-13, DSC_ERR_STOPPED},
      {-14, DSC_ERR_BAD_ARGUMENT},
      {-15, DSC_ERR_DEVICE_REJECTED},
      {-17, DSC_ERR_DEVICE_FAILED},
      {-16, DSC_ERR_FAILED},
      {2, DSC_ERR_FAILED},
      {-2, DSC_ERR_FAILED},
  };
  // 1 is the only success; -16 and unlisted values such as 2 and -2 fall to DSC_ERR_FAILED.
  for (const auto& [internal, expected] : table) EXPECT_EQ(ToPublicResult(internal), expected);
}

TEST(Md5, MatchesPublishedVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& [text, hex] : vectors) {
    // Each digest is printed as lowercase hex, two digits per byte, and compared with the known
    // value for its text, the empty input included.
    const Md5 digest = Md5Digest(Bytes(text.begin(), text.end()));
    std::string printed;
    for (uint8_t byte : digest) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", byte);
      printed += two;
    }
    EXPECT_EQ(printed, hex) << text;
  }
}

}  // namespace
}  // namespace vexo
