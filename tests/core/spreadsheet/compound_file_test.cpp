// The .xls container, on containers laid out byte by byte after the published format: both sector
// sizes, stream names without regard to case, and chains and sizes that do not fit the file.

#include "core/spreadsheet/compound_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/spreadsheet/formats.h"

namespace qm::sheets {
namespace {

// FAT entry values written by Container: the end of a chain, the entry of a sector that holds the
// FAT itself, and an unused sector.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kFree = 0xFFFFFFFF;

// Writes little-endian, low byte first; the string must already reach at + 1, since operator[]
// does not grow it.
void Put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Two Put16 calls, low half first, so 0x11223344 lands as the bytes 44 33 22 11.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  Put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

struct Stream {
  std::u16string name;
  std::string data;  // at least 4,096 bytes: kept in sectors of its own, not the mini stream
};

// Sector 0 the FAT, sector 1 the directory, then each stream's sectors in order. change may
// alter the FAT (entries by sector) or the directory entries' bytes before they are written.
std::string Container(unsigned sectorShift, const std::vector<Stream>& streams,
                      const std::function<void(std::vector<std::uint32_t>& fat,
                                               std::string& directory)>& change = {}) {
  // Shift 9 gives 512-byte sectors, shift 12 gives 4,096-byte sectors.
  const std::size_t sector = std::size_t{1} << sectorShift;
  // Entry 0 marks sector 0 as the FAT and entry 1 ends the directory's one-sector chain, so stream
  // sectors are numbered from 2 on.
  std::vector<std::uint32_t> fat{kFatSector, kEnd};
  // The directory is a single sector of 128-byte entries: four at shift 9, which leaves room for
  // the root and at most three streams.
  std::string directory(sector, '\0');
  std::string data;
  // Fills entry index with the UTF-16 name, its length in bytes including the terminating zero (10
  // for "BOOK"), the type, the first sector and the size.
  auto entry = [&](std::size_t index, std::u16string_view name, std::uint8_t type,
                   std::uint32_t start, std::uint32_t size) {
    const std::size_t at = index * 128;
    for (std::size_t i = 0; i < name.size(); ++i) Put16(directory, at + 2 * i, name[i]);
    Put16(directory, at + 0x40, static_cast<std::uint16_t>(2 * name.size() + 2));
    directory[at + 0x42] = static_cast<char>(type);
    Put32(directory, at + 0x44, kFree);
    Put32(directory, at + 0x48, kFree);
    Put32(directory, at + 0x4C, kFree);
    Put32(directory, at + 0x74, start);
    Put32(directory, at + 0x78, size);
  };
  // The root has no sectors and size 0; streams are written with type 2.
  entry(0, u"Root Entry", 5, kEnd, 0);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // The next free sector number: with "Other" of 5,000 bytes at shift 9 this is 2, the stream
    // takes (5000 + 511) / 512 = 10 sectors, 2 to 11, and "Workbook" starts at 12.
    const auto first = static_cast<std::uint32_t>(fat.size());
    const std::size_t count = (streams[i].data.size() + sector - 1) / sector;
    // Each entry points to the sector after it, and the last one ends the chain with kEnd.
    for (std::size_t k = 0; k < count; ++k)
      fat.push_back(k + 1 < count ? first + static_cast<std::uint32_t>(k) + 1 : kEnd);
    // Padding to whole sectors keeps every later stream where its FAT entries say it is, while the
    // directory entry still holds the unpadded size.
    std::string padded = streams[i].data;
    padded.resize(count * sector, '\0');
    data += padded;
    entry(i + 1, streams[i].name, 2, first, static_cast<std::uint32_t>(streams[i].data.size()));
  }
  // change runs after the chains are built and before the FAT is padded, so it can rewrite any
  // existing entry, such as fat[3].
  if (change) change(fat, directory);
  // The FAT fills exactly one sector, 128 entries at shift 9, and every entry not used by a chain
  // is free.
  fat.resize(sector / 4, kFree);

