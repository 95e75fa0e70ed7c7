#include "link/transfer_job.h"

#include <algorithm>
#include <bitset>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/i18n/cp1252.h"
#include "core/i18n/languages.h"

namespace qm {
namespace {

// The job's states. A worker's state is one byte, and the numbers are the ones its traces have
// always used.
enum class JobState : std::uint8_t {
  Finished = 0,
  ShowError = 1,
  ErrorPause = 2,
  Open = 3,
  StartLink = 4,
  Identify = 5,
  ReadOptions = 6,
  TakeOptions = 7,
  ReadEntry = 8,
  ReadNumber = 9,
  TakeEntry = 10,
  PhonebookRead = 11,
  WriteScroll = 12,
  WriteLanguage = 13,
  WriteSearchHelp = 14,
  WriteDialConfirm = 15,
  Erase = 16,
  WriteEntry = 17,
  WriteNumber = 18,
  ClearReorgFlag = 19,
  PhonebookWritten = 20,
  StartTextRead = 21,
  ReadLine = 22,
  TakeLine = 23,
  TextsRead = 24,
  StartTextWrite = 25,
  WriteLine = 26,
  LineWritten = 27,
  TextsWritten = 28,
  Exchange = 29,
  VerifyWrite = 30,
  CheckWrite = 31,
  Rewritten = 32,
  Probe = 33,
  CheckProbe = 34,
};

// Firmware before 1.33 knows only the first three display languages; from 1.33 on it takes any.
constexpr int kAnyLanguageFromVersion = 133;
// Firmware before 1.34 has no scroll option.
constexpr int kScrollFromVersion = 134;
constexpr auto kLastLanguageOfOldFirmware = static_cast<std::uint8_t>(Language::French);

// The QM memory map.
constexpr std::uint8_t kIdentificationSize = 19;
constexpr std::uint16_t kReorgFlagAddress = 7;
constexpr std::uint16_t kHeadAddress = 9;
constexpr std::size_t kPhonebookBaseAt = 11;  // within the identification block, low byte first
constexpr std::size_t kTextBaseAt = 15;
constexpr std::uint16_t kSearchHelpAddress = 19;
constexpr std::uint16_t kLanguageAddress = 20;
constexpr std::uint16_t kDialConfirmAddress = 21;
constexpr std::uint16_t kScrollAddress = 22;
constexpr std::uint8_t kOptionsSize = 4;
constexpr std::uint32_t kSlotSize = 40;
constexpr std::size_t kNameSize = 18;
constexpr std::size_t kNextAt = 19;  // within the first half of a slot
constexpr std::uint32_t kNumberOffset = 20;
constexpr std::size_t kNumberSize = 20;
constexpr std::uint8_t kHalfSlotSize = 20;
constexpr std::uint8_t kLineSize = 20;
constexpr std::uint8_t kRowsPerText = 4;
constexpr std::uint8_t kReorgFlagCleared = 0xFF;

constexpr std::uint8_t kSuccessMark = '1';

// Rounds of reading back what a job wrote, each after rewriting what differed; a QM that still
// differs after the last one ends the job with TransferFault.
constexpr int kVerificationRounds = 3;

// Commands of the phonebook write besides the slots: scroll, language, search help, dial
// confirmation, erase and the reorganisation flag.
constexpr int kPhonebookWriteCommands = 6;

bool IsReadingPhonebook(TransferMode mode) {
  return mode == TransferMode::ReadPhonebook || mode == TransferMode::ReadAll;
}

// "S", five digits of address, the data: a write command as MakeWriteCommand makes it.
bool IsWriteCommand(const Bytes& command) {
  return command.size() > 6 && command[0] == 'S';
}

std::uint32_t WriteAddress(const Bytes& write) {
  std::uint32_t address = 0;
  for (std::size_t i = 1; i <= 5; ++i) address = 10 * address + (write[i] - '0');
  return address;
}

// The read of the memory a write command wrote.
Bytes ReadBackCommand(const Bytes& write) {
  return MakeReadCommand(static_cast<std::uint16_t>(WriteAddress(write)),
                         static_cast<std::uint8_t>(write.size() - 6));
}

// The command a QM takes from the frame with the byte at place twice, when that is a write other
// than the one sent: its data one place on, or its address changed.
std::optional<Bytes> WriteTakenTwice(const Bytes& line, std::size_t place) {
  Bytes taken(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(place) + 1);
  taken.insert(taken.end(), line.begin() + static_cast<std::ptrdiff_t>(place), line.end());
  Bytes payload;
  bool escaped = false;
  for (std::size_t i = 1; i < taken.size() && taken[i] != kEtx; ++i) {
    if (taken[i] == kStx) {
      payload.clear();  // a second STX starts the frame again
    } else if (escaped) {
      // A doubled escape: a QM that takes the next byte as escaped whatever it is.
      payload.push_back(static_cast<std::uint8_t>(taken[i] - kEscapeOffset));
      escaped = false;
    } else if (taken[i] == kLinkEscape) {
      escaped = true;
    } else {
      payload.push_back(taken[i]);
    }
  }
  const bool write =
      IsWriteCommand(payload) && std::all_of(payload.begin() + 1, payload.begin() + 6,
                                             [](std::uint8_t c) { return c >= '0' && c <= '9'; });
  if (!write) return std::nullopt;
  return payload;
}

// An address beyond the QM's memory gives the empty command of MakeReadCommand and
// MakeWriteCommand rather than one wrapped round into the header.
std::uint16_t Address(std::uint32_t address) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(address, kAddressLimit));
}

