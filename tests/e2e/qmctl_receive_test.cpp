// qmctl receive: one QM into a configuration, stored as the program stores a read.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/qmctl_harness.h"

namespace qmctl_test {
namespace {

using testing::HasSubstr;

// Entries only another tool could have put there: an empty name, a lower-case name, numbers
// against the rules.
qmsim::QmMemory FilledQm() {
  qmsim::QmMemory memory;
  // Three entries, not in sorted order: the empty name, a name with a byte above 0x7F, and a
  // lower-case name.
  memory.setPhonebook({{"", "12-34"}, {"\xC4RGER", "*"}, {"bob", "0 1"}});
  memory.setText(1, "  HELLO  ");
  memory.setText(2, "\x80 5");
  memory.setText(20, "LAST LINE OF TWENTY");
  // Dial confirm and scroll are switched on; search help is not set.
  memory.setByte(qmsim::kDialConfirmAddress, 1);
  memory.setByte(qmsim::kScrollAddress, 1);
  return memory;
}

// Names are 18 wide and numbers 20 wide, and the empty name becomes 18 spaces. "ÄRGER" is five
// characters, so 13 spaces bring it to 18, though its UTF-8 form takes six bytes.
const Entries kStoredEntries = {{std::string(18, ' '), Padded("12-34", 20)},
                                {Padded("bob", 18), Padded("0 1", 20)},
                                {"ÄRGER" + std::string(13, ' '), Padded("*", 20)}};

qm::TextLines StoredTexts() {
  qm::TextLines texts;
  texts[0] = "HELLO";
  texts[1] = "\xE2\x82\xAC 5";
  texts[19] = "LAST LINE OF TWENTY";
  return texts;
}

// The order of received entries is not part of the check, so both sides are sorted before
// comparing.
Entries Sorted(Entries entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

enum class FrontEnd { ComPort, DeviceServer };

class QmctlReceive : public QmctlTest, public testing::WithParamInterface<FrontEnd> {
 protected:
  // The interface argument of a QM on the front end under test.
  std::string Interface(const qmsim::QmMemory& memory) {
    // The COM case starts a QM on COM3; the other case starts one behind a simulated device server
    // at address 1 and names it with the "IP:" prefix.
    if (GetParam() == FrontEnd::ComPort) {
      QmOnComPort("COM3", memory);
      return "COM3";
    }
    const std::string address = DeviceServerAddress(1);
    QmBehindDeviceServer(address, memory);
    return "IP:" + address;
  }
};

TEST_P(QmctlReceive, CreatesTheConfigurationWithWhatTheQmHolds) {
  const std::string interface = Interface(FilledQm());
  const Finished run = Qmctl({"receive", "fromqm", "--from", interface});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The progress line for entry 3 shows that all three entries of FilledQm were read.
  EXPECT_THAT(run.out, HasSubstr(interface + ":  Reading directory entry # 3 ... [1.34]\n"));
  EXPECT_THAT(run.out, HasSubstr(interface + ": OK [V: 1.34]\n"));
  const Stored stored = StoredConfiguration("FROMQM");
  EXPECT_EQ(Sorted(stored.entries), Sorted(kStoredEntries));
  EXPECT_EQ(stored.texts, StoredTexts());
  // Three option bytes: the first zero, the other two one, matching the dial confirm and scroll
  // bytes set in FilledQm.
  EXPECT_EQ(stored.options, std::string("\0\1\1", 3));
}

TEST_P(QmctlReceive, FailedReadLeavesTheConfigurationAlone) {
  MakeConfiguration("KEEP", {{"ANNA", "1"}}, StoredTexts(), {true, true, true});
  const Stored before = StoredConfiguration("KEEP");
  qmsim::QmMemory deaf = FilledQm();
  std::string interface;
  if (GetParam() == FrontEnd::ComPort) {
    qmsim::Simulator& qm = QmOnComPort("COM3", deaf);
    // A QM that ignores the link request makes the COM read fail; on the device-server side
    // nothing listens at address 2.
    qm.setFaults({.ignoreLinkRequest = true});
    interface = "COM3";
  } else {
    interface = "IP:" + DeviceServerAddress(2);  // nobody there
  }

  // --language de makes qmctl report the failure in German.
  const Finished run = Qmctl({"receive", "KEEP", "--from", interface, "--language", "de"});

  // Status 1 marks a failure while running, unlike the usage errors that give 2.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(interface + ": FEHLER: QM anwortet nicht.\n"));
  // Entries, texts and options must equal the snapshot taken before the run.
  const Stored after = StoredConfiguration("KEEP");
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_EQ(after.texts, before.texts);
  EXPECT_EQ(after.options, before.options);
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, QmctlReceive,
                         testing::Values(FrontEnd::ComPort, FrontEnd::DeviceServer),
                         [](const testing::TestParamInfo<FrontEnd>& param) {
                           // Names the two instances ComPort and DeviceServer in the test output.
                           return param.param == FrontEnd::ComPort ? "ComPort" : "DeviceServer";
                         });

using QmctlReceivePart = QmctlTest;

TEST_F(QmctlReceivePart, ReplacesOnlyThePartAsked) {
  const Entries kept = {{"ANNA", "1"}};
  qm::TextLines keptTexts;
  keptTexts[0] = "KEPT";
  const struct {
    const char* option;
    bool phonebook, texts;
  } cases[] = {{"--phonebook-only", true, false}, {"--texts-only", false, true}};
  for (const auto& c : cases) {
    // Each case starts from the same configuration and a fresh QM, so one case's receive cannot
    // feed the next.
    MakeConfiguration("PART", kept, keptTexts, {true, false, false});
    qmsim::Simulator& qm = QmOnComPort("COM3", FilledQm());
    const Finished run = Qmctl({"receive", "PART", "--from", "COM3", c.option});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const Stored stored = StoredConfiguration("PART");
    // With --phonebook-only the entries and options are replaced; with --texts-only both stay as
    // MakeConfiguration wrote them.
    EXPECT_EQ(Sorted(stored.entries) == Sorted(kStoredEntries), c.phonebook) << c.option;
    EXPECT_EQ(stored.options == std::string("\0\1\1", 3), c.phonebook) << c.option;
    EXPECT_EQ(stored.texts == StoredTexts(), c.texts) << c.option;
    // The texts must be either wholly replaced or wholly kept, never a mix of the two.
    EXPECT_EQ(stored.texts == keptTexts, !c.texts) << c.option;
    // Stopping the QM frees COM3 for the next case's simulator.
    qm.stop();
  }
}

// The store does not depend on the front end: the faster one reads the long list.
TEST_F(QmctlReceivePart, MoreEntriesThanAConfigurationHoldsChangeNothing) {
  MakeConfiguration("KEEP", {{"ANNA", "1"}}, StoredTexts(), {true, true, true});
  const Stored before = StoredConfiguration("KEEP");
  std::vector<std::pair<std::string, std::string>> many;
  // 230 entries, N1000 to N1229, exceed the capacity of 200.
  for (int k = 0; k < 230; ++k) many.push_back({"N" + std::to_string(1000 + k), "1"});
  qmsim::QmMemory full = FilledQm();
  full.setPhonebook(many);
  QmOnComPort("COM3", full);
  const std::string interface = "COM3";

  // The receive fails the same way with status 1 whether the configuration exists or would be new.
  for (const char* name : {"KEEP", "NEWNAME"}) {
    const Finished run = Qmctl({"receive", name, "--from", interface});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("The phone directory has a maximum capacity of 200 entries."));
  }
  const Stored after = StoredConfiguration("KEEP");
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_EQ(after.texts, before.texts);
  EXPECT_EQ(after.options, before.options);
  // A receive into a new name that fails leaves nothing behind.
  for (const auto& file : std::filesystem::recursive_directory_iterator(Home()))
    EXPECT_EQ(file.path().filename().string().find("NEWNAME"), std::string::npos) << file.path();
}

}  // namespace
}  // namespace qmctl_test
