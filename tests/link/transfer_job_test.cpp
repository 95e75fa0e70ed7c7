/*
 * Runs RunTransferJob against the simulated QM of qm-sim. JobRig wires a QmMemory into a QmLine,
 * and the line into a QmLineChannel reached through SimTransport. RecordingHost and SimTransport
 * append to one events vector, so tests can check the order of status lines, release, result or
 * close, and the finished count. Each test sets up the image or the QM memory, and sometimes line
 * faults or a cancel hook. It then runs one mode and checks the command payloads the QM took, the
 * memory, the image read back, or the events. The fixture selects German, so expected status lines
 * and messages are German unless a test switches language.
 */
#include "link/transfer_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/i18n/cp1252.h"
#include "core/i18n/languages.h"
#include "tests/link/qm_line_channel.h"
#include "tools/qm-sim/qm_line.h"
#include "tools/qm-sim/qm_memory.h"

namespace qm {

// Gives the parameterised tests and traces readable names, "Serial" or "Udp", instead of raw enum
// bytes.
void PrintTo(Transport transport, std::ostream* out) {
  *out << (transport == Transport::Serial ? "Serial" : "Udp");
}

namespace {

using namespace std::string_literals;

// Where the simulated QM keeps its phonebook and texts unless a test moves them.
constexpr unsigned kBase = qmsim::kDefaultPhonebookBase;
// Text line k of the image lies 20 bytes after line k-1 from this address.
constexpr unsigned kTextBase = qmsim::kDefaultTextBase;

std::string Cp(const std::string& utf8) {
  return Utf8ToCp1252(utf8).value();
}
// Only lengthens, with blanks, and never cuts. Example: Padded("01", 20) is "01" followed by 18
// blanks.
std::string Padded(std::string text, std::size_t size) {
  text.resize(std::max(text.size(), size), ' ');
  return text;
}
// Zero-padded decimal: Digits(19, 5) is "00019". The 8-byte buffer holds up to 7 digits and the
// terminator.
std::string Digits(unsigned value, int width) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%0*u", width, value);
  return digits;
}
// A read command: "L", a 5-digit address, a 2-digit count. Read(0, 19) is "L0000019".
std::string Read(unsigned address, unsigned count) {
  return "L" + Digits(address, 5) + Digits(count, 2);
}
// A write command: "S", a 5-digit address, then the raw data bytes. Data holding NUL must be a
// std::string ("\x00"s), since a char* literal would end at the NUL.
std::string Write(unsigned address, const std::string& data) {
  return "S" + Digits(address, 5) + data;
}
std::string Byte(unsigned value) {
  return std::string(1, static_cast<char>(value));
}

// Every host call goes into the shared events list. Status lines are also kept apart for direct
// comparison. onStatus runs inside the job at each status line, so a test can cancel there or
// sample the progress counters.
class RecordingHost final : public TransferHost {
 public:
  explicit RecordingHost(std::vector<std::string>& events) : m_events(events) {}

  void ShowStatus(const std::string& line) override {
    statusLines.push_back(line);
    m_events.push_back("status " + line);
    if (onStatus) onStatus(line);
  }
  void ShowResult(bool succeeded, const std::string& versionText) override {
    m_events.push_back((succeeded ? "result ok "s : "result failed "s) + versionText);
  }
  void CloseStatusWindow() override { m_events.push_back("close"); }

  std::vector<std::string> statusLines;
  std::function<void(const std::string&)> onStatus;

 private:
  std::vector<std::string>& m_events;
};

// A transport whose open result and kind are set by the test. Release records the fake clock for
// the error pause test. Finished logs WorkersFinished as it stands at that moment.
class SimTransport final : public JobTransport {
 public:
  SimTransport(qmsim::QmLine& line, TransferShared& shared, std::vector<std::string>& events)
      : qm(line), m_shared(shared), m_events(events) {}

  Transport kind() const override { return transport; }
  bool Open() override { return opens; }
  LinkChannel& channel() override { return qm; }
  // Keeps the tick of the release so the pause between the error message and the release can be
  // measured.
  void Release() override {
    releaseTick = qm.Tick();
    m_events.push_back("release");
  }
  void Finished() override {
    m_events.push_back("finished " + std::to_string(m_shared.WorkersFinished));
  }

  Transport transport = Transport::Serial;
  bool opens = true;
  QmLineChannel qm;
  std::uint32_t releaseTick = 0;