Bytes WriteByte(std::uint16_t address, std::uint8_t value) {
  const std::uint8_t data[] = {value};
  return MakeWriteCommand(address, data);
}

std::uint8_t Flag(bool on) {
  return on ? 1 : 0;
}

// A field of the QM always gets its full size: a shorter write would leave the old tail in place,
// a longer one would run into the links of the slot or into the next field.
Bytes Field(const std::string& text, std::size_t size) {
  Bytes field(text.begin(),
              text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), size)));
  field.resize(size, ' ');
  return field;
}

// A version character that is not a digit counts as 0, so that the version stays within 0 to 999
// and an unknown firmware gets neither the scroll option nor a language it may not know.
int Digit(std::uint8_t character) {
  return character >= '0' && character <= '9' ? character - '0' : 0;
}

const std::string& ErrorMessage(LinkError error) {
  switch (error) {
    case LinkError::PortNotOpened:
      return Messages().MsgInterfaceNotOpened;
    case LinkError::NoAnswer:
      return Messages().MsgNoReply;
    case LinkError::TransferFault:
    case LinkError::Timeout:
    case LinkError::BadReply:
      break;
  }
  return Messages().MsgTransferError;
}

class TransferJob {
 public:
  TransferJob(const JobSettings& settings, TransferImage& image, JobTransport& transport,
              TransferHost& host, TransferShared& shared)
      : m_settings(settings),
        m_image(image),
        m_transport(transport),
        m_host(host),
        m_shared(shared),
        m_policy(PolicyFor(transport.kind(), settings.timing)),
        m_continueWithTexts(settings.mode == TransferMode::ReadAll ||
                            settings.mode == TransferMode::WriteAll) {}

  JobOutcome Run();

 private:
  // One pass of the job loop; each phase's function handles only the states of its phase.
  void Pass();
  void LinkStartPass();
  void IdentificationPass();
  void OptionsPass();
  void PhonebookReadPass();
  void PhonebookWritePass();
  void TextsPass();
  void VerificationPass();
  void ExchangePass();
  void EndOfJobPass();

  void ReadEntry();
  void WriteEntry();
  // The end of a write: verified first when a byte of it had to be sent again.
  void WritingDone();
  void EndVerificationRound();
  void NoteResentWrite(const Exchange& exchange);
  // Whether a range the job wrote, and so read back, holds the address.
  bool Written(std::uint32_t address) const;
  void ShowError();

  // Commands the job sends as far as they are known at its start.
  int InitialPlan() const;
  void Plan(int commands);
  void Done(int commands);

