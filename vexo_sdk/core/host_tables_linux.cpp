/*
 * Implements the host table interface on Linux through libnl route sockets and getifaddrs. Each
 * change opens its own NETLINK_ROUTE socket, builds one neighbour or route object, and sends one
 * request. The unique_ptr deleters release libnl objects and sockets on every return path.
 * Temporary host routes carry a protocol number of their own, which DeleteHostRoutes selects on. A
 * static neighbour is not added where a permanent entry already exists.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netlink/netlink.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>

#include <bit>
#include <cstring>
#include <memory>

#include "vexo_sdk/core/host_tables.h"

namespace vexo {

namespace {

// Temporary host routes carry a protocol number of their own: removing them never touches a
// route the host's administrator made, and one left behind by a killed process goes with the
// next exchange with that device.
constexpr uint8_t kTemporaryRouteProtocol = 86;

struct NetlinkSocketDeleter {
  void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
using NetlinkSocket = std::unique_ptr<nl_sock, NetlinkSocketDeleter>;

// Null when allocation or connecting fails; callers then do nothing.
NetlinkSocket ConnectRouteNetlink() {
  NetlinkSocket socket(nl_socket_alloc());
  if (socket && nl_connect(socket.get(), NETLINK_ROUTE) < 0) socket.reset();
  return socket;
}

struct AddressDeleter {
  void operator()(nl_addr* address) const { nl_addr_put(address); }
};
using NetlinkAddress = std::unique_ptr<nl_addr, AddressDeleter>;

NetlinkAddress Ipv4(uint32_t address, int prefixLength) {
  // The address is already in network order and is copied as four raw bytes; null when building
  // fails.
  NetlinkAddress built(nl_addr_build(AF_INET, &address, sizeof address));
  if (built) nl_addr_set_prefixlen(built.get(), prefixLength);
  return built;
}

int PrefixLength(uint32_t mask) {
  return std::popcount(mask);
}

struct NeighbourDeleter {
  void operator()(rtnl_neigh* neighbour) const { rtnl_neigh_put(neighbour); }
};
struct RouteDeleter {
  void operator()(rtnl_route* route) const { rtnl_route_put(route); }
};
struct CacheDeleter {
  void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};

// Family, interface index and /32 destination identify the entry for both add and delete.
std::unique_ptr<rtnl_neigh, NeighbourDeleter> Neighbour(int interfaceIndex, uint32_t address) {
  std::unique_ptr<rtnl_neigh, NeighbourDeleter> neighbour(rtnl_neigh_alloc());
  NetlinkAddress destination = Ipv4(address, 32);
  if (!neighbour || !destination) return nullptr;
  rtnl_neigh_set_family(neighbour.get(), AF_INET);
  rtnl_neigh_set_ifindex(neighbour.get(), interfaceIndex);
  rtnl_neigh_set_dst(neighbour.get(), destination.get());
  return neighbour;
}

// A permanent entry is the administrator's and stays as it is; a learned one is relearned after
// the temporary entry is gone.
bool HasPermanentNeighbour(nl_sock* socket, int interfaceIndex, uint32_t address) {
  nl_cache* raw = nullptr;
  // When the neighbour table cannot be read, no permanent entry is assumed and the add goes ahead.
  if (rtnl_neigh_alloc_cache(socket, &raw) < 0) return false;
  std::unique_ptr<nl_cache, CacheDeleter> cache(raw);
  NetlinkAddress destination = Ipv4(address, 32);
  if (!destination) return false;
  std::unique_ptr<rtnl_neigh, NeighbourDeleter> existing(
      rtnl_neigh_get(cache.get(), interfaceIndex, destination.get()));
  // The reference returned by rtnl_neigh_get is released by the unique_ptr.
  return existing && (rtnl_neigh_get_state(existing.get()) & NUD_PERMANENT);
}

}  // namespace

std::vector<InterfaceAddress> ReadAddressTable() {
  std::vector<InterfaceAddress> table;
  ifaddrs* list = nullptr;
  // When getifaddrs fails, the result is an empty table.
  if (::getifaddrs(&list) != 0) return table;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Entries without an address or with a non-IPv4 family are skipped.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
    // A missing netmask becomes all ones, a /32. if_nametoindex gives 0 for a name it cannot
    // resolve.
    table.push_back({address->sin_addr.s_addr, mask ? mask->sin_addr.s_addr : 0xFFFFFFFFu,
                     static_cast<int>(::if_nametoindex(entry->ifa_name)),
                     (entry->ifa_flags & IFF_UP) != 0,
                     (entry->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_NOARP)) == 0});
  }
  ::freeifaddrs(list);
  return table;
}

bool SetStaticNeighbour(int interfaceIndex, uint32_t address, const uint8_t (&mac)[6]) {
  NetlinkSocket socket = ConnectRouteNetlink();
  auto neighbour = Neighbour(interfaceIndex, address);
  NetlinkAddress hardware(nl_addr_build(AF_LLC, mac, sizeof mac));
  if (!socket || !neighbour || !hardware) return false;
  // The false result tells the caller not to delete this entry afterwards.
  if (HasPermanentNeighbour(socket.get(), interfaceIndex, address)) return false;
  rtnl_neigh_set_lladdr(neighbour.get(), hardware.get());
  rtnl_neigh_set_state(neighbour.get(), NUD_PERMANENT);
  // NLM_F_REPLACE overwrites a learned entry with the permanent one; success is a non-negative
  // result.
  return rtnl_neigh_add(socket.get(), neighbour.get(), NLM_F_CREATE | NLM_F_REPLACE) >= 0;
}

void DeleteNeighbour(int interfaceIndex, uint32_t address) {
  NetlinkSocket socket = ConnectRouteNetlink();
  auto neighbour = Neighbour(interfaceIndex, address);
  if (!socket || !neighbour) return;
  // The delete's result is ignored, as the interface reports nothing.
  rtnl_neigh_delete(socket.get(), neighbour.get(), 0);
}

void SetDirectRoute(uint32_t destination, uint32_t mask, uint32_t interfaceAddress,
                    int interfaceIndex, uint32_t metric) {
  NetlinkSocket socket = ConnectRouteNetlink();
  std::unique_ptr<rtnl_route, RouteDeleter> route(rtnl_route_alloc());
  NetlinkAddress target = Ipv4(destination, PrefixLength(mask));
  NetlinkAddress source = Ipv4(interfaceAddress, 32);
  // The next hop is allocated separately and freed by hand on the early return, because no route
  // owns it yet.
  rtnl_nexthop* hop = rtnl_route_nh_alloc();
  if (!socket || !route || !target || !source || !hop) {
    if (hop) rtnl_route_nh_free(hop);
    return;
  }
  rtnl_route_nh_set_ifindex(hop, interfaceIndex);
  rtnl_route_add_nexthop(route.get(), hop);  // the route owns the hop from here
  rtnl_route_set_family(route.get(), AF_INET);
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_dst(route.get(), target.get());
  rtnl_route_set_pref_src(route.get(), source.get());
  // Link scope with no gateway makes the destination reachable directly on the interface's link.
  rtnl_route_set_scope(route.get(), RT_SCOPE_LINK);
  rtnl_route_set_protocol(route.get(), kTemporaryRouteProtocol);
  rtnl_route_set_type(route.get(), RTN_UNICAST);
  rtnl_route_set_priority(route.get(), metric);
  // With NLM_F_EXCL the add fails when an identical route exists, and that route is left
  // untouched. The metric becomes the route's priority.
  rtnl_route_add(socket.get(), route.get(), NLM_F_CREATE | NLM_F_EXCL);
}

void DeleteHostRoutes(uint32_t destination) {
  NetlinkSocket socket = ConnectRouteNetlink();
  if (!socket) return;
  nl_cache* raw = nullptr;
  // The dump holds every IPv4 route in a local cache, so deleting routes does not disturb the
  // iteration.
  if (rtnl_route_alloc_cache(socket.get(), AF_INET, 0, &raw) < 0) return;
  std::unique_ptr<nl_cache, CacheDeleter> cache(raw);
  for (nl_object* object = nl_cache_get_first(cache.get()); object;
       object = nl_cache_get_next(object)) {
    auto* route = reinterpret_cast<rtnl_route*>(object);
    const nl_addr* target = rtnl_route_get_dst(route);
    // Only /32 routes in the main table with the temporary protocol and a 4-byte destination are
    // considered.
    if (rtnl_route_get_table(route) != RT_TABLE_MAIN ||
        rtnl_route_get_protocol(route) != kTemporaryRouteProtocol || !target ||
        nl_addr_get_prefixlen(target) != 32 || nl_addr_get_len(target) != sizeof destination)
      continue;
    uint32_t address;
    std::memcpy(&address, nl_addr_get_binary_addr(target), sizeof address);
    if (address != destination) continue;
    // The first failed delete ends the loop, leaving later matches in place.
    if (rtnl_route_delete(socket.get(), route, 0) < 0) break;
  }
}

}  // namespace vexo