 private:
  TransferShared& m_shared;
  std::vector<std::string>& m_events;
};

// One QM on one channel, and what a worker around the job would hold.
class JobRig {
 public:
  // With hasEntry false the job ends with "close" instead of a result line, as the error and
  // empty-read tests expect. Read modes write into the rig's image.
  JobOutcome Run(TransferMode mode, bool hasEntry = true) {
    JobSettings settings;
    settings.mode = mode;
    settings.interfaceName = interfaceName;
    settings.hasEntry = hasEntry;
    return RunTransferJob(settings, image, transport, host, shared);
  }

  // The command payloads the QM took, in order.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const qmsim::Bytes& command : line.commands())
      commands.emplace_back(command.begin(), command.end());
    return commands;
  }
  // A prefix match, so Write(22, "") finds a write to address 22 whatever its data.
  bool Sent(const std::string& prefix) const {
    const std::vector<std::string> commands = Commands();
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& command) { return command.starts_with(prefix); });
  }
  // The QM's phonebook: count entries "NAME k", "k".
  void FillQm(std::size_t count) {
    // The QM's slots get the plain number k, while FillImage uses "0k", so a read shows which side
    // an entry came from.
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t k = 1; k <= count; ++k)
      entries.emplace_back("NAME " + std::to_string(k), std::to_string(k));
    memory.setPhonebook(entries);
  }
  // The image's phonebook: count entries "NAME k", "0k".
  void FillImage(int count) {
    // Entries are indexed from 1. The count is narrowed to uint8_t, which still holds 255.
    for (int k = 1; k <= count; ++k)
      image.Entries[k] = {"NAME " + std::to_string(k), "0" + std::to_string(k)};
    image.EntryCount = static_cast<std::uint8_t>(count);
  }
  // Returns all events when fewer than count exist.
  std::vector<std::string> EventsTail(std::size_t count) const {
    return {events.end() - static_cast<std::ptrdiff_t>(std::min(count, events.size())),
            events.end()};
  }

  // Members are built in declaration order. memory comes before the line that points to it, and
  // events and shared come before the host and transport that hold references to them; reordering
  // would hand them unbuilt objects.
  qmsim::QmMemory memory;
  qmsim::QmLine line{&memory};
  std::vector<std::string> events;  // status lines, release, result and count, in order
  TransferShared shared;
  RecordingHost host{events};
  SimTransport transport{line, shared, events};
  TransferImage image;
  // Starts every status line ("COM3:  ...") and every expected message.
  std::string interfaceName = "COM3";
};

class TransferJobTest : public testing::Test {
 protected:
  void SetUp() override { SetCurrentLanguage(Language::German); }
};

// Runs the round-trip test once per transport, named Serial and Udp through PrintTo.
class OverBothTransports : public TransferJobTest, public testing::WithParamInterface<Transport> {};
INSTANTIATE_TEST_SUITE_P(TransferJob, OverBothTransports,
                         testing::Values(Transport::Serial, Transport::Udp),
                         [](const auto& testInfo) {
                           return testing::PrintToString(testInfo.param);
                         });

// Names, numbers and lines go out as they are in the image, shorter than their fields; the QM
// gets them padded with blanks, and a read brings them back padded.
TEST_P(OverBothTransports, WriteAllThenReadAllGivesBackEntriesLinesAndOptions) {
  // The language written to the QM follows the current language, so the value memory.language() is
  // checked against below depends on French being set here.
  SetCurrentLanguage(Language::French);
  JobRig rig;
  rig.transport.transport = GetParam();
  TransferImage written;
  // Names carry a non-ASCII letter converted to CP1252, and numbers end in "*#", so both go
  // through unchanged.
  for (int k = 1; k <= 200; ++k)
    written.Entries[k] = {Cp("MÜLLER " + std::to_string(k)), "0" + std::to_string(4711 + k) + "*#"};
  written.EntryCount = 200;
  for (int k = 1; k <= kImageLines; ++k) written.Lines[k] = Cp("Grüße Nr. " + std::to_string(k));
  written.SearchHelp = true;
  written.DialConfirm = false;
  written.Scroll = true;
  written.WriteLanguage = true;
  rig.image = written;

  // After a full write the head is 1 and the reorganisation flag 0xFF, and the 200 entries sit in
  // slots 1 to 200 in order.
  const JobOutcome write = rig.Run(TransferMode::WriteAll);
  ASSERT_TRUE(write.succeeded());
  EXPECT_EQ(write.versionText, "1.34");
  EXPECT_EQ(rig.memory.phonebookProblem(), "");
  EXPECT_EQ(rig.memory.head(), 1);
  EXPECT_EQ(rig.memory.reorganisationFlag(), 0xFF);
  EXPECT_EQ(rig.memory.language(), 2);
  const std::vector<qmsim::PhonebookEntry> list = rig.memory.phonebook();
  ASSERT_EQ(list.size(), 200u);
  for (std::size_t k = 0; k < list.size(); ++k)
    EXPECT_EQ(static_cast<std::size_t>(list[k].slot), k + 1);
  EXPECT_EQ(rig.EventsTail(3),
            (std::vector<std::string>{"release", "result ok 1.34", "finished 1"}));

  // The image is cleared, so everything checked below came from the QM. Names come back padded to
  // 18, numbers and lines to 20.
  rig.image = TransferImage{};
  ASSERT_TRUE(rig.Run(TransferMode::ReadAll).succeeded());
  ASSERT_EQ(rig.image.EntryCount, 200);
  for (int k = 1; k <= 200; ++k) {
    EXPECT_EQ(rig.image.Entries[k].name, Padded(written.Entries[k].name, 18)) << k;
    EXPECT_EQ(rig.image.Entries[k].number, Padded(written.Entries[k].number, 20)) << k;
  }
  for (int k = 1; k <= kImageLines; ++k)
    EXPECT_EQ(rig.image.Lines[k], Padded(written.Lines[k], 20)) << k;
  EXPECT_TRUE(rig.image.SearchHelp);
  EXPECT_FALSE(rig.image.DialConfirm);
  EXPECT_TRUE(rig.image.Scroll);
  // WorkersFinished has counted both jobs run on the same shared state.
  EXPECT_EQ(rig.shared.WorkersFinished, 2);
}