  // Sends the command; once the exchange has succeeded the job goes on in state then.
  void Command(Bytes command, JobState then);
  // The reply is "1" and length - 1 data bytes; otherwise the job ends with BadReply.
  bool ReplyIs(std::size_t length);
  void Fail(LinkError error);
  void ShowStatus(const std::string& message);
  std::string VersionTag() const;
  std::string TextProgress(const std::string& text, const std::string& row) const;
  void AdvanceLine();
  std::uint16_t SlotAddress() const {
    return Address(m_phonebookBase + kSlotSize * m_currentIndex);
  }
  std::uint16_t LineAddress() const {
    return Address(m_textBase + kLineSize * (m_lineCounter - 1u));
  }

  const JobSettings& m_settings;
  TransferImage& m_image;
  JobTransport& m_transport;
  TransferHost& m_host;
  TransferShared& m_shared;
  const LinkPolicy m_policy;

  JobState m_state = JobState::Open;
  JobState m_returnState = JobState::Finished;  // where the running exchange goes on
  std::optional<LinkError> m_error;
  bool m_stop = false;
  const bool m_continueWithTexts;
  bool m_phonebookRead = false;  // the phonebook read got to its end

  std::string m_versionText;  // UTF-8 for the windows
  int m_versionNumber = 0;
  bool m_mayWriteScroll = false;
  bool m_mayWriteLanguage = false;
  std::uint8_t m_headIndex = 0;
  std::uint16_t m_phonebookBase = 0;
  std::uint16_t m_textBase = 0;

  std::uint8_t m_currentIndex = 0;
  std::uint8_t m_nextIndex = 0;
  std::bitset<kMaxImageEntries + 1> m_slotsRead;
  std::string m_name;
  std::uint8_t m_lineCounter = 1;
  std::uint8_t m_textNumber = 1;
  std::uint8_t m_row = 1;

  Bytes m_payload;  // the command before an exchange, its reply after it
  std::optional<LinkStart> m_linkStart;
  std::optional<Exchange> m_exchange;
  TickDeadline m_errorPause;
  std::string m_statusLine;
  int m_planned = 0;
  int m_done = 0;

  // Write commands that succeeded, in order; read back at the end when any of them was resent.
  std::vector<Bytes> m_writes;
  bool m_writeResent = false;
  bool m_verifying = false;
  std::size_t m_verifyIndex = 0;
  int m_verificationRound = 0;
  bool m_rewrote = false;
  // What the QM may have written instead, had it taken a resent byte twice. Where that lies
  // outside the ranges read back, the job reads those bytes (the probes, by address and the byte
  // such a write left there); when every probe of one write finds its byte, the QM took it and
  // memory the job does not own was overwritten.
  std::vector<Bytes> m_writesTakenTwice;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint8_t>>> m_probes;
  std::size_t m_probeGroup = 0;
  std::size_t m_probeIndex = 0;
  bool m_probesAllFound = true;
  int m_eraseRepeats = 0;
};

JobOutcome TransferJob::Run() {
  Plan(InitialPlan());
  while (m_state != JobState::Finished && !m_shared.TransferCancelled && !m_stop) Pass();
  Done(m_planned - m_done);

  m_transport.Release();
  const bool cancelled = m_shared.TransferCancelled;
  // A phonebook read that did not get to its end leaves no half list behind.
  if (IsReadingPhonebook(m_settings.mode) && !m_phonebookRead && (m_error || cancelled))
    m_image.EntryCount = 0;
  if (m_settings.hasEntry) {
    m_host.ShowResult(!m_error && !cancelled, m_versionText);
  } else {
    m_host.CloseStatusWindow();
  }
  {
    const std::lock_guard lock(m_shared.TransferLock);
    ++m_shared.WorkersFinished;
    m_transport.Finished();
  }
  return {.error = m_error, .cancelled = cancelled, .versionText = m_versionText};
}

