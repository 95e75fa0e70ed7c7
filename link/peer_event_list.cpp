/*
 * Gives each UDP worker a bounded byte queue with its own mutex and condition variable, and keeps
 * a list that maps a device-server address to that worker's queue. ReceiveDatagram looks up the
 * sender under the shared transfer lock and pushes one byte, and the worker pulls bytes in arrival
 * order with Take.
 */
#include "link/peer_event_list.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace qm {

namespace {

bool SameText(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal is false when the lengths differ, so only letter case is
  // ignored.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

void TMyEvent::Signal(std::uint8_t receivedByte) {
  {
    const std::lock_guard lock(m_mutex);
    // With kMaxWaitingBytes already queued, the new byte is dropped and no waiter is woken.
    if (m_receivedBytes.size() == kMaxWaitingBytes) return;
    m_receivedBytes.push_back(receivedByte);
  }
  m_signalled.notify_one();
}

std::optional<std::uint8_t> TMyEvent::Take(std::uint32_t waitMs) {
  std::unique_lock lock(m_mutex);
  // The predicate covers spurious wakeups and lets a byte queued before the call be taken at once,
  // even with a waitMs of 0.
  if (!m_signalled.wait_for(lock, std::chrono::milliseconds(waitMs),
                            [this] { return !m_receivedBytes.empty(); }))
    return std::nullopt;
  const std::uint8_t receivedByte = m_receivedBytes.front();
  m_receivedBytes.pop_front();
  return receivedByte;
}

void PeerEventList::Add(TMyEvent& event) {
  m_pairs.emplace_back(event.PeerAddress(), &event);
}

void PeerEventList::Remove(const TMyEvent& event) {
  // The match is on the event's identity, not its address text, so only this worker's pair is
  // removed.
  const auto pair = std::find_if(m_pairs.begin(), m_pairs.end(),
                                 [&](const auto& p) { return p.second == &event; });
  if (pair != m_pairs.end()) m_pairs.erase(pair);
}

TMyEvent* PeerEventList::Find(std::string_view address) const {
  for (const auto& [pairAddress, event] : m_pairs) {
    if (SameText(pairAddress, address)) return event;
  }
  return nullptr;
}

bool ReceiveDatagram(PeerEventList& peers, std::string_view sourceAddress,
                     std::span<const std::uint8_t> datagram) {
  if (datagram.size() < 2) return false;
  const std::lock_guard lock(peers.TransferLock());
  TMyEvent* event = peers.Find(sourceAddress);
  if (event == nullptr) return false;
  event->Signal(datagram[1]);
  return true;
}

}  // namespace qm
