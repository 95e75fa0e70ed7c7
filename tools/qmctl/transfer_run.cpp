/*
 * Runs one transfer for a terminal: each requested interface gets its own worker thread, and all
 * of them share the same image, shared state and host, whose status lines go to out under a mutex.
 * A UDP listener is opened first, and only when some interface is IP; it feeds datagrams into a
 * peer event list that is handed to each IPThread. The function then waits for the workers in
 * interface order and collects their outcomes.
 */
#include "tools/qmctl/transfer_run.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "core/i18n/user_error.h"
#include "core/settings_file.h"
#include "link/comm_thread.h"
#include "link/datagram_listener.h"
#include "link/ip_thread.h"
#include "link/peer_event_list.h"
#include "link/serial_port_map.h"

namespace qmctl {

namespace {

// The status window of a terminal: every worker's lines, whole and in the order they came.
class ConsoleHost final : public qm::TransferHost {
 public:
  explicit ConsoleHost(std::FILE* out) : m_out(out) {}

  void ShowStatus(const std::string& line) override {
    // Workers call this from their own threads; the lock stops the lines of two workers from
    // mixing.
    const std::lock_guard lock(m_mutex);
    std::fputs(line.c_str(), m_out);
    std::fputc('\n', m_out);
    // Flushed after each line so it shows at once even when out is a file or a pipe.
    std::fflush(m_out);
  }
  // The results are printed together once every worker has ended.
  void ShowResult(bool, const std::string&) override {}
  void CloseStatusWindow() override {}

 private:
  std::FILE* m_out;
  std::mutex m_mutex;
};

}  // namespace

std::vector<qm::JobOutcome> RunTransfer(const TransferRequest& request, qm::TransferImage& image,
                                        qm::TransferShared& shared, std::FILE* out) {
  // Declared before the workers, so it is destroyed after them: locals are destroyed in reverse
  // order, and the workers hold references to host, peers, ports and image.
  ConsoleHost host(out);
  qm::PeerEventList peers(shared.TransferLock);
  qm::DatagramListener listener;
  const bool viaDeviceServer =
      std::any_of(request.interfaces.begin(), request.interfaces.end(),
                  [](const Interface& interface) { return interface.kind == Interface::Kind::Ip; });
  // Opened before any worker starts, so a port in use throws with nothing running; with only COM
  // interfaces no socket is opened.
  if (viaDeviceServer &&
      !listener.Open(request.listenPort,
                     [&peers](const std::string& source, const std::vector<uint8_t>& datagram) {
                       qm::ReceiveDatagram(peers, source, datagram);
                     }))
    throw qm::UserError("UDP port " + std::to_string(request.listenPort) +
                        " cannot be opened; is QM_DISPLAY_128 or another program using it?");

  // Read once and handed to every CommThread.
  const qm::SerialPortMap ports = qm::SerialPortMap::Load(qm::ProgramFolder());
  std::vector<std::unique_ptr<qm::TransferWorker>> workers;
  for (const Interface& interface : request.interfaces) {
    const qm::JobSettings settings{.mode = request.mode,
                                   .interfaceName = interface.name,
                                   .hasEntry = request.withEntries,
                                   .timing = request.timing};
    if (interface.kind == Interface::Kind::Com) {
      workers.push_back(std::make_unique<qm::CommThread>(settings, ports, image, host, shared));
    } else {
      workers.push_back(
          std::make_unique<qm::IPThread>(settings, interface.address, peers, image, host, shared));
    }
  }

  std::vector<qm::JobOutcome> outcomes;
  // Waiting in interface order keeps the outcomes index for index with request.interfaces, even
  // when a later worker ends first.
  for (const auto& worker : workers) {
    worker->Wait();
    outcomes.push_back(worker->Outcome());
  }
  return outcomes;
}

}  // namespace qmctl
