#include "core/spreadsheet/compound_file.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/spreadsheet/formats.h"

namespace qm::sheets {
namespace {

constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kHeaderFatEntries = 109;
constexpr std::size_t kDirectoryEntryBytes = 128;
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kMiniSectorBytes = 64;
constexpr std::uint8_t kStreamEntry = 2;
constexpr std::uint8_t kRootEntry = 5;

// Callers check that the bytes are there.
std::uint16_t U16At(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

std::uint32_t U32At(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(U16At(bytes, at)) |
         static_cast<std::uint32_t>(U16At(bytes, at + 2)) << 16;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

struct DirectoryEntry {
  std::u16string name;
  std::uint8_t type = 0;
  std::uint32_t start = 0;
  std::uint64_t size = 0;
};

class CompoundFile {
 public:
  explicit CompoundFile(std::string_view file) : m_file(file) {
    if (file.size() < kHeaderBytes || file.substr(0, kSignature.size()) != kSignature)
      throw UnreadableSheet("not an .xls file");
    const std::uint16_t sectorShift = U16At(file, 0x1E);
    if (sectorShift != 9 && sectorShift != 12) DamagedXls("unknown sector size");
    if (U16At(file, 0x20) != 6) DamagedXls("unknown mini sector size");
    m_sectorBytes = 1u << sectorShift;
    m_wideSizes = U16At(file, 0x1A) >= 4;
    m_miniCutoff = U32At(file, 0x38);
    m_sectorCount = (file.size() + m_sectorBytes - 1) / m_sectorBytes - 1;
    LoadFat();
    LoadDirectory();
    m_miniFat = Table(Chain(m_fat, U32At(file, 0x3C)));
  }

  std::string Stream(std::initializer_list<std::u16string_view> names) const {
    for (std::u16string_view name : names) {
      for (const DirectoryEntry& entry : m_entries) {
        if (entry.type == kStreamEntry && SameName(entry.name, name)) return Read(entry);
      }
    }
    throw UnreadableSheet("no workbook in the file");
  }

 private:
  // The bytes of a sector; the last one of a file may be cut short by its writer.
  std::string_view Sector(std::uint32_t id) const {
    if (id >= m_sectorCount) DamagedXls("a sector lies beyond the end of the file");
    return m_file.substr((std::uint64_t{id} + 1) * m_sectorBytes, m_sectorBytes);
  }

  // The sectors of a chain of table from start, at most limit of them: the stream's size, or
  // for a chain without a size, the table's, which a chain that loops then passes.
  // The sectors of the chain of table from start, at most limit of them (a stream's size). A
  // chain ends at its end mark, or at any other mark that is no sector: a stream that ends early
  // is told by its size.
  static std::vector<std::uint32_t> Chain(const std::vector<std::uint32_t>& table,
                                          std::uint32_t start, std::uint64_t limit) {
    std::vector<std::uint32_t> chain;
    std::vector<bool> visited(table.size());
    for (std::uint32_t id = start; id <= kMaxRegularSector && chain.size() < limit;
         id = table[id]) {
      if (id >= table.size()) DamagedXls("a sector chain leads outside the file");
      if (visited[id]) DamagedXls("a sector chain runs in a circle");
      visited[id] = true;
      chain.push_back(id);
    }
    return chain;
  }

  static std::vector<std::uint32_t> Chain(const std::vector<std::uint32_t>& table,
                                          std::uint32_t start) {
    return Chain(table, start, table.size());
  }

  std::vector<std::uint32_t> Table(const std::vector<std::uint32_t>& sectors) const {
    std::vector<std::uint32_t> table;
    for (std::uint32_t id : sectors) {
      const std::string_view sector = Sector(id);
      for (std::size_t at = 0; at + 4 <= sector.size(); at += 4) table.push_back(U32At(sector, at));
    }
    return table;
  }

  // The FAT's own sectors are listed in the header and then in a chain of DIFAT sectors. Only as
  // many are taken as the file has sectors to describe.
  void LoadFat() {
    const std::size_t entriesPerSector = m_sectorBytes / 4;
    const std::size_t needed = (m_sectorCount + entriesPerSector - 1) / entriesPerSector;
    std::vector<std::uint32_t> fatSectors;
    auto take = [&](std::uint32_t id) {
      if (id <= kMaxRegularSector && fatSectors.size() < needed) fatSectors.push_back(id);
    };
    for (std::size_t i = 0; i < kHeaderFatEntries; ++i) take(U32At(m_file, 0x4C + 4 * i));
    std::uint32_t difat = U32At(m_file, 0x44);
    for (std::uint64_t steps = 0; difat <= kMaxRegularSector && fatSectors.size() < needed;
         ++steps) {
      if (steps >= m_sectorCount) DamagedXls("the sector table's chain runs in a circle");
      const std::string_view sector = Sector(difat);
      if (sector.size() < m_sectorBytes) DamagedXls("the file is cut short");
      for (std::size_t i = 0; i + 1 < entriesPerSector; ++i) take(U32At(sector, 4 * i));
      difat = U32At(sector, m_sectorBytes - 4);
    }
    m_fat = Table(fatSectors);
    if (m_fat.size() > m_sectorCount) m_fat.resize(m_sectorCount);
  }

  void LoadDirectory() {
    const std::string directory = Read(Chain(m_fat, U32At(m_file, 0x30)), m_sectorBytes,
                                       [this](std::uint32_t id) { return Sector(id); });
    for (std::size_t at = 0; at + kDirectoryEntryBytes <= directory.size();
         at += kDirectoryEntryBytes) {
      const std::string_view raw = std::string_view(directory).substr(at, kDirectoryEntryBytes);
      DirectoryEntry entry;
      const std::uint16_t nameBytes = U16At(raw, 0x40);
      if (nameBytes >= 2 && nameBytes <= 64 && nameBytes % 2 == 0) {
        for (std::size_t i = 0; i + 2 < nameBytes; i += 2) entry.name.push_back(U16At(raw, i));
      }
      entry.type = static_cast<std::uint8_t>(raw[0x42]);
      entry.start = U32At(raw, 0x74);
      // Writers of the 512-byte version leave garbage in the size's high half.
      entry.size = U32At(raw, 0x78) | (m_wideSizes ? std::uint64_t{U32At(raw, 0x7C)} << 32 : 0);
      m_entries.push_back(std::move(entry));
    }
    if (m_entries.empty() || m_entries.front().type != kRootEntry) DamagedXls("no root entry");
  }

  // The first size bytes of the units of chain, each unitBytes long.
  template <typename UnitOf>
  static std::string Read(const std::vector<std::uint32_t>& chain, std::uint64_t size,
                          std::uint32_t unitBytes, UnitOf unitOf) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    for (std::uint32_t id : chain) {
      const std::string_view unit = unitOf(id);
      const std::uint64_t wanted = std::min<std::uint64_t>(unitBytes, size - bytes.size());
      if (unit.size() < wanted) DamagedXls("the file is cut short");
      bytes.append(unit.substr(0, static_cast<std::size_t>(wanted)));
    }
    if (bytes.size() < size) DamagedXls("a stream is cut short");
    return bytes;
  }

  template <typename UnitOf>
  static std::string Read(const std::vector<std::uint32_t>& chain, std::uint32_t unitBytes,
                          UnitOf unitOf) {
    return Read(chain, std::uint64_t{chain.size()} * unitBytes, unitBytes, unitOf);
  }

  std::string Read(const DirectoryEntry& entry) const {
    if (entry.size > m_file.size()) DamagedXls("a stream is larger than the file");
    if (entry.size >= m_miniCutoff) {
      const std::uint64_t sectors = (entry.size + m_sectorBytes - 1) / m_sectorBytes;
      return Read(Chain(m_fat, entry.start, sectors), entry.size, m_sectorBytes,
                  [this](std::uint32_t id) { return Sector(id); });
    }
    // Small streams are kept in 64-byte units inside the root entry's stream.
    const DirectoryEntry& root = m_entries.front();
    if (root.size > m_file.size()) DamagedXls("a stream is larger than the file");
    const std::string miniStream =
        Read(Chain(m_fat, root.start, (root.size + m_sectorBytes - 1) / m_sectorBytes), root.size,
             m_sectorBytes, [this](std::uint32_t id) { return Sector(id); });
    const std::uint64_t units = (entry.size + kMiniSectorBytes - 1) / kMiniSectorBytes;
    return Read(
        Chain(m_miniFat, entry.start, units), entry.size, kMiniSectorBytes,
        [&miniStream](std::uint32_t id) {
          return std::string_view(miniStream)
              .substr(std::min<std::size_t>(std::size_t{id} * kMiniSectorBytes, miniStream.size()),
                      kMiniSectorBytes);
        });
  }

  std::string_view m_file;
  std::uint32_t m_sectorBytes = 512;
  bool m_wideSizes = false;
  std::uint32_t m_miniCutoff = 4096;
  std::uint64_t m_sectorCount = 0;
  std::vector<std::uint32_t> m_fat;
  std::vector<std::uint32_t> m_miniFat;
  std::vector<DirectoryEntry> m_entries;
};

}  // namespace

void DamagedXls(const std::string& what) {
  throw UnreadableSheet("damaged .xls file: " + what);
}

std::string ReadCompoundStream(std::string_view file,
                               std::initializer_list<std::u16string_view> names) {
  return CompoundFile(file).Stream(names);
}

}  // namespace qm::sheets