int TransferJob::InitialPlan() const {
  const int identification = 1;
  const int entries = m_image.EntryCount;
  const int phonebookWrite = kPhonebookWriteCommands + 2 * entries + (entries > 0 ? 1 : 0);
  const int optionsRead = 1;
  switch (m_settings.mode) {
    case TransferMode::ReadPhonebook:
      return identification + optionsRead;
    case TransferMode::WritePhonebook:
      return identification + phonebookWrite;
    case TransferMode::ReadTexts:
    case TransferMode::WriteTexts:
      return identification + kImageLines;
    case TransferMode::ReadAll:
      return identification + optionsRead + kImageLines;
    case TransferMode::WriteAll:
      return identification + phonebookWrite + kImageLines;
  }
  return identification;
}

void TransferJob::Plan(int commands) {
  m_planned += commands;
  m_shared.CommandsPlanned += commands;
}

void TransferJob::Done(int commands) {
  m_done += commands;
  m_shared.CommandsDone += commands;
}

void TransferJob::Pass() {
  switch (m_state) {
    case JobState::Finished:
      break;
    case JobState::ShowError:
    case JobState::ErrorPause:
      EndOfJobPass();
      break;
    case JobState::Open:
    case JobState::StartLink:
      LinkStartPass();
      break;
    case JobState::Identify:
      IdentificationPass();
      break;
    case JobState::ReadOptions:
    case JobState::TakeOptions:
    case JobState::WriteScroll:
    case JobState::WriteLanguage:
    case JobState::WriteSearchHelp:
    case JobState::WriteDialConfirm:
      OptionsPass();
      break;
    case JobState::ReadEntry:
    case JobState::ReadNumber:
    case JobState::TakeEntry:
    case JobState::PhonebookRead:
      PhonebookReadPass();
      break;
    case JobState::Erase:
    case JobState::WriteEntry:
    case JobState::WriteNumber:
    case JobState::ClearReorgFlag:
    case JobState::PhonebookWritten:
      PhonebookWritePass();
      break;
    case JobState::StartTextRead:
    case JobState::ReadLine:
    case JobState::TakeLine:
    case JobState::TextsRead:
    case JobState::StartTextWrite:
    case JobState::WriteLine:
    case JobState::LineWritten:
    case JobState::TextsWritten:
      TextsPass();
      break;
    case JobState::VerifyWrite:
    case JobState::CheckWrite:
    case JobState::Rewritten:
    case JobState::Probe:
    case JobState::CheckProbe:
      VerificationPass();
      break;
    case JobState::Exchange:
      ExchangePass();
      break;
  }
}

void TransferJob::LinkStartPass() {
  if (m_state == JobState::Open) {
    if (!m_transport.Open()) return Fail(LinkError::PortNotOpened);
    ShowStatus(Messages().MsgWaitForConnection);
    m_state = JobState::StartLink;
    return;
  }
  // Constructed only now: the time limit of the UDP link start counts from here.
  if (!m_linkStart) m_linkStart.emplace(m_transport.channel(), m_policy);
  const LinkStatus status = m_linkStart->Step();
  if (status == LinkStatus::Failed) return Fail(m_linkStart->error());
  if (status == LinkStatus::Succeeded) {
    ShowStatus(Messages().MsgReadingParameters);
    Command(MakeReadCommand(0, kIdentificationSize), JobState::Identify);
  }
}