// A phonebook write sends, in order: a read of the 19-byte identification; 0 to addresses 22, 19
// and 21 (the image's options are off); the erase "****"; two writes per entry; the head only if
// there is at least one entry; and finally 0xFF to the reorganisation flag. The QM's 3 old entries
// are gone afterwards.
TEST_F(TransferJobTest, WritePhonebookErasesWritesTheSlotsAndSetsTheHeadOnlyForEntries) {
  const std::vector<std::string> options = {Read(0, 19), Write(22, "\x00"s), Write(19, "\x00"s),
                                            Write(21, "\x00"s), "****"};
  const struct {
    int entries;
    std::vector<std::string> slotWrites;
  } cases[] = {
      {0, {}},
      {1,
       {Write(kBase + 40, Padded("NAME 1", 18) + "\x00\x00"s), Write(kBase + 60, Padded("01", 20)),
        Write(9, "\x01")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    JobRig rig;
    rig.FillQm(3);
    rig.FillImage(c.entries);

    ASSERT_TRUE(rig.Run(TransferMode::WritePhonebook).succeeded());
    std::vector<std::string> expected = options;
    expected.insert(expected.end(), c.slotWrites.begin(), c.slotWrites.end());
    expected.push_back(Write(7, "\xFF"));
    EXPECT_EQ(rig.Commands(), expected);
    EXPECT_EQ(rig.memory.head(), c.entries);
    EXPECT_EQ(rig.memory.reorganisationFlag(), 0xFF);
    EXPECT_EQ(rig.memory.phonebook().size(), static_cast<std::size_t>(c.entries));
  }
}

// 255 entries, as a read of a full QM brings them: the slot index runs up to the last one and
// the list ends there.
TEST_F(TransferJobTest, WritePhonebookOf255EntriesFillsEverySlot) {
  // 255 entries give 5 opening commands, 2 writes per entry, then the head and the flag: 5 + 510 +
  // 2 = 517 commands.
  JobRig rig;
  rig.FillImage(255);

  ASSERT_TRUE(rig.Run(TransferMode::WritePhonebook).succeeded());
  EXPECT_EQ(rig.memory.phonebook().size(), 255u);
  EXPECT_EQ(rig.memory.phonebookProblem(), "");
  EXPECT_EQ(rig.Commands().size(), 5 + 2 * 255 + 2);
}

// An empty QM with no entry in the program: only the identification (19 bytes at 0) and the four
// option bytes at 19 are read. The image's 3 entries drop to 0.
TEST_F(TransferJobTest, ReadPhonebookOfAnEmptyQmReadsOnlyTheOptions) {
  JobRig rig;
  rig.memory.setByte(qmsim::kSearchHelpAddress, 1);
  rig.memory.setByte(qmsim::kDialConfirmAddress, 2);  // only 1 means on
  rig.memory.setByte(qmsim::kScrollAddress, 1);
  rig.FillImage(3);

  ASSERT_TRUE(rig.Run(TransferMode::ReadPhonebook, false).succeeded());
  EXPECT_EQ(rig.image.EntryCount, 0);
  EXPECT_EQ(rig.Commands(), (std::vector<std::string>{Read(0, 19), Read(19, 4)}));
  EXPECT_TRUE(rig.image.SearchHelp);
  EXPECT_FALSE(rig.image.DialConfirm);
  EXPECT_TRUE(rig.image.Scroll);
  EXPECT_EQ(rig.EventsTail(3), (std::vector<std::string>{"release", "close", "finished 1"}));
}

// The next index of the last slot leads back into the list; each slot is read once.
TEST_F(TransferJobTest, ReadPhonebookStopsAtASlotAlreadyRead) {
  const struct {
    std::size_t entries;
    std::uint8_t backTo;
  } cases[] = {{1, 1}, {3, 1}, {3, 2}, {255, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, back to " + std::to_string(c.backTo));
    JobRig rig;
    rig.FillQm(c.entries);
    rig.memory.setByte(kBase + 40 * c.entries + qmsim::kNextOffset, c.backTo);

    ASSERT_TRUE(rig.Run(TransferMode::ReadPhonebook).succeeded());
    ASSERT_EQ(rig.image.EntryCount, c.entries);
    EXPECT_EQ(rig.image.Entries[c.entries].name, Padded("NAME " + std::to_string(c.entries), 18));
    EXPECT_EQ(rig.Commands().size(), 2 + 2 * c.entries);
  }
}

// The scroll byte is written only from version 1.34, as 1 because the image has scroll on. The
// language is written when the image asks for it, except Dutch below 1.33. The language byte is
// the enum value of the current language.
TEST_F(TransferJobTest, VersionAndLanguageDecideTheScrollAndLanguageWrites) {
  const struct {
    const char* version;
    Language language;
    bool writeLanguage;
    bool scrollWritten;
    bool languageWritten;
  } cases[] = {
      {"1.20", Language::German, true, false, true},
      {"1.32", Language::Dutch, true, false, false},
      {"1.32", Language::German, true, false, true},
      {"1.32", Language::French, true, false, true},
      {"1.33", Language::Dutch, true, false, true},
      {"1.34", Language::Dutch, true, true, true},
      {"1.34", Language::English, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " language "s + std::to_string(static_cast<int>(c.language)));
    SetCurrentLanguage(c.language);
    JobRig rig;
    rig.memory.setVersion(c.version);
    rig.image.WriteLanguage = c.writeLanguage;
    rig.image.Scroll = true;

    ASSERT_TRUE(rig.Run(TransferMode::WritePhonebook).succeeded());
    EXPECT_EQ(rig.Sent(Write(22, "")), c.scrollWritten);
    EXPECT_EQ(rig.Sent(Write(20, "")), c.languageWritten);
    if (c.scrollWritten) {
      EXPECT_TRUE(rig.Sent(Write(22, "\x01")));
    }
    if (c.languageWritten) {
      EXPECT_TRUE(rig.Sent(Write(20, Byte(static_cast<unsigned>(c.language)))));
    }
  }
}

// A text write reads only the identification, then writes the 20 lines at kTextBase + 20 * (k -
// 1), padded to 20. WriteLanguage and version 1.20 add no language write in this mode.
TEST_F(TransferJobTest, WriteTextsReadsTheIdentificationAndWritesOnlyTheLines) {
  JobRig rig;
  rig.memory.setVersion("1.20");
  rig.image.WriteLanguage = true;
  for (int k = 1; k <= kImageLines; ++k) rig.image.Lines[k] = "LINE " + std::to_string(k);

  ASSERT_TRUE(rig.Run(TransferMode::WriteTexts).succeeded());
  std::vector<std::string> expected = {Read(0, 19)};
  for (unsigned k = 1; k <= kImageLines; ++k)
    expected.push_back(Write(kTextBase + 20 * (k - 1), Padded(rig.image.Lines[k], 20)));
  EXPECT_EQ(rig.Commands(), expected);
}

// The replies that are only waited for: the scroll write, the erase, the two slot halves, the head
// and the reorganisation flag. A "0" there does not end the job.
TEST_F(TransferJobTest, RepliesThatAreNotExaminedDoNotEndTheJob) {
  // Replies count from 1 in command order. For one entry: 1 identification, 2 scroll, 3 search
  // help, 4 dial confirm, 5 erase, 6 and 7 the slot's name and number, 8 head, 9 flag. Replies 3
  // and 4 are examined and fail the job in the next test.
  for (const unsigned reply : {2u, 5u, 6u, 7u, 8u, 9u}) {
    SCOPED_TRACE("reply " + std::to_string(reply));
    JobRig rig;
    rig.FillImage(1);
    rig.line.setFaults({.badReply = qmsim::BadReply::NoSuccessMark, .badReplyAt = reply});
    EXPECT_TRUE(rig.Run(TransferMode::WritePhonebook).succeeded());
  }
}

// Each failure must end in one status line of interface, message and version (if read), then
// release, then a failed result (or close without an entry), then finished. A failed read leaves
// the image at 0 entries, or at the QM's 2 if the phonebook was read before the fault. A failed
// write keeps the image's 5.
TEST_F(TransferJobTest, AnErrorEndsTheJobWithItsMessage) {
  const std::string noReply = "FEHLER: QM anwortet nicht.";
  const std::string transferError = "FEHLER: Fehlerhafte Datenübertragung.";
  const struct {
    const char* what;
    Transport transport;
    TransferMode mode;
    bool hasEntry;
    bool opens;
    qmsim::Faults faults;
    LinkError error;
    std::string message;
    bool versionRead;
    int entryCount;  // the image held 5, the QM holds 2
  } cases[] = {
      {"a port that does not open",
       Transport::Serial,
       TransferMode::ReadAll,
       false,
       false,
       {},
       LinkError::PortNotOpened,
       "FEHLER: Schnittstelle kann nicht geöffnet werden.",
       false,
       0},
      {"no link answer on serial",
       Transport::Serial,
       TransferMode::ReadPhonebook,
       false,
       true,
       {.ignoreLinkRequest = true},
       LinkError::NoAnswer,
       noReply,
       false,
       0},
      {"no link answer on UDP",
       Transport::Udp,
       TransferMode::ReadAll,
       true,
       true,
       {.ignoreLinkRequest = true},
       LinkError::NoAnswer,
       noReply,
       false,
       0},
      {"no link answer to a write",
       Transport::Serial,
       TransferMode::WriteAll,
       true,
       true,
       {.ignoreLinkRequest = true},
       LinkError::NoAnswer,
       noReply,
       false,
       5},
      {"a QM silent in the third command, serial",
       Transport::Serial,
       TransferMode::ReadPhonebook,
       true,
       true,
       {.echoLimit = 25},
       LinkError::Timeout,
       transferError,
       true,
       0},
      {"a QM silent in the third command, UDP",
       Transport::Udp,
       TransferMode::ReadPhonebook,
       true,
       true,
       {.echoLimit = 25},
       LinkError::TransferFault,
       transferError,
       true,
       0},
      {"an identification without the 1",
       Transport::Serial,
       TransferMode::ReadAll,
       true,
       true,
       {.badReply = qmsim::BadReply::NoSuccessMark, .badReplyAt = 1},
       LinkError::BadReply,
       transferError,
       false,
       0},
      {"options one byte long",
       Transport::Serial,
       TransferMode::ReadPhonebook,
       true,
       true,
       {.badReply = qmsim::BadReply::Long, .badReplyAt = 2},
       LinkError::BadReply,
       transferError,
       true,
       0},
      {"a slot name one byte short",
       Transport::Udp,
       TransferMode::ReadAll,
       true,
       true,
       {.badReply = qmsim::BadReply::Short, .badReplyAt = 3},
       LinkError::BadReply,
       transferError,
       true,
       0},
      {"a slot number without the 1",
       Transport::Serial,
       TransferMode::ReadPhonebook,
       true,
       true,
       {.badReply = qmsim::BadReply::NoSuccessMark, .badReplyAt = 6},
       LinkError::BadReply,
       transferError,
       true,
       0},
      {"a text line short after the phonebook",
       Transport::Serial,
       TransferMode::ReadAll,
       true,
       true,
       {.badReply = qmsim::BadReply::Short, .badReplyAt = 8},
       LinkError::BadReply,
       transferError,
       true,
       2},
      {"search help write answered 0",
       Transport::Serial,
       TransferMode::WritePhonebook,
       true,
       true,
       {.badReply = qmsim::BadReply::NoSuccessMark, .badReplyAt = 3},
       LinkError::BadReply,
       transferError,
       true,
       5},
      {"dial confirm write answered 0",
       Transport::Udp,
       TransferMode::WriteAll,
       true,
       true,
       {.badReply = qmsim::BadReply::NoSuccessMark, .badReplyAt = 4},
       LinkError::BadReply,
       transferError,
       true,
       5},
      {"a text line write answered 0",
       Transport::Serial,
       TransferMode::WriteTexts,
       false,
       true,
       {.badReply = qmsim::BadReply::NoSuccessMark, .badReplyAt = 20},
       LinkError::BadReply,
       transferError,
       true,
       5},
  };
  // The same echo limit ends as Timeout on serial but as TransferFault over UDP, so the expected
  // error follows the transport as well as the fault.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobRig rig;
    rig.FillQm(2);
    rig.FillImage(5);
    rig.transport.transport = c.transport;
    rig.transport.opens = c.opens;
    rig.line.setFaults(c.faults);

    const JobOutcome outcome = rig.Run(c.mode, c.hasEntry);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.versionText, c.versionRead ? "1.34" : "");
    const std::string shown = "COM3:  " + c.message + " " + (c.versionRead ? "[1.34]" : "");
    EXPECT_EQ(rig.host.statusLines.back(), shown);
    const std::string result = c.hasEntry ? "result failed " + outcome.versionText : "close";
    EXPECT_EQ(rig.EventsTail(4),
              (std::vector<std::string>{"status " + shown, "release", result, "finished 1"}));
    EXPECT_EQ(rig.image.EntryCount, c.entryCount);
  }
}

// Over UDP a command byte whose echo stays away goes out again. Lost on its way to the QM, the
// byte then arrives once; only its echo lost, the QM takes it twice and the write puts its data
// one place on or at another address. Every single loss, at each command byte of a job, must end
// either in a failed job or in the QM holding exactly what the job leaves without a loss.
TEST_F(TransferJobTest, AUdpWriteWithALostByteOrEchoEndsWithTheQmAsWrittenOrFails) {
  // The QM holds 4 entries and the image 3, so the erase must also remove a stale slot. Search
  // help on adds a nonzero option write.
  const auto prepare = [](JobRig& rig) {
    rig.transport.transport = Transport::Udp;
    rig.FillQm(4);
    rig.FillImage(3);
    for (int k = 1; k <= kImageLines; ++k) rig.image.Lines[k] = "Zeile " + std::to_string(k);
    rig.image.SearchHelp = true;
  };
  JobRig clean;
  prepare(clean);
  std::size_t commandBytes = 0;
  // Never loses anything, but records the last command byte index, giving the number of single
  // losses the loop below must try.
  clean.transport.qm.loseEcho = [&](std::size_t byte) {
    commandBytes = byte;
    return false;
  };
  ASSERT_TRUE(clean.Run(TransferMode::WriteAll).succeeded());
  // A snapshot of the whole memory after a run without loss; every run that succeeds despite a
  // loss must match it byte for byte.
  const qmsim::Bytes written = clean.memory.read(0, qmsim::kMemorySize);
  const std::string checking = "COM3:  Prüfe geschriebene Daten ... [1.34]";
  // The checking status line appears only when something went wrong on the line, so a run without
  // loss must not show it.
  EXPECT_EQ(std::count(clean.host.statusLines.begin(), clean.host.statusLines.end(), checking), 0);

  for (const bool echoLost : {false, true}) {
    std::size_t succeeded = 0;
    std::size_t checked = 0;
    for (std::size_t lost = 1; lost <= commandBytes; ++lost) {
      SCOPED_TRACE((echoLost ? "echo of command byte " : "command byte ") + std::to_string(lost));
      JobRig rig;
      prepare(rig);
      const auto loss = [lost](std::size_t byte) { return byte == lost; };
      (echoLost ? rig.transport.qm.loseEcho : rig.transport.qm.loseToQm) = loss;
      const JobOutcome outcome = rig.Run(TransferMode::WriteAll);
      if (!outcome.succeeded()) continue;
      ++succeeded;
      EXPECT_TRUE(rig.memory.read(0, qmsim::kMemorySize) == written);
      const auto& lines = rig.host.statusLines;
      // Counts runs that passed through the check of written data after their loss.
      if (std::count(lines.begin(), lines.end(), checking) > 0) ++checked;
    }
    if (echoLost) {
      // A lost echo of ETX cannot be made good (the QM does not answer an ETX outside a frame),
      // nor can a doubled byte that wrote into memory the job does not own; the rest can.
      EXPECT_GT(succeeded, commandBytes * 7 / 10);
    } else {
      // A byte lost on its way to the QM costs only time, unless the byte a doubled one would
      // have written next to the data happens to be there already: the PC cannot tell, and
      // fails.
      EXPECT_GE(succeeded, commandBytes * 99 / 100);
    }
    // More than half of the successful runs must have gone through the check.
    EXPECT_GT(checked, succeeded / 2);
  }
}

// The cancel is set while the status line for entry 3 is shown. So the last command the QM took is
// entry 2's number at kBase + 2 * 40 + 20, and the head is never written and stays 0.
TEST_F(TransferJobTest, CancelDuringThePhonebookWriteStopsBeforeTheNextCommand) {
  JobRig rig;
  rig.memory.setVersion("1.28");
  rig.FillImage(10);
  rig.host.onStatus = [&rig](const std::string& status) {
    if (status.starts_with("COM3:  Schreibe Telefonbuch-Eintrag # 3 "))
      rig.shared.TransferCancelled = true;
  };

  const JobOutcome outcome = rig.Run(TransferMode::WritePhonebook);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.versionText, "1.28");
  EXPECT_EQ(rig.Commands().back(), Write(kBase + 2 * 40 + 20, Padded("02", 20)));
  EXPECT_EQ(rig.memory.head(), 0);
  EXPECT_EQ(rig.EventsTail(4),
            (std::vector<std::string>{"status COM3:  Schreibe Telefonbuch-Eintrag # 3 ... [1.28]",
                                      "release", "result failed 1.28", "finished 1"}));
}

