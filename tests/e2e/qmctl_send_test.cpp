// qmctl send: one configuration into QMs on COM ports and behind device servers at once.

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/qmctl_harness.h"

namespace qmctl_test {
namespace {

using testing::HasSubstr;

// Given out of order and in UTF-8, with "MÜLLER" holding a letter outside ASCII.
const Entries kEntries = {{"ZENTRALE", "0"}, {"MÜLLER", "*#0301234"}, {"ANNA", "17"}};
// As the QM holds them: by name, Windows-1252, padded to the fields.
const Entries kOnTheQm = {{Padded("ANNA", 18), Padded("17", 20)},
                          {Padded("M\xDCLLER", 18), Padded("*#0301234", 20)},
                          {Padded("ZENTRALE", 18), Padded("0", 20)}};

// Fills every row with "LINE n", n counting from 1, and puts a euro sign in row index 4.
qm::TextLines Texts() {
  qm::TextLines texts;
  for (int row = 0; row < qm::kTextRows; ++row) texts[row] = "LINE " + std::to_string(row + 1);
  texts[4] = "5 \xE2\x82\xAC";  // the euro sign, 0x80 in Windows-1252
  return texts;
}

// The same texts as the QM stores them: rows 1 to kTextRows, each padded to 20, with row 5 holding
// the single byte 0x80 in place of the three-byte UTF-8 euro.
std::vector<std::string> QmTexts() {
  std::vector<std::string> lines;
  for (int row = 1; row <= qm::kTextRows; ++row)
    lines.push_back(Padded(row == 5 ? "5 \x80" : "LINE " + std::to_string(row), 20));
  return lines;
}

// A QM that already holds something else, so that what a send leaves alone shows.
qmsim::QmMemory UsedQm() {
  qmsim::QmMemory memory;
  memory.setPhonebook({{"OLD", "99"}});
  // Every QM text line holds "OLD TEXT", so any line a send skips would still show it.
  for (size_t line = 1; line <= qmsim::kTextLines; ++line) memory.setText(line, "OLD TEXT");
  // Language 2 differs from what --language nl (3) and --language de (0) write, so the tests can
  // tell whether the language was written.
  memory.setByte(qmsim::kLanguageAddress, 2);
  return memory;
}

// Checks one QM against the fixture's SHOP configuration: entries sorted by name, no phonebook
// problem, the converted texts, and the options read back as search help 1, dial confirm 0 and
// scroll 1.
void ExpectWritten(const qmsim::Simulator& qm, const std::string& what) {
  const qmsim::QmMemory memory = qm.memory();
  EXPECT_EQ(QmPhonebook(qm), kOnTheQm) << what;
  EXPECT_EQ(memory.phonebookProblem(), "") << what;
  EXPECT_EQ(memory.texts(), QmTexts()) << what;
  EXPECT_EQ(memory.searchHelp(), 1) << what;
  EXPECT_EQ(memory.dialConfirm(), 0) << what;
  EXPECT_EQ(memory.scroll(), 1) << what;
  // A complete write leaves the reorganisation flag cleared.
  EXPECT_EQ(memory.reorganisationFlag(), qmsim::kReorganisationCleared) << what;
}

class QmctlSend : public QmctlTest {
 protected:
  // Every test sends SHOP: three entries, all text rows, and options giving search help on, dial
  // confirm off and scroll on.
  void SetUp() override { MakeConfiguration("SHOP", kEntries, Texts(), {true, false, true}); }
};

TEST_F(QmctlSend, WritesEveryQmAtOnce) {
  qmsim::Simulator& com5 = QmOnComPort("COM5", UsedQm());
  qmsim::Simulator& com6 = QmOnComPort("COM6", UsedQm());
  const std::string address = DeviceServerAddress(1);
  qmsim::Simulator& server = QmBehindDeviceServer(address, UsedQm());

  // "shop" and "com6" are given in lower case and still resolve, so configuration names and COM
  // names are matched without case.
  const Finished run =
      Qmctl({"send", "shop", "--to", "COM5", "--to", "com6", "--to", "IP:" + address});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  ExpectWritten(com5, "COM5");
  ExpectWritten(com6, "COM6");
  ExpectWritten(server, address);
  // Without --language the QM keeps its display language, and the messages are English.
  EXPECT_EQ(com5.memory().language(), 2);
  EXPECT_EQ(server.memory().language(), 2);
  EXPECT_THAT(run.out, HasSubstr("COM5:  Writing directory entry # 3 ... [1.34]\n"));
  EXPECT_THAT(run.out, HasSubstr("IP:" + address + ":  Writing text 5  row 4 ... [1.34]\n"));
  // The final OK lines come in the order of the --to arguments.
  EXPECT_THAT(run.out, HasSubstr("COM5: OK [V: 1.34]\nCOM6: OK [V: 1.34]\nIP:" + address +
                                 ": OK [V: 1.34]\n"));
}

TEST_F(QmctlSend, FailingInterfacesLeaveTheOthersWritten) {
  qmsim::Simulator& com5 = QmOnComPort("COM5", UsedQm());
  // COM7 is mapped to a path that does not exist, so opening it fails; silent is an address with
  // no device server behind it.
  MapComPort("COM7", (Home() / "no-such-tty").string());
  const std::string address = DeviceServerAddress(1), silent = DeviceServerAddress(2);
  qmsim::Simulator& server = QmBehindDeviceServer(address, UsedQm());

  const Finished run = Qmctl({"send", "SHOP", "--to", "COM7", "--to", "IP:" + silent, "--to",
                              "COM5", "--to", "IP:" + address, "--language", "nl"});

  // One failing interface makes the whole run return 1, though COM5 and the device server are
  // fully written.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  ExpectWritten(com5, "COM5");
  ExpectWritten(server, address);
  // --language writes the display language as Spracheinstellung does, and speaks it.
  EXPECT_EQ(com5.memory().language(), 3);
  EXPECT_EQ(server.memory().language(), 3);
  EXPECT_THAT(run.out, HasSubstr("COM5:  Schrijf telefoonboek # 1 ... [1.34]\n"));
  // Results are reported in --to order, failures included: COM7 first, then the silent server,
  // then the two that worked.
  EXPECT_THAT(run.out, HasSubstr("COM7: FOUT: Interface kan niet worden geopend.\n"
                                 "IP:" +
                                 silent +
                                 ": FOUT: QM antwoord niet.\n"
                                 "COM5: OK [V: 1.34]\n"
                                 "IP:" +
                                 address + ": OK [V: 1.34]\n"));
}

TEST_F(QmctlSend, CtrlCStopsEveryWorkerAndStillReports) {
  qmsim::Simulator& deaf = QmOnComPort("COM5");
  // This QM never answers the link request, so the COM worker stays in its link start.
  deaf.setFaults({.ignoreLinkRequest = true});
  const std::string silent = DeviceServerAddress(2);
  // The link start would go on for 20 s on the COM port and 30 s on the device server.
  SetLinkTiming("serial.errorPauseMs=0,udp.errorPauseMs=0");

  const Finished run =
      Qmctl({"send", "SHOP", "--to", "COM5", "--to", "IP:" + silent}, [](const std::string& out) {
        // Both workers are in their link start.
        return out.find("Waiting for connection") != out.rfind("Waiting for connection");
      });

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // Each worker reports Cancel in --to order, and the run still ends with status 1.
  EXPECT_THAT(run.out, HasSubstr("COM5: Cancel\nIP:" + silent + ": Cancel\n"));
}

// A send only reads the configuration: sends started together, and a send while another program
// holds the configuration for a moment, all get it.
TEST_F(QmctlSend, SendsOfOneConfigurationAtOnceAllSucceed) {
  qmsim::Simulator& com5 = QmOnComPort("COM5", UsedQm());
  qmsim::Simulator& com6 = QmOnComPort("COM6", UsedQm());
  // Five rounds of two sends started together make an overlap of their reads likely; both must
  // succeed in every round.
  for (int round = 0; round < 5; ++round) {
    const Running first = Start({"send", "SHOP", "--to", "COM5", "--texts-only"});
    const Running second = Start({"send", "SHOP", "--to", "COM6", "--texts-only"});
    const Finished one = Wait(first);
    const Finished two = Wait(second);
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    ASSERT_EQ(two.status, 0) << two.out << two.err;
  }
  EXPECT_EQ(com5.memory().texts(), QmTexts());
  EXPECT_EQ(com6.memory().texts(), QmTexts());

  std::optional<qm::Configuration> held;
  // This process holds the configuration as another program would.
  held.emplace(Home(), "SHOP");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms the thread destroys the Configuration, ending the hold while the send below is
    // waiting.
    held.reset();
  });
  const Finished waited = Qmctl({"send", "SHOP", "--to", "COM5", "--texts-only"});
  // The thread touches held by reference and must be joined before it is destroyed.
  release.join();
  EXPECT_EQ(waited.status, 0) << waited.out << waited.err;
}

