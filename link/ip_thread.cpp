#include "link/ip_thread.h"

#include <cassert>
#include <memory>
#include <mutex>

#include "link/udp_channel.h"

namespace qm {

namespace {

class UdpTransport final : public JobTransport {
 public:
  UdpTransport(const std::string& peerAddress, PeerEventList& peers)
      : m_event(peerAddress), m_channel(m_event), m_peers(peers) {
    const std::lock_guard lock(m_peers.TransferLock());
    m_peers.Add(m_event);
  }
  // The job removes the pair in Finished; this is for a worker whose thread never started.
  ~UdpTransport() override {
    if (!m_listed) return;
    const std::lock_guard lock(m_peers.TransferLock());
    m_peers.Remove(m_event);
  }

  Transport kind() const override { return Transport::Udp; }
  // The socket was made with the worker; a datagram transport has nothing to open.
  bool Open() override { return true; }
  LinkChannel& channel() override { return m_channel; }
  void Release() override {}
  void Finished() override {
    m_peers.Remove(m_event);
    m_listed = false;
  }

 private:
  TMyEvent m_event;
  UdpChannel m_channel;
  PeerEventList& m_peers;
  bool m_listed = true;
};

std::unique_ptr<JobTransport> MakeTransport(const std::string& peerAddress, PeerEventList& peers,
                                            [[maybe_unused]] const TransferShared& shared) {
  // The job leaves the list under the lock it counts itself finished with.
  assert(&peers.TransferLock() == &shared.TransferLock);
  return std::make_unique<UdpTransport>(peerAddress, peers);
}

}  // namespace

IPThread::IPThread(const JobSettings& settings, const std::string& peerAddress,
                   PeerEventList& peers, TransferImage& image, TransferHost& host,
                   TransferShared& shared)
    : TransferWorker(settings, image, host, shared, MakeTransport(peerAddress, peers, shared)) {}

}  // namespace qm