void TransferJob::IdentificationPass() {
  if (!ReplyIs(1 + kIdentificationSize)) return;
  const Bytes& block = m_payload;  // memory byte n is block[1 + n]
  m_versionText = Cp1252ToUtf8(std::string(block.begin() + 1, block.begin() + 5));
  m_versionNumber = 100 * Digit(block[1]) + 10 * Digit(block[3]) + Digit(block[4]);
  m_mayWriteLanguage =
      m_versionNumber >= kAnyLanguageFromVersion || LanguageIndex() <= kLastLanguageOfOldFirmware;
  m_mayWriteScroll = m_versionNumber >= kScrollFromVersion;
  m_headIndex = block[1 + kHeadAddress];
  m_phonebookBase =
      static_cast<std::uint16_t>(block[1 + kPhonebookBaseAt] | block[2 + kPhonebookBaseAt] << 8);
  m_textBase = static_cast<std::uint16_t>(block[1 + kTextBaseAt] | block[2 + kTextBaseAt] << 8);

  switch (m_settings.mode) {
    case TransferMode::ReadPhonebook:
    case TransferMode::ReadAll:
      m_state = JobState::ReadOptions;
      break;
    case TransferMode::WritePhonebook:
    case TransferMode::WriteAll:
      m_state = JobState::WriteScroll;
      break;
    case TransferMode::ReadTexts:
      m_state = JobState::StartTextRead;
      break;
    case TransferMode::WriteTexts:
      m_state = JobState::StartTextWrite;
      break;
  }
}

void TransferJob::OptionsPass() {
  switch (m_state) {
    case JobState::ReadOptions:
      m_image.EntryCount = 0;
      m_image.SearchHelp = false;
      m_image.DialConfirm = false;
      m_image.Scroll = false;
      Command(MakeReadCommand(kSearchHelpAddress, kOptionsSize), JobState::TakeOptions);
      break;
    case JobState::TakeOptions:
      if (!ReplyIs(1 + kOptionsSize)) return;
      m_image.SearchHelp = m_payload[1] == 1;
      m_image.DialConfirm = m_payload[3] == 1;
      m_image.Scroll = m_payload[4] == 1;
      m_currentIndex = m_headIndex;
      m_state = JobState::ReadEntry;
      break;
    case JobState::WriteScroll:
      if (m_mayWriteScroll)
        return Command(WriteByte(kScrollAddress, Flag(m_image.Scroll)), JobState::WriteLanguage);
      Done(1);
      m_state = JobState::WriteLanguage;
      break;
    case JobState::WriteLanguage:
      if (m_image.WriteLanguage && m_mayWriteLanguage)
        return Command(WriteByte(kLanguageAddress, LanguageIndex()), JobState::WriteSearchHelp);
      Done(1);
      m_state = JobState::WriteSearchHelp;
      break;
    case JobState::WriteSearchHelp:
      Command(WriteByte(kSearchHelpAddress, Flag(m_image.SearchHelp)), JobState::WriteDialConfirm);
      break;
    case JobState::WriteDialConfirm:
      if (!ReplyIs(1)) return;
      Command(WriteByte(kDialConfirmAddress, Flag(m_image.DialConfirm)), JobState::Erase);
      break;
    default:
      break;
  }
}

void TransferJob::PhonebookReadPass() {
  switch (m_state) {
    case JobState::ReadEntry:
      ReadEntry();
      break;
    case JobState::ReadNumber:
      if (!ReplyIs(1 + kHalfSlotSize)) return;
      m_name.assign(m_payload.begin() + 1, m_payload.begin() + 1 + kNameSize);
      m_nextIndex = m_payload[1 + kNextAt];
      Command(MakeReadCommand(Address(SlotAddress() + kNumberOffset), kHalfSlotSize),
              JobState::TakeEntry);
      break;
    case JobState::TakeEntry:
      if (!ReplyIs(1 + kHalfSlotSize)) return;
      m_image.Entries[m_image.EntryCount] = {m_name,
                                             std::string(m_payload.begin() + 1, m_payload.end())};
      m_currentIndex = m_nextIndex;
      m_state = JobState::ReadEntry;
      break;
    case JobState::PhonebookRead:
      m_phonebookRead = true;
      m_state = m_continueWithTexts ? JobState::StartTextRead : JobState::Finished;
      break;
    default:
      break;
  }
}

void TransferJob::ReadEntry() {
  // A list whose next indexes lead back to a slot already read would be read round and round.
  // Stopping there also keeps EntryCount within the 255 places of Entries: one per slot.
  if (m_currentIndex == 0 || m_slotsRead[m_currentIndex]) {
    m_state = JobState::PhonebookRead;
    return;
  }
  m_slotsRead.set(m_currentIndex);
  ++m_image.EntryCount;
  Plan(2);
  ShowStatus(Messages().MsgReadingEntry + std::to_string(m_image.EntryCount) + " ...");
  Command(MakeReadCommand(SlotAddress(), kHalfSlotSize), JobState::ReadNumber);
}

