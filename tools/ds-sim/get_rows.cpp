/*
 * Answers datagram read requests from a simulated device's kept settings. answerRead looks up the
 * request's command in kReadRows, skips the 20-byte header and identity, and hands the rest to
 * answer. answer then builds the reply data in the layout of the row's Shape. Each row names the
 * command whose kept values it reads, so 29 pages through the same list as 20. A request that is
 * too short, names an unknown command, or names a port or place out of range gets no reply at all,
 * rather than an error.
 */
#include "tools/ds-sim/get_rows.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace dssim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPayloadOffset = 20;
// Reply data that still fits the 2048 bytes a library receives, after header and identity.
constexpr size_t kDataCapacity = 2048 - kPayloadOffset;
constexpr size_t kListOffset = 4;
constexpr uint16_t kFilterPlaces = 16;

enum class Shape {
  Plain,      // no key; the kept data
  Interface,  // 16-bit interface at 20
  Counted,    // big-endian maximum at 20; count at 0, entries from 4
  Paged,      // big-endian number still wanted at 20, first entry at 22; count, marker, entries
  PerPort,    // port at 20; port count at 1, entries from 4
  Filter,     // place at 20; count at 1, enable at 2, entries from 4
  Routing,    // count at 1, entries from 4
  Dio,        // channel bits at 3
};

// For Plain and Interface rows, size is the whole reply data; for the list and per-port shapes, it
// is the size of one entry.
struct ReadRow {
  uint8_t command;
  Shape shape;
  uint16_t size;  // of the data, or of one entry
  uint8_t kept;   // the command whose values it serves
};

constexpr ReadRow kReadRows[] = {
    {16, Shape::Plain, 40, 16},     {17, Shape::Plain, 48, 17},     {18, Shape::Plain, 2, 18},
    {19, Shape::Plain, 2, 19},      {20, Shape::Counted, 16, 20},   {21, Shape::Plain, 56, 21},
    {22, Shape::Plain, 16, 22},     {23, Shape::Plain, 2, 23},      {24, Shape::Plain, 2, 24},
    {25, Shape::Plain, 2, 25},      {26, Shape::Plain, 16, 26},     {27, Shape::Plain, 40, 27},
    {28, Shape::Plain, 8, 28},      {29, Shape::Paged, 16, 20},     {33, Shape::Interface, 4, 33},
    {34, Shape::Interface, 4, 34},  {35, Shape::Interface, 4, 35},  {36, Shape::Interface, 1, 36},
    {37, Shape::Interface, 44, 37}, {38, Shape::Counted, 16, 38},   {39, Shape::Interface, 8, 39},
    {40, Shape::Plain, 164, 40},    {41, Shape::Plain, 364, 41},    {49, Shape::PerPort, 8, 49},
    {50, Shape::PerPort, 1, 50},    {52, Shape::PerPort, 1, 52},    {53, Shape::PerPort, 1, 53},
    {54, Shape::PerPort, 16, 54},   {55, Shape::PerPort, 16, 55},   {65, Shape::PerPort, 1, 65},
    {66, Shape::PerPort, 8, 66},    {68, Shape::PerPort, 4, 68},    {69, Shape::PerPort, 4, 69},
    {70, Shape::PerPort, 1, 70},    {71, Shape::PerPort, 8, 71},    {72, Shape::PerPort, 172, 72},
    {73, Shape::PerPort, 52, 73},   {81, Shape::Filter, 12, 81},    {82, Shape::Plain, 6, 82},
    {83, Shape::PerPort, 4, 83},    {113, Shape::PerPort, 12, 113}, {114, Shape::PerPort, 16, 114},
    {115, Shape::Routing, 20, 115}, {98, Shape::Dio, 1, 98},        {99, Shape::Dio, 1, 99},
};

// This is a linear search, so the table need not be sorted (98 and 99 come after 115).
const ReadRow* findRow(uint8_t command) {
  const auto* row = std::find_if(std::begin(kReadRows), std::end(kReadRows),
                                 [command](const ReadRow& r) { return r.command == command; });
  return row == std::end(kReadRows) ? nullptr : row;
}

// The kept value cut or zero-padded to size.
Bytes kept(const DeviceSettings& settings, uint8_t command, uint16_t key, size_t size) {
  // A setting that was never written reads as zeros. For example, a read of 26 before any change
  // returns 16 zero bytes.
  auto found = settings.values.find({command, key});
  Bytes value = found == settings.values.end() ? Bytes() : found->second;
  value.resize(size);
  return value;
}

Bytes keptList(const DeviceSettings& settings, uint8_t command, size_t entrySize) {
  auto found = settings.values.find({command, 0});
  Bytes list = found == settings.values.end() ? Bytes() : found->second;
  // Drops a trailing partial entry: 37 kept bytes with 16-byte entries become 32 bytes, which is
  // two entries.
  list.resize(list.size() / entrySize * entrySize);
  return list;
}

void putLe16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint16_t be16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Count at 0 (16-bit), then the first count entries of list from offset 4.
Bytes countedList(std::span<const uint8_t> list, size_t entrySize, size_t first, size_t count) {
  Bytes data(kListOffset + count * entrySize);
  putLe16(data, 0, static_cast<uint16_t>(count));
  // Callers clamp first and count to the list, so this subspan stays inside it.
  const auto entries = list.subspan(first * entrySize, count * entrySize);
  std::copy(entries.begin(), entries.end(), data.begin() + kListOffset);
  return data;
}

