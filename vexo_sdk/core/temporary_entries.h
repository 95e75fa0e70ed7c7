#pragma once

#include <cstdint>

#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {

// A device found by broadcast may sit in another subnet than the PC; a static neighbour entry and
// a host route through the interface that heard it let requests reach it.
// True when an entry was made, which RemoveNeighbourEntry then takes away again.
bool AddNeighbourEntry(uint32_t deviceAddress, const uint8_t (&mac)[6], uint32_t localAddress);
void RemoveNeighbourEntry(uint32_t deviceAddress, uint32_t localAddress, const uint8_t (&mac)[6]);
void AddHostRoute(uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t interfaceAddress);
void RemoveHostRoutes(uint32_t destination);

// Holds the entries for one exchange with the record's device when it was found by broadcast,
// and removes them on every way out.
class TemporaryHostEntries {
 public:
  explicit TemporaryHostEntries(const DSINFO& record);
  ~TemporaryHostEntries();
  TemporaryHostEntries(const TemporaryHostEntries&) = delete;
  TemporaryHostEntries& operator=(const TemporaryHostEntries&) = delete;

 private:
  DSINFO m_record;
  bool m_active;
  bool m_neighbourMade = false;
};

}  // namespace vexo
