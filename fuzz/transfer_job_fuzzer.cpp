// A whole transfer job against a QM whose every answer is the fuzz input, over the serial and
// the UDP policy. The fuzzed QM echoes each byte of a command frame by itself, so that the
// input is spent on what the QM says: the link acknowledgement and the reply frames.
//
// Input: one byte for the job (bit 0 the transport, bits 1 to 3 the mode, bit 4 whether it runs
// for an interface entry, bits 5 to 7 how many phonebook entries a write sends), then the QM's
// side as tokens, each taken when the job waits for a byte:
//   any byte but 0xFF   that byte arrives
//   0xFF 0xFF           0xFF arrives
//   0xFF 0x00           nothing arrives within the wait
//   0xFF 0x01           the transport breaks
//   0xFF 0x02           the echoes not yet delivered are lost
// Once the input is spent, nothing arrives any more.

#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include "link/link_channel.h"
#include "link/link_protocol.h"
#include "link/transfer_job.h"

namespace {

constexpr std::uint8_t kToken = 0xFF;
constexpr std::uint8_t kSilence = 0x00;
constexpr std::uint8_t kBreak = 0x01;
constexpr std::uint8_t kLoseEchoes = 0x02;

class FuzzedQm final : public qm::LinkChannel {
 public:
  explicit FuzzedQm(std::span<const std::uint8_t> says) : m_says(says) {}

  bool Send(std::uint8_t byte) override {
    if (m_inReply) {
      // The PC echoes the reply; its ETX ends the exchange.
      if (byte == qm::kEtx) m_inReply = false;
      return true;
    }
    if (byte == qm::kStx) m_inCommand = true;
    if (!m_inCommand) return true;  // a link request: the input answers it
    m_echoes.push_back(byte);
    if (byte == qm::kEtx) {
      m_inCommand = false;
      m_inReply = true;
    }
    return true;
  }

  qm::Received Receive(std::uint32_t waitMs) override {
    while (m_says.size() >= 2 && m_says[0] == kToken && m_says[1] != kToken) {
      const std::uint8_t control = m_says[1];
      m_says = m_says.subspan(2);
      if (control == kSilence) return Silence(waitMs);
      if (control == kBreak) return {qm::ReceiveStatus::Failed, 0};
      if (control == kLoseEchoes) m_echoes.clear();
    }
    ++m_tick;
    if (!m_echoes.empty()) {
      const std::uint8_t echo = m_echoes.front();
      m_echoes.pop_front();
      return {qm::ReceiveStatus::Byte, echo};
    }
    if (m_says.empty()) return Silence(waitMs);
    const std::uint8_t byte = m_says[0];
    m_says = m_says.subspan(byte == kToken && m_says.size() >= 2 ? 2 : 1);
    return {qm::ReceiveStatus::Byte, byte};
  }

  std::uint32_t Tick() const override { return m_tick; }
  void Sleep(std::uint32_t ms) override { m_tick += ms; }

 private:
  qm::Received Silence(std::uint32_t waitMs) {
    m_tick += waitMs;
    return {qm::ReceiveStatus::TimedOut, 0};
  }

  std::span<const std::uint8_t> m_says;
  std::deque<std::uint8_t> m_echoes;
  bool m_inCommand = false;
  bool m_inReply = false;
  std::uint32_t m_tick = 0xFFFF0000u;  // wraps round during a long job
};

class QmTransport final : public qm::JobTransport {
 public:
  QmTransport(qm::Transport kind, std::span<const std::uint8_t> says) : m_kind(kind), m_qm(says) {}
  qm::Transport kind() const override { return m_kind; }
  bool Open() override { return true; }
  qm::LinkChannel& channel() override { return m_qm; }
  void Release() override {}

 private:
  qm::Transport m_kind;
  FuzzedQm m_qm;
};

class QuietHost final : public qm::TransferHost {
 public:
  void ShowStatus(const std::string&) override {}
  void ShowResult(bool, const std::string&) override {}
  void CloseStatusWindow() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t job = data[0];
  qm::JobSettings settings;
  settings.mode = static_cast<qm::TransferMode>((job >> 1 & 7) % 6);
  settings.interfaceName = job & 1 ? "IP_NAME" : "COM1";
  settings.hasEntry = (job & 0x10) != 0;

  qm::TransferImage image;
  image.EntryCount = static_cast<std::uint8_t>(job >> 5);
  for (int i = 1; i <= image.EntryCount; ++i)
    image.Entries[static_cast<std::size_t>(i)] = {"Name " + std::to_string(i), "0711 4711"};
  for (int line = 1; line <= qm::kImageLines; ++line)
    image.Lines[static_cast<std::size_t>(line)] = "Line " + std::to_string(line);

  QmTransport transport(job & 1 ? qm::Transport::Udp : qm::Transport::Serial,
                        std::span(data + 1, size - 1));
  QuietHost host;
  qm::TransferShared shared;
  qm::RunTransferJob(settings, image, transport, host, shared);
  return 0;
}