std::optional<Bytes> answer(const DeviceSettings& settings, const ReadRow& row,
                            std::span<const uint8_t> payload) {
  // Counts the entries that fit after the 4-byte count: with 16-byte entries, (2028 - 4) / 16 =
  // 126.
  const size_t capacity = (kDataCapacity - kListOffset) / row.size;
  switch (row.shape) {
    case Shape::Plain:
      return kept(settings, row.kept, 0, row.size);
    case Shape::Interface:
      if (payload.size() < 2) return std::nullopt;
      return kept(settings, row.kept, le16(payload, 0), row.size);
    case Shape::Counted: {
      if (payload.size() < 2) return std::nullopt;
      Bytes list = keptList(settings, row.kept, row.size);
      // The wanted count in the request is big-endian, while the count in the reply is
      // little-endian. For example, asking for 200 entries when 10 are kept sends 10.
      size_t count = std::min({size_t{be16(payload, 0)}, list.size() / row.size, capacity});
      return countedList(list, row.size, 0, count);
    }
    case Shape::Paged: {
      if (payload.size() < 4) return std::nullopt;
      Bytes list = keptList(settings, row.kept, row.size);
      size_t total = list.size() / row.size;
      // The first index asked for is little-endian at payload offset 2. It is clamped to the list
      // so that total - first cannot underflow.
      size_t first = std::min(size_t{le16(payload, 2)}, total);
      size_t count = std::min({size_t{be16(payload, 0)}, kNetstatPageEntries, total - first});
      Bytes data = countedList(list, row.size, first, count);
      // The marker names the last entry sent while more follow; 0 ends the listing.
      bool more = count > 0 && first + count < total;
      // With 100 entries, first 0 and 40 wanted, 40 entries are sent and the marker is 39. With
      // first 80, the 20 entries sent finish the list and the marker is 0.
      putLe16(data, 2, static_cast<uint16_t>(more ? first + count - 1 : 0));
      return data;
    }
    case Shape::PerPort: {
      if (payload.empty()) return std::nullopt;
      const uint8_t port = payload[0];
      // Port 0 means all ports from 1 to ports; a port above the device's count is ignored.
      if (port > settings.ports) return std::nullopt;
      const int first = port == 0 ? 1 : port;
      const int last = port == 0 ? settings.ports : port;
      Bytes data(kListOffset);
      // Entries follow in port order. The number of ports listed goes in byte 1, while bytes 0, 2
      // and 3 stay zero.
      data[1] = static_cast<uint8_t>(last - first + 1);
      for (int p = first; p <= last; ++p) {
        Bytes entry = kept(settings, row.kept, static_cast<uint16_t>(p), row.size);
        data.insert(data.end(), entry.begin(), entry.end());
      }
      return data;
    }
    case Shape::Filter: {
      if (payload.empty() || payload[0] > kFilterPlaces) return std::nullopt;
      const uint16_t first = payload[0] == 0 ? 1 : payload[0];
      const uint16_t last = payload[0] == 0 ? kFilterPlaces : payload[0];
      Bytes data(kListOffset);
      data[1] = static_cast<uint8_t>(last - first + 1);
      // Key 0 holds the enable byte, and places 1 to 16 hold the entries.
      data[2] = kept(settings, row.kept, 0, 1)[0];
      for (uint16_t place = first; place <= last; ++place) {
        Bytes entry = kept(settings, row.kept, place, row.size);
        data.insert(data.end(), entry.begin(), entry.end());
      }
      return data;
    }
    case Shape::Routing: {
      Bytes list = keptList(settings, row.kept, row.size);
      size_t count = std::min(list.size() / row.size, capacity);
      Bytes data = countedList(list, row.size, 0, count);
      // The count is rewritten as a single byte at offset 1, capped at 255, and byte 0 is cleared.
      data[0] = 0;
      data[1] = static_cast<uint8_t>(std::min<size_t>(count, 0xFF));
      return data;
    }
    case Shape::Dio: {
      // The three payload bytes are required but never read; only the kept channel bits fill byte
      // 3.
      if (payload.size() < 3) return std::nullopt;
      Bytes data(kListOffset);
      data[3] = kept(settings, row.kept, 0, 1)[0];
      return data;
    }
  }
  return std::nullopt;
}

}  // namespace

DeviceSettings initialSettings(const DeviceConfig& config) {
  DeviceSettings settings;
  settings.ports = config.ports;
  Bytes name(config.name.begin(), config.name.end());
  // The name is padded or cut to 40 bytes and its last byte is forced to 0, so at most 39
  // characters survive and the value always ends in a zero.
  name.resize(40);
  name.back() = 0;
  settings.values[{16, 0}] = name;
  in_addr address{};
  if (inet_pton(AF_INET, config.address.c_str(), &address) == 1) {
    Bytes bytes(4);
    // s_addr is in network order, so the kept bytes read most significant first. If the address
    // does not parse, command 33 has no stored values and reads as zeros.
    std::memcpy(bytes.data(), &address.s_addr, 4);
    settings.values[{33, 0}] = bytes;
    settings.values[{33, 255}] = bytes;
  }
  return settings;
}

bool isReadCommand(uint8_t command) {
  return findRow(command) != nullptr;
}

std::optional<Bytes> answerRead(const DeviceSettings& settings, std::span<const uint8_t> request) {
  const ReadRow* row = request.empty() ? nullptr : findRow(request[0]);
  // The command byte is request[0] and the payload starts at 20, so any request shorter than 20
  // bytes is ignored.
  if (!row || request.size() < kPayloadOffset) return std::nullopt;
  return answer(settings, *row, request.subspan(kPayloadOffset));
}

}  // namespace dssim