  // The header is 512 bytes in both sizes and is padded to a whole sector, so sector n starts at
  // (n + 1) * sector bytes.
  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  Put16(header, 0x18, 0x3E);
  // 4 for 4,096-byte sectors and 3 otherwise; the shift itself follows at 0x1E.
  Put16(header, 0x1A, sectorShift == 12 ? 4 : 3);
  Put16(header, 0x1C, 0xFFFE);
  Put16(header, 0x1E, static_cast<std::uint16_t>(sectorShift));
  Put16(header, 0x20, 6);
  Put32(header, 0x2C, 1);
  Put32(header, 0x30, 1);
  Put32(header, 0x38, 4096);
  Put32(header, 0x3C, kEnd);
  Put32(header, 0x44, kEnd);
  // Of the 109 four-byte slots from 0x4C, only the first names a sector, sector 0, where the FAT
  // is; the rest are free.
  Put32(header, 0x4C, 0);
  for (std::size_t i = 1; i < 109; ++i) Put32(header, 0x4C + 4 * i, kFree);
  header.resize(sector, '\0');
  std::string fatBytes(sector, '\0');
  for (std::size_t i = 0; i < fat.size(); ++i) Put32(fatBytes, 4 * i, fat[i]);
  // The layout matches the sector numbers: FAT in sector 0, directory in sector 1, stream data
  // from sector 2.
  return header + fatBytes + directory + data;
}

// i * 7 % 251 binds before the addition, so the bytes repeat every 251 positions, which divides
// neither 512 nor 4,096; a sector read from the wrong place therefore gives other bytes. The char
// conversion wraps.
std::string Pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
  return bytes;
}

TEST(ReadCompoundStream, GivesTheStreamInBothSectorSizes) {
  for (const unsigned shift : {9u, 12u}) {
    const std::string workbook = Pattern(9000, 'w');
    // "Other" comes first so that "Workbook" starts past the first data sector; it spans 18
    // sectors at shift 9 and 3 at shift 12.
    const std::string file =
        Container(shift, {{u"Other", Pattern(5000, 'o')}, {u"Workbook", workbook}});
    EXPECT_EQ(ReadCompoundStream(file, {u"Workbook"}), workbook) << "sector shift " << shift;
  }
}

TEST(ReadCompoundStream, FindsTheFirstOfTheNamesWithoutRegardToCase) {
  // book fills exactly eight 512-byte sectors, while workbook's 4,100 bytes need nine, the last
  // holding 4 bytes and padding that the read must cut off.
  const std::string book = Pattern(4096, 'b');
  const std::string workbook = Pattern(4100, 'w');
  const std::string file = Container(9, {{u"BOOK", book}, {u"workbook", workbook}});
  // "BOOK" comes first in the directory, yet "workbook" is returned: the order of the names asked
  // for decides, and case is ignored.
  EXPECT_EQ(ReadCompoundStream(file, {u"Workbook", u"Book"}), workbook);
  EXPECT_EQ(ReadCompoundStream(file, {u"Book"}), book);
  // "Workbook" is stored, but a stored name that is only a prefix of the requested name does not
  // match.
  EXPECT_THROW(ReadCompoundStream(file, {u"Workbook2"}), UnreadableSheet);
}

TEST(ReadCompoundStream, RefusesWhatDoesNotFitTheFile) {
  using Change = std::function<void(std::vector<std::uint32_t>&, std::string&)>;
  // The 4,600-byte stream at shift 9 takes sectors 2 to 10, and fat[3] normally points to 4. kEnd
  // there ends the chain after 1,024 bytes. 40 lies past the file's eleven sectors. 2 leads back
  // to the chain's start. Setting byte 0x42 of entry 0 to 1 replaces the root's type 5.
  const std::vector<std::pair<const char*, Change>> cases = {
      {"a chain that ends before the stream's size",
       [](std::vector<std::uint32_t>& fat, std::string&) { fat[3] = kEnd; }},
      {"a chain into a sector beyond the file",
       [](std::vector<std::uint32_t>& fat, std::string&) { fat[3] = 40; }},
      {"a chain that comes back to its start",
       [](std::vector<std::uint32_t>& fat, std::string&) { fat[3] = 2; }},
      {"a stream larger than the file",
       [](std::vector<std::uint32_t>&, std::string& directory) {
         // Entry 1 is "Workbook"; its size now claims 1 GiB in a file of 6,144 bytes.
         Put32(directory, 128 + 0x78, 1u << 30);
       }},
      {"a directory without its root entry",
       [](std::vector<std::uint32_t>&, std::string& directory) { directory[0x42] = 1; }},
  };
  for (const auto& [what, change] : cases) {
    const std::string file = Container(9, {{u"Workbook", Pattern(4600, 'w')}}, change);
    EXPECT_THROW(ReadCompoundStream(file, {u"Workbook"}), UnreadableSheet) << what;
  }
  // The data has no compound-file signature at its start.
  EXPECT_THROW(ReadCompoundStream(std::string(4096, 'x'), {u"Workbook"}), UnreadableSheet);
  // An empty container cut to 300 bytes ends inside its 512-byte header.
  EXPECT_THROW(ReadCompoundStream(Container(9, {}).substr(0, 300), {u"Workbook"}), UnreadableSheet);
}

}  // namespace
}  // namespace qm::sheets