void TransferJob::PhonebookWritePass() {
  switch (m_state) {
    case JobState::Erase:
      if (!ReplyIs(1)) return;
      ShowStatus(Messages().MsgErasingEntries);
      m_currentIndex = 1;
      Command(MakeEraseCommand(), JobState::WriteEntry);
      break;
    case JobState::WriteEntry:
      WriteEntry();
      break;
    case JobState::WriteNumber: {
      const PhonebookRecord& record = m_image.Entries[m_currentIndex];
      Command(MakeWriteCommand(Address(SlotAddress() + kNumberOffset),
                               Field(record.number, kNumberSize)),
              JobState::WriteEntry);
      ++m_currentIndex;
      break;
    }
    case JobState::ClearReorgFlag:
      ShowStatus(Messages().MsgErasingReorgFlag);
      Command(WriteByte(kReorgFlagAddress, kReorgFlagCleared), JobState::PhonebookWritten);
      break;
    case JobState::PhonebookWritten:
      if (m_continueWithTexts) {
        m_state = JobState::StartTextWrite;
      } else {
        WritingDone();
      }
      break;
    default:
      break;
  }
}

void TransferJob::WriteEntry() {
  const std::uint8_t count = m_image.EntryCount;
  // After slot 255 the index wraps round to 0, which ends the list as well.
  if (m_currentIndex != 0 && m_currentIndex <= count) {
    ShowStatus(Messages().MsgWritingEntry + std::to_string(m_currentIndex) + " ...");
    Bytes slot = Field(m_image.Entries[m_currentIndex].name, kNameSize);
    slot.push_back(static_cast<std::uint8_t>(m_currentIndex - 1));
    slot.push_back(m_currentIndex == count ? 0 : static_cast<std::uint8_t>(m_currentIndex + 1));
    Command(MakeWriteCommand(SlotAddress(), slot), JobState::WriteNumber);
  } else if (count > 0) {
    Command(WriteByte(kHeadAddress, 1), JobState::ClearReorgFlag);
  } else {
    m_state = JobState::ClearReorgFlag;
  }
}

void TransferJob::TextsPass() {
  switch (m_state) {
    case JobState::StartTextRead:
    case JobState::StartTextWrite:
      m_lineCounter = 1;
      m_textNumber = 1;
      m_row = 1;
      m_state = m_state == JobState::StartTextRead ? JobState::ReadLine : JobState::WriteLine;
      break;
    case JobState::ReadLine:
      if (m_lineCounter > kImageLines) {
        m_state = JobState::TextsRead;
        break;
      }
      ShowStatus(TextProgress(Messages().MsgReadingText, Messages().MsgReadingRow));
      Command(MakeReadCommand(LineAddress(), kLineSize), JobState::TakeLine);
      break;
    case JobState::TakeLine:
      if (!ReplyIs(1 + kLineSize)) return;
      m_image.Lines[m_lineCounter].assign(m_payload.begin() + 1, m_payload.end());
      AdvanceLine();
      m_state = JobState::ReadLine;
      break;
    case JobState::WriteLine:
      if (m_lineCounter > kImageLines) {
        m_state = JobState::TextsWritten;
        break;
      }
      ShowStatus(TextProgress(Messages().MsgWritingText, Messages().MsgWritingRow));
      Command(MakeWriteCommand(LineAddress(), Field(m_image.Lines[m_lineCounter], kLineSize)),
              JobState::LineWritten);
      break;
    case JobState::LineWritten:
      if (!ReplyIs(1)) return;
      AdvanceLine();
      m_state = JobState::WriteLine;
      break;
    case JobState::TextsRead:
      m_state = JobState::Finished;
      break;
    case JobState::TextsWritten:
      WritingDone();
      break;
    default:
      break;
  }
}