TEST_F(QmctlSend, AConfigurationThatStaysHeldIsReportedInUse) {
  QmOnComPort("COM5");
  const qm::Configuration held(Home(), "SHOP");
  // Limits qmctl's wait for a held configuration to 200 ms; held stays alive for the whole test.
  AddEnvironment("QMCTL_BUSY_WAIT_MS=200");
  const Finished run = Qmctl({"send", "SHOP", "--to", "COM5"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("SHOP: The table is in use by another program."));
  // A held configuration must be reported as in use, not as invalid.
  EXPECT_THAT(run.err, testing::Not(HasSubstr("invalid")));
  EXPECT_EQ(run.out, "");
}

TEST_F(QmctlSend, WritesOnlyThePartAsked) {
  const struct {
    const char* option;
    bool phonebook, texts;
  } cases[] = {{"--phonebook-only", true, false}, {"--texts-only", false, true}};
  for (const auto& c : cases) {
    qmsim::Simulator& qm = QmOnComPort("COM5", UsedQm());
    // --language de goes with every case, to show when the language is written.
    const Finished run = Qmctl({"send", "SHOP", "--to", "COM5", c.option, "--language", "de"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const qmsim::QmMemory memory = qm.memory();
    EXPECT_EQ(QmPhonebook(qm) == kOnTheQm, c.phonebook) << c.option;
    EXPECT_EQ(memory.searchHelp() == 1, c.phonebook) << c.option;
    // The language travels with the options.
    EXPECT_EQ(memory.language() == 0, c.phonebook) << c.option;
    EXPECT_EQ(memory.texts() == QmTexts(), c.texts) << c.option;
    // Stopping the QM frees COM5 for the next case.
    qm.stop();
  }
}

TEST_F(QmctlSend, RefusesWhatItCannotDo) {
  // Status 2 for errors in the arguments, status 1 for a configuration that cannot be read;
  // "shops" is reported as SHOPS, so the name is upper-cased first.
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "missing command"},
      {{"copy", "SHOP"}, 2, "unknown command 'copy'"},
      {{"send", "SHOP"}, 2, "missing --to INTERFACE"},
      {{"send", "SHOP", "--to", "LPT1"}, 2, "unknown interface 'LPT1'"},
      {{"send", "SHOP", "--to", "COM257"}, 2, "unknown interface 'COM257'"},
      {{"send", "SHOP", "--to", "IP:192.0.2"}, 2, "unknown interface 'IP:192.0.2'"},
      {{"send", "SHOP", "--to", "COM5", "--to", "com5"}, 2, "COM5 is given twice"},
      {{"send", "SHOP", "--to"}, 2, "--to needs a value"},
      {{"send", "SHOP-1", "--to", "COM5"}, 2, "invalid configuration name 'SHOP-1'"},
      {{"send", std::string(31, 'A'), "--to", "COM5"}, 2, "invalid configuration name"},
      {{"send", "SHOP", "--to", "COM5", "--texts-only", "--phonebook-only"}, 2, "exclude"},
      {{"send", "SHOP", "--to", "COM5", "--language", "es"}, 2, "unknown language 'es'"},
      {{"send", "SHOP", "--from", "COM5"}, 2, "unknown option '--from'"},
      {{"receive", "SHOP", "--from", "COM5", "--from", "COM6"}, 2, "give --from once"},
      {{"send", "SHOPS", "--to", "COM5"}, 1, "SHOPS: Configuration file is invalid."},
      {{"send", "shops", "--to", "COM5", "--language", "fr"},
       1,
       "SHOPS: Le fichier de configuration n'est pas valide."},
  };
  // Every refusal must leave standard output empty; COM5 against com5 is a duplicate, so
  // duplicates are found without case.
  for (const auto& c : cases) {
    const Finished run = Qmctl(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "");
  }
  // --help prints the usage to standard output and succeeds.
  const Finished help = Qmctl({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: qmctl send NAME --to INTERFACE"));
}

}  // namespace
}  // namespace qmctl_test
