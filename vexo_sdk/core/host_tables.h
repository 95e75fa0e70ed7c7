#pragma once

// The host's IPv4 address, neighbour and route tables, kept apart so that another platform's
// interface can replace the Linux one. Addresses in network byte order. Changes report nothing:
// without the right to change the tables they simply do not happen.

#include <cstdint>
#include <vector>

namespace vexo {

struct InterfaceAddress {
  uint32_t address;
  uint32_t mask;
  int interfaceIndex;
  bool up;
  // False on loopback, point-to-point and ARP-less links: they have no neighbour table of their
  // own (Linux files every neighbour of a loopback or point-to-point link under 0.0.0.0, where a
  // static entry would stay behind and break the link), so no temporary entries go there.
  bool hasLinkLayer = true;
};

std::vector<InterfaceAddress> ReadAddressTable();

// True when the entry was made here, to be deleted after the exchange; a permanent entry the
// host already has is used as it is.
bool SetStaticNeighbour(int interfaceIndex, uint32_t address, const uint8_t (&mac)[6]);
void DeleteNeighbour(int interfaceIndex, uint32_t address);

// A route on the link of the interface, without a gateway, with the interface's address as the
// preferred source.
void SetDirectRoute(uint32_t destination, uint32_t mask, uint32_t interfaceAddress,
                    int interfaceIndex, uint32_t metric);

// Deletes, in table order, every host route to the destination that SetDirectRoute made,
// stopping at the first failure.
void DeleteHostRoutes(uint32_t destination);

}  // namespace vexo