// Over UDP a command byte whose echo stays away goes out again. When the datagram to the QM was
// lost that is right; when only the echo was lost the QM takes the byte twice, and the write
// puts its data one place on, or at another address. Its reply says nothing of that, so the job
// reads back every range it wrote and writes again what differs.
void TransferJob::WritingDone() {
  if (!m_writeResent) {
    m_state = JobState::Finished;
    return;
  }
  m_verifying = true;
  m_verifyIndex = 0;
  m_verificationRound = 1;
  m_rewrote = false;
  ShowStatus(Messages().MsgCheckingWrites);
  Plan(static_cast<int>(m_writes.size()));
  m_state = JobState::VerifyWrite;
}

void TransferJob::VerificationPass() {
  switch (m_state) {
    case JobState::VerifyWrite:
      if (m_verifyIndex == m_writes.size()) return EndVerificationRound();
      Command(ReadBackCommand(m_writes[m_verifyIndex]), JobState::CheckWrite);
      break;
    case JobState::CheckWrite: {
      const Bytes& write = m_writes[m_verifyIndex];
      const bool same = m_payload.size() == write.size() - 5 && m_payload[0] == kSuccessMark &&
                        std::equal(write.begin() + 6, write.end(), m_payload.begin() + 1);
      if (same) {
        ++m_verifyIndex;
        m_state = JobState::VerifyWrite;
        break;
      }
      m_rewrote = true;
      Plan(1);
      Command(write, JobState::Rewritten);
      break;
    }
    case JobState::Rewritten:
      // Its reply proves no more than the first one did: the next round reads it back.
      ++m_verifyIndex;
      m_state = JobState::VerifyWrite;
      break;
    case JobState::Probe:
      if (m_probeGroup == m_probes.size()) {
        m_state = JobState::Finished;
        break;
      }
      Command(MakeReadCommand(
                  static_cast<std::uint16_t>(m_probes[m_probeGroup][m_probeIndex].first), 1),
              JobState::CheckProbe);
      break;
    case JobState::CheckProbe: {
      const auto& group = m_probes[m_probeGroup];
      m_probesAllFound = m_probesAllFound && m_payload.size() == 2 &&
                         m_payload[0] == kSuccessMark && m_payload[1] == group[m_probeIndex].second;
      if (++m_probeIndex < group.size()) {
        m_state = JobState::Probe;
        break;
      }
      if (m_probesAllFound) return Fail(LinkError::TransferFault);
      ++m_probeGroup;
      m_probeIndex = 0;
      m_probesAllFound = true;
      m_state = JobState::Probe;
      break;
    }
    default:
      break;
  }
}

bool TransferJob::Written(std::uint32_t address) const {
  return std::any_of(m_writes.begin(), m_writes.end(), [address](const Bytes& write) {
    const std::uint32_t start = WriteAddress(write);
    return address >= start && address < start + (write.size() - 6);
  });
}

void TransferJob::NoteResentWrite(const Exchange& exchange) {
  m_writeResent = true;
  for (const std::size_t place : exchange.resentAt()) {
    if (auto taken = WriteTakenTwice(exchange.line(), place); taken && *taken != m_payload)
      m_writesTakenTwice.push_back(std::move(*taken));
  }
}

void TransferJob::EndVerificationRound() {
  if (!m_rewrote) {
    for (const Bytes& write : m_writesTakenTwice) {
      std::vector<std::pair<std::uint32_t, std::uint8_t>> probes;
      const std::uint32_t address = WriteAddress(write);
      for (std::uint32_t k = 0; k + 6 < write.size(); ++k) {
        // Beyond the memory the QM stores nothing.
        if (address + k < kAddressLimit && !Written(address + k))
          probes.emplace_back(address + k, write[k + 6]);
      }
      if (!probes.empty()) {
        Plan(static_cast<int>(probes.size()));
        m_probes.push_back(std::move(probes));
      }
    }
    m_probeGroup = 0;
    m_probeIndex = 0;
    m_probesAllFound = true;
    m_state = JobState::Probe;
    return;
  }
  if (m_verificationRound == kVerificationRounds) return Fail(LinkError::TransferFault);
  ++m_verificationRound;
  m_verifyIndex = 0;
  m_rewrote = false;
  Plan(static_cast<int>(m_writes.size()));
  m_state = JobState::VerifyWrite;
}

