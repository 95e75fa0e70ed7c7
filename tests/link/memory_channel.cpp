/*
 * Implements the in-memory QM. Queue stamps bytes with their arrival tick, and Send records and
 * logs each byte that goes out, then lets onSend react. Receive hands out arrivals in queue order
 * while moving the clock.
 */
#include "tests/link/memory_channel.h"

#include <cstdio>

namespace qm {
namespace {

void Log(std::string& transcript, char direction, std::uint8_t byte) {
  // Five characters such as "> 02 " plus the terminator.
  char entry[6];
  std::snprintf(entry, sizeof entry, "%c %02X ", direction, byte);
  transcript += entry;
}

}  // namespace

void MemoryChannel::Queue(const Bytes& bytes, std::uint32_t delayMs) {
  for (const std::uint8_t byte : bytes) m_arrivals.push_back({m_tick + delayMs, false, byte});
}

void MemoryChannel::QueueFailure() {
  m_arrivals.push_back({m_tick, true, 0});
}

bool MemoryChannel::Send(std::uint8_t byte) {
  if (failingSends > 0) {
    --failingSends;
    return false;
  }
  sent.push_back({m_tick, byte});
  Log(transcript, '>', byte);
  if (onSend) onSend(byte);
  return true;
}

Received MemoryChannel::Receive(std::uint32_t waitMs) {
  // Tick differences are taken as signed 32-bit values so the wrap counts right: from 0xFFFFFFF0,
  // an arrival at 0x10 is 32 ms ahead.
  if (m_arrivals.empty() || static_cast<std::int32_t>(m_arrivals.front().tick - m_tick) >
                                static_cast<std::int32_t>(waitMs)) {
    m_tick += waitMs;
    return {ReceiveStatus::TimedOut, 0};
  }
  const Arrival arrival = m_arrivals.front();
  m_arrivals.pop_front();
  // An arrival already due leaves the clock where it is; the clock never goes back.
  if (static_cast<std::int32_t>(arrival.tick - m_tick) > 0) m_tick = arrival.tick;
  if (arrival.failure) return {ReceiveStatus::Failed, 0};
  Log(transcript, '<', arrival.byte);
  return {ReceiveStatus::Byte, arrival.byte};
}

}  // namespace qm
