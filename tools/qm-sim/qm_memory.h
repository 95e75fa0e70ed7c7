// The QM's memory as the PC addresses it with its read and write commands, the command set that
// works on it, and views of the phonebook list and the text lines for tests and dumps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qmsim {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kMemorySize = 16384;

// The header the PC reads as the identification block (0 to 18) and the option bytes after it.
inline constexpr uint16_t kVersionAddress = 0;  // 4 ASCII characters, e.g. "1.34"
inline constexpr uint16_t kReorganisationFlagAddress = 7;
inline constexpr uint16_t kHeadAddress = 9;
inline constexpr uint16_t kPhonebookBaseAddress = 11;  // 16-bit, low byte first
inline constexpr uint16_t kTextBaseAddress = 15;       // 16-bit, low byte first
inline constexpr uint16_t kSearchHelpAddress = 19;
inline constexpr uint16_t kLanguageAddress = 20;
inline constexpr uint16_t kDialConfirmAddress = 21;
inline constexpr uint16_t kScrollAddress = 22;

inline constexpr size_t kSlotSize = 40;
inline constexpr size_t kNameSize = 18;
inline constexpr size_t kPreviousOffset = 18;
inline constexpr size_t kNextOffset = 19;
inline constexpr size_t kNumberOffset = 20;
inline constexpr size_t kNumberSize = 20;
inline constexpr size_t kMaxEntries = 255;
inline constexpr size_t kTextLines = 20;
inline constexpr size_t kTextSize = 20;

// Slot 0 sits at the base itself and is never used; slots 1 to 255 follow. The base bytes 0x00 0x01
// make the PC unescape the escape byte itself while reading the identification block. The texts
// follow slot 255 directly, so a write past the last slot lands in text line 1.
inline constexpr uint16_t kDefaultPhonebookBase = 0x0100;
inline constexpr uint16_t kDefaultTextBase = kDefaultPhonebookBase + (kMaxEntries + 1) * kSlotSize;
inline constexpr std::string_view kDefaultVersion = "1.34";

// Cleared is the value the PC writes; erasing or writing the phonebook marks it pending.
inline constexpr uint8_t kReorganisationCleared = 0xFF;
inline constexpr uint8_t kReorganisationPending = 0x00;
// What an erased slot holds in its name and number bytes, so that short writes stay visible.
inline constexpr uint8_t kErasedByte = 0xFF;

struct PhonebookEntry {
  uint8_t slot = 0;
  uint8_t previous = 0;
  uint8_t next = 0;
  std::string name;    // 18 bytes as stored (CP1252, padded with blanks)
  std::string number;  // 20 bytes as stored
};

class QmMemory {
 public:
  // A QM as delivered: version 1.34, the default bases, an empty phonebook, blank texts, options
  // and language 0, reorganisation flag cleared.
  QmMemory();

  // Reads and writes are clipped to the memory; the command set checks ranges itself.
  uint8_t byte(size_t address) const;
  Bytes read(size_t address, size_t count) const;
  void write(size_t address, std::span<const uint8_t> data);
  void setByte(size_t address, uint8_t value);

  // Four characters; shorter text is padded with blanks, longer text cut.
  std::string version() const;
  void setVersion(std::string_view text);
  uint16_t phonebookBase() const;
  void setPhonebookBase(uint16_t base);
  uint16_t textBase() const;
  void setTextBase(uint16_t base);
  uint8_t head() const { return byte(kHeadAddress); }
  uint8_t reorganisationFlag() const { return byte(kReorganisationFlagAddress); }
  uint8_t searchHelp() const { return byte(kSearchHelpAddress); }
  uint8_t language() const { return byte(kLanguageAddress); }
  uint8_t dialConfirm() const { return byte(kDialConfirmAddress); }
  uint8_t scroll() const { return byte(kScrollAddress); }

  // The list from the head along the next indexes, as the PC reads it; stops at index 0, at a slot
  // already visited and after 255 entries.
  std::vector<PhonebookEntry> phonebook() const;
  // Empty when the list is well formed: previous indexes that mirror the walk, no cycle, the last
  // next index 0. Otherwise says what is wrong.
  std::string phonebookProblem() const;
  // Lays out (name, number) pairs the way the PC writes them: slots 1 to n, linked in order, head 1
  // (0 when empty), reorganisation flag cleared; texts are CP1252 bytes, padded with blanks and cut
  // to the field sizes.
  void setPhonebook(const std::vector<std::pair<std::string, std::string>>& entries);
  // What the erase command does: all slots erased and unlinked, head 0, reorganisation pending.
  void erasePhonebook();

  // Line 1 to 20, 20 bytes as stored.
  std::string text(size_t line) const;
  void setText(size_t line, std::string_view cp1252);
  std::vector<std::string> texts() const;

  // Runs one command payload (Read "L", Write "S", Erase "****") and returns the reply payload:
  // "1" and the data for success, "0" for a command the QM does not understand or an address range
  // outside the memory.
  Bytes execute(std::span<const uint8_t> command);

  // Version, bases, options, language, reorganisation flag, phonebook list and texts (UTF-8, with
  // trailing blanks dropped); with raw also the whole memory as hex lines of 64 bytes.
  std::string dumpJson(bool raw) const;
  // Applies the keys present on top of the current contents: "memory" first, then the bases and
  // header bytes, the phonebook and the texts, the reorganisation flag last. Leaves the memory
  // unchanged on error.
  bool loadJson(std::string_view json, std::string* error);

 private:
  size_t slotAddress(size_t index) const { return phonebookBase() + kSlotSize * index; }
  size_t lineAddress(size_t line) const { return textBase() + kTextSize * (line - 1); }
  bool touchesPhonebook(size_t address, size_t count) const;

  std::array<uint8_t, kMemorySize> bytes_{};
};

// Windows-1252, the QM's character set, to and from UTF-8. fromUtf8 fails on invalid UTF-8 and on
// characters that CP1252 cannot hold.
std::string toUtf8(std::string_view cp1252);
bool fromUtf8(std::string_view utf8, std::string* cp1252);

// Printable ASCII as it is, other bytes as \xNN: for log lines.
std::string describe(std::span<const uint8_t> bytes);

}  // namespace qmsim