// The progress bar's figures: every command the QM took counts once, a skipped one counts as
// done, a read plans two commands per entry as it finds them, and a job that ends early counts
// its remainder, so that planned and done meet at the end.
TEST_F(TransferJobTest, ProgressCountsPlannedAndDoneCommandsUntilTheyMeet) {
  const struct {
    const char* what;
    TransferMode mode;
    const char* version;
    int imageEntries;
    int qmEntries;
    std::string cancelAt;  // status line that cancels, empty for none
    int planned;
    int taken;  // commands the QM took
  } cases[] = {
      {"write all", TransferMode::WriteAll, "1.34", 10, 0, "", 48, 48},
      {"write all without scroll", TransferMode::WriteAll, "1.28", 10, 0, "", 48, 47},
      {"write of an empty phonebook", TransferMode::WritePhonebook, "1.34", 0, 0, "", 7, 7},
      {"read all", TransferMode::ReadAll, "1.34", 0, 3, "", 28, 28},
      {"read texts", TransferMode::ReadTexts, "1.34", 0, 3, "", 21, 21},
      {"cancelled write", TransferMode::WriteAll, "1.34", 10, 0,
       "COM3:  Schreibe Telefonbuch-Eintrag # 3 ", 48, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobRig rig;
    rig.memory.setVersion(c.version);
    rig.FillQm(static_cast<std::size_t>(c.qmEntries));
    rig.FillImage(c.imageEntries);
    rig.image.WriteLanguage = true;
    int lastDone = 0;
    // Checks at every status line that done never passes planned and never goes back.
    rig.host.onStatus = [&](const std::string& status) {
      const int done = rig.shared.CommandsDone;
      EXPECT_LE(done, rig.shared.CommandsPlanned) << status;
      EXPECT_GE(done, lastDone) << status;
      lastDone = done;
      if (!c.cancelAt.empty() && status.starts_with(c.cancelAt))
        rig.shared.TransferCancelled = true;
    };

    rig.Run(c.mode);
    EXPECT_EQ(rig.Commands().size(), static_cast<std::size_t>(c.taken));
    EXPECT_EQ(rig.shared.CommandsPlanned, c.planned);
    EXPECT_EQ(rig.shared.CommandsDone, c.planned);
  }
}

// The first two lines come before the identification has been read and so carry no version. There
// is no status line for the option writes or the head. The write rows have two blanks before
// "Zeile".
TEST_F(TransferJobTest, StatusLinesOfAWriteAllCarryTheVersionFromTheIdentificationOn) {
  JobRig rig;
  rig.memory.setVersion("1.28");
  rig.FillImage(2);

  ASSERT_TRUE(rig.Run(TransferMode::WriteAll).succeeded());
  std::vector<std::string> expected = {
      "COM3:  Warte auf Verbindung zum QM ... ",
      "COM3:  Lese Parameter ... ",
      "COM3:  Lösche alte Telefonbucheinträge ... [1.28]",
      "COM3:  Schreibe Telefonbuch-Eintrag # 1 ... [1.28]",
      "COM3:  Schreibe Telefonbuch-Eintrag # 2 ... [1.28]",
      "COM3:  Lösche Reorganisationsflag ... [1.28]",
  };
  for (int text = 1; text <= 5; ++text)
    for (int row = 1; row <= 4; ++row)
      expected.push_back("COM3:  Schreibe Text " + std::to_string(text) + "  Zeile " +
                         std::to_string(row) + " ... [1.28]");
  EXPECT_EQ(rig.host.statusLines, expected);
}

// The row words are used as they are: the writing ones and the French reading one begin with a
// blank. A version character that is not a digit counts as 0.
TEST_F(TransferJobTest, StatusLinesInEveryLanguage) {
  const struct {
    Language language;
    const char* version;
    TransferMode mode;
    const char* interfaceName;
    std::string line;
  } cases[] = {
      {Language::German, "1.28", TransferMode::ReadPhonebook, "COM3",
       "COM3:  Lese Telefonbuch-Eintrag # 7 ... [1.28]"},
      {Language::German, "1.28", TransferMode::ReadTexts, "COM3",
       "COM3:  Lese Text 2 Zeile 3 ... [1.28]"},
      {Language::English, "1.28", TransferMode::ReadTexts, "COM12",
       "COM12:  Reading text 1 row 1 ... [1.28]"},
      {Language::French, "1.28", TransferMode::ReadTexts, "COM3",
       "COM3:  Lecture du texte 2  ligne 3 ... [1.28]"},
      {Language::French, "1.28", TransferMode::ReadPhonebook, "COM3",
       "COM3:  Lecture des paramètres ... "},
      {Language::English, "1.28", TransferMode::WriteTexts, "IP_QM1",
       "IP_QM1:  Writing text 5  row 4 ... [1.28]"},
      {Language::Dutch, "1.28", TransferMode::WritePhonebook, "IP_QM1",
       "IP_QM1:  Schrijf telefoonboek # 7 ... [1.28]"},
      {Language::Dutch, "1.28", TransferMode::WritePhonebook, "IP_QM1",
       "IP_QM1:  Verwijder reorganisatieflag ... [1.28]"},
      {Language::German, "0.95", TransferMode::ReadTexts, "COM3",
       "COM3:  Lese Text 1 Zeile 1 ... [0.95]"},
      {Language::German, "1.2b", TransferMode::ReadTexts, "COM3",
       "COM3:  Lese Text 1 Zeile 1 ... [1.20]"},
      {Language::German, "V.xx", TransferMode::ReadTexts, "COM3",
       "COM3:  Lese Text 1 Zeile 1 ... "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetCurrentLanguage(c.language);
    JobRig rig;
    rig.FillQm(7);
    rig.FillImage(7);
    rig.memory.setVersion(c.version);
    rig.interfaceName = c.interfaceName;

    ASSERT_TRUE(rig.Run(c.mode).succeeded());
    const std::vector<std::string>& lines = rig.host.statusLines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
  }
}

// From the error message to the release of the channel, on the fake clock.
TEST_F(TransferJobTest, TheSerialErrorPauseEndsAtCancelAndTheUdpOneDoesNot) {
  const struct {
    Transport transport;
    std::optional<std::uint32_t> cancelAfterMs;
    std::uint32_t least;
    std::uint32_t most;
  } cases[] = {
      {Transport::Serial, std::nullopt, 5000, 5025},
      {Transport::Serial, 0, 0, 0},
      {Transport::Serial, 1000, 1000, 1025},
      {Transport::Udp, std::nullopt, 3000, 3000},
      {Transport::Udp, 0, 3000, 3000},
      {Transport::Udp, 1000, 3000, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.transport) + " cancel after " +
                 (c.cancelAfterMs ? std::to_string(*c.cancelAfterMs) : "never"));
    JobRig rig;
    rig.line.setFaults({.ignoreLinkRequest = true});
    rig.transport.transport = c.transport;
    std::optional<std::uint32_t> shownAt;
    // Runs at the error status and after every sleep. With a 0 ms cancel, the flag is set before
    // the first sleep, so the serial release comes at the same tick.
    auto cancelInTime = [&] {
      if (shownAt && c.cancelAfterMs && rig.transport.qm.Tick() - *shownAt >= *c.cancelAfterMs)
        rig.shared.TransferCancelled = true;
    };
    rig.host.onStatus = [&](const std::string& status) {
      if (status.find("FEHLER") == std::string::npos) return;
      shownAt = rig.transport.qm.Tick();
      cancelInTime();
    };
    rig.transport.qm.onSleep = cancelInTime;

    const JobOutcome outcome = rig.Run(TransferMode::ReadPhonebook);
    EXPECT_EQ(outcome.error, LinkError::NoAnswer);
    // cancelled reports whether a cancel was set, even over UDP, where it does not shorten the
    // pause.
    EXPECT_EQ(outcome.cancelled, c.cancelAfterMs.has_value());
    ASSERT_TRUE(shownAt);
    EXPECT_GE(rig.transport.releaseTick - *shownAt, c.least);
    EXPECT_LE(rig.transport.releaseTick - *shownAt, c.most);
  }
}

}  // namespace
}  // namespace qm