void TransferJob::ExchangePass() {
  if (!m_exchange) m_exchange.emplace(m_transport.channel(), m_policy, m_payload);
  switch (m_exchange->Step()) {
    case LinkStatus::Running:
      return;
    case LinkStatus::Succeeded:
      Done(1);
      if (!m_verifying && IsWriteCommand(m_payload)) {
        if (!m_exchange->resentAt().empty()) NoteResentWrite(*m_exchange);
        m_writes.push_back(m_payload);
      }
      // The erase is not read back: one that had a byte resent is sent again until one goes
      // through cleanly, which does no harm as the slots are written only after it.
      if (m_payload == MakeEraseCommand() && !m_exchange->resentAt().empty()) {
        if (++m_eraseRepeats == kVerificationRounds) {
          Fail(LinkError::TransferFault);
        } else {
          Plan(1);
          m_exchange.reset();
          m_state = JobState::Exchange;
          return;
        }
        break;
      }
      m_payload = m_exchange->reply();
      m_state = m_returnState;
      break;
    case LinkStatus::Failed:
      Fail(m_exchange->error());
      break;
  }
  m_exchange.reset();
}

void TransferJob::EndOfJobPass() {
  if (m_state == JobState::ShowError) return ShowError();
  if (m_errorPause.Passed(m_transport.channel().Tick())) {
    m_stop = true;
  } else {
    m_transport.channel().Sleep(m_settings.timing.serial.errorPauseStepMs);
  }
}

void TransferJob::ShowError() {
  ShowStatus(ErrorMessage(*m_error));
  LinkChannel& channel = m_transport.channel();
  if (m_transport.kind() == Transport::Serial) {
    m_errorPause.Arm(channel.Tick(), m_settings.timing.serial.errorPauseMs);
    m_state = JobState::ErrorPause;
    return;
  }
  // In one pass, so that a cancel does not cut the message short.
  channel.Sleep(m_settings.timing.udp.errorPauseMs);
  m_stop = true;
}

void TransferJob::Command(Bytes command, JobState then) {
  m_payload = std::move(command);
  m_returnState = then;
  m_state = JobState::Exchange;
}

bool TransferJob::ReplyIs(std::size_t length) {
  if (m_payload.size() == length && m_payload[0] == kSuccessMark) return true;
  Fail(LinkError::BadReply);
  return false;
}

void TransferJob::Fail(LinkError error) {
  if (!m_error) m_error = error;
  m_state = JobState::ShowError;
}

void TransferJob::ShowStatus(const std::string& message) {
  m_statusLine = m_settings.interfaceName + ":  " + message + " " + VersionTag();
  m_host.ShowStatus(m_statusLine);
}

// "[1.28]" for 128; a version below 1.00 keeps its leading zero, "[0.95]".
std::string TransferJob::VersionTag() const {
  if (m_versionNumber <= 0) return {};
  std::string digits = std::to_string(m_versionNumber);
  digits.insert(0, 3 - std::min<std::size_t>(digits.size(), 3), '0');
  return "[" + digits.substr(0, 1) + "." + digits.substr(1, 2) + "]";
}

std::string TransferJob::TextProgress(const std::string& text, const std::string& row) const {
  return text + std::to_string(m_textNumber) + " " + row + std::to_string(m_row) + " ...";
}

void TransferJob::AdvanceLine() {
  if (m_row == kRowsPerText) {
    ++m_textNumber;
    m_row = 1;
  } else {
    ++m_row;
  }
  ++m_lineCounter;
}

}  // namespace

JobOutcome RunTransferJob(const JobSettings& settings, TransferImage& image,
                          JobTransport& transport, TransferHost& host, TransferShared& shared) {
  return TransferJob(settings, image, transport, host, shared).Run();
}

}  // namespace qm
