/*
 * Models the QM's memory as a flat byte array holding a four-byte version, header fields, a
 * phonebook of fixed-size slots chained by previous and next indexes, and fixed-width text lines.
 * execute answers the link's commands on it: erase "****", read "L" with five address digits and
 * two count digits, and write "S" with five address digits followed by data. A write that touches
 * the phonebook marks the reorganisation flag pending unless it also writes the flag itself.
 * dumpJson and loadJson convert between the memory and a JSON description, turning CP1252 text to
 * and from UTF-8. loadJson works on a copy and takes it over only if every field passes.
 */
#include "tools/qm-sim/qm_memory.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

namespace qmsim {

namespace {

using json = nlohmann::ordered_json;

// Every reply payload starts with one of these; a failed command's reply is the single byte '0'.
constexpr uint8_t kSuccess = '1';
constexpr uint8_t kFailure = '0';
// For example "L0012016" reads 16 bytes from address 120.
constexpr size_t kReadCommandSize = 8;  // "L", 5 digits, 2 digits
constexpr size_t kWriteHeaderSize = 6;  // "S", 5 digits
constexpr size_t kHexLineBytes = 64;

// CP1252 0x80 to 0x9F; the five undefined codes map to the C1 controls, as Windows converts them.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Accepts only ASCII digits; five digits at most reach 99999, which fits in unsigned without
// overflow.
bool decimal(std::span<const uint8_t> digits, unsigned* value) {
  unsigned result = 0;
  for (uint8_t digit : digits) {
    if (digit < '0' || digit > '9') return false;
    result = result * 10 + (digit - '0');
  }
  *value = result;
  return true;
}

// Cuts to size or pads with blanks, so "1.3" becomes "1.3 " for the four-byte version.
std::string padded(std::string_view text, size_t size) {
  std::string out(text.substr(0, size));
  out.resize(size, ' ');
  return out;
}

// Removes trailing blanks only; an all-blank field becomes the empty string.
std::string trimmed(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

// Appends to *out so several dump lines build one buffer; odd lengths and non-hex characters fail,
// possibly after earlier pairs were appended.
bool unhex(std::string_view text, Bytes* out) {
  if (text.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

// A field of the dump: a byte value, a boolean taken as 1 or 0, or an unsigned 16-bit base.
bool number(const json& doc, const char* key, unsigned limit, unsigned* value, std::string* error) {
  // Every caller checks doc.contains(key) first, so the field exists here; negative and fractional
  // numbers fail is_number_unsigned.
  const json& field = doc[key];
  if (field.is_boolean()) {
    *value = field.get<bool>() ? 1 : 0;
  } else if (field.is_number_unsigned() && field.get<uint64_t>() <= limit) {
    *value = static_cast<unsigned>(field.get<uint64_t>());
  } else {
    *error = std::string("\"") + key + "\" must be a number from 0 to " + std::to_string(limit);
    return false;
  }
  return true;
}

// The size is checked after conversion, so it counts CP1252 bytes: "é" counts as one character. A
// missing key comes in as a null json and fails is_string.
bool field(const json& value, size_t size, const std::string& what, std::string* out,
           std::string* error) {
  if (!value.is_string() || !fromUtf8(value.get<std::string>(), out)) {
    *error = what + " must be text in the CP1252 character set";
    return false;
  }
  if (out->size() > size) {
    *error = what + " is longer than " + std::to_string(size) + " characters";
    return false;
  }
  return true;
}

}  // namespace

// erasePhonebook leaves the flag pending, so the last step clears it again and a fresh memory
// starts with the flag cleared.
QmMemory::QmMemory() {
  setVersion(kDefaultVersion);
  setPhonebookBase(kDefaultPhonebookBase);
  setTextBase(kDefaultTextBase);
  erasePhonebook();
  for (size_t line = 1; line <= kTextLines; ++line) setText(line, "");
  setByte(kReorganisationFlagAddress, kReorganisationCleared);
}

uint8_t QmMemory::byte(size_t address) const {
  // Addresses beyond the memory read as 0 instead of failing.
  return address < kMemorySize ? bytes_[address] : 0;
}

Bytes QmMemory::read(size_t address, size_t count) const {
  // Clipped at the memory's end: a read starting two bytes before the end with count 5 returns two
  // bytes, and one starting past the end returns none.
  size_t begin = std::min(address, kMemorySize);
  size_t end = std::min(begin + count, kMemorySize);
  return Bytes(bytes_.begin() + begin, bytes_.begin() + end);
}

void QmMemory::write(size_t address, std::span<const uint8_t> data) {
  // Bytes that would land past the memory's end are silently skipped.
  for (size_t i = 0; i < data.size() && address + i < kMemorySize; ++i) {
    bytes_[address + i] = data[i];
  }
}

void QmMemory::setByte(size_t address, uint8_t value) {
  write(address, {&value, 1});
}

std::string QmMemory::version() const {
  return std::string(bytes_.begin() + kVersionAddress, bytes_.begin() + kVersionAddress + 4);
}

void QmMemory::setVersion(std::string_view text) {
  std::string four = padded(text, 4);
  write(kVersionAddress, {reinterpret_cast<const uint8_t*>(four.data()), four.size()});
}

uint16_t QmMemory::phonebookBase() const {
  // Stored low byte first: bytes 0x34 then 0x12 give base 0x1234.
  return static_cast<uint16_t>(byte(kPhonebookBaseAddress) | byte(kPhonebookBaseAddress + 1) << 8);
}

void QmMemory::setPhonebookBase(uint16_t base) {
  setByte(kPhonebookBaseAddress, static_cast<uint8_t>(base));
  setByte(kPhonebookBaseAddress + 1, static_cast<uint8_t>(base >> 8));
}

uint16_t QmMemory::textBase() const {
  return static_cast<uint16_t>(byte(kTextBaseAddress) | byte(kTextBaseAddress + 1) << 8);
}

void QmMemory::setTextBase(uint16_t base) {
  setByte(kTextBaseAddress, static_cast<uint8_t>(base));
  setByte(kTextBaseAddress + 1, static_cast<uint8_t>(base >> 8));
}

std::vector<PhonebookEntry> QmMemory::phonebook() const {
  std::vector<PhonebookEntry> entries;
  std::set<uint8_t> visited;
  // Follows next links from the head, stopping at index 0, after kMaxEntries entries, or when a
  // slot comes round again, so a cyclic list still ends.
  for (uint8_t index = head(); index != 0 && entries.size() < kMaxEntries;) {
    if (!visited.insert(index).second) break;
    Bytes bytes = read(slotAddress(index), kSlotSize);
    // Pads a slot that read() clipped at the memory's end with zeros so the fixed offsets below
    // stay in range.
    bytes.resize(kSlotSize);
    PhonebookEntry entry;
    entry.slot = index;
    entry.previous = bytes[kPreviousOffset];
    entry.next = bytes[kNextOffset];
    entry.name.assign(bytes.begin(), bytes.begin() + kNameSize);
    entry.number.assign(bytes.begin() + kNumberOffset, bytes.end());
    entries.push_back(entry);
    index = entry.next;
  }
  return entries;
}

std::string QmMemory::phonebookProblem() const {
  // Walks the same chain as phonebook(), so a cycle cut short by the visited check shows up as a
  // last entry whose next is not 0. The result is the first problem found, or an empty string when
  // none is found.
  std::vector<PhonebookEntry> entries = phonebook();
  uint8_t previous = 0;
  for (const PhonebookEntry& entry : entries) {
    if (entry.previous != previous) {
      return "slot " + std::to_string(entry.slot) + " has previous " +
             std::to_string(entry.previous) + ", expected " + std::to_string(previous);
    }
    previous = entry.slot;
  }
  if (!entries.empty() && entries.back().next != 0) {
    return "the list does not end: slot " + std::to_string(entries.back().slot) + " has next " +
           std::to_string(entries.back().next);
  }
  return "";
}

// Lays the entries out in slots 1 to count in order. Three entries give slot 1 (previous 0, next
// 2), slot 2 (1, 3) and slot 3 (2, 0) with head 1. Entries past kMaxEntries are dropped.
void QmMemory::setPhonebook(const std::vector<std::pair<std::string, std::string>>& entries) {
  erasePhonebook();
  size_t count = std::min(entries.size(), kMaxEntries);
  for (size_t index = 1; index <= count; ++index) {
    std::string slot = padded(entries[index - 1].first, kNameSize);
    slot += static_cast<char>(index - 1);
    slot += static_cast<char>(index == count ? 0 : index + 1);
    slot += padded(entries[index - 1].second, kNumberSize);
    write(slotAddress(index), {reinterpret_cast<const uint8_t*>(slot.data()), slot.size()});
  }
  setByte(kHeadAddress, count > 0 ? 1 : 0);
  // Overrides the pending flag that erasePhonebook just set, since a list written this way is
  // already in order.
  setByte(kReorganisationFlagAddress, kReorganisationCleared);
}

void QmMemory::erasePhonebook() {
  // Every slot is filled with kErasedByte except its two link bytes, which become 0; head 0 then
  // means an empty list.
  Bytes erased(kSlotSize, kErasedByte);
  erased[kPreviousOffset] = 0;
  erased[kNextOffset] = 0;
  for (size_t index = 1; index <= kMaxEntries; ++index) {
    write(slotAddress(index), erased);
  }
  setByte(kHeadAddress, 0);
  setByte(kReorganisationFlagAddress, kReorganisationPending);
}

std::string QmMemory::text(size_t line) const {
  Bytes bytes = read(lineAddress(line), kTextSize);
  return std::string(bytes.begin(), bytes.end());
}

void QmMemory::setText(size_t line, std::string_view cp1252) {
  // Cuts or pads the line to kTextSize bytes, so an empty string blanks the whole line.
  std::string bytes = padded(cp1252, kTextSize);
  write(lineAddress(line), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<std::string> QmMemory::texts() const {
  std::vector<std::string> lines;
  for (size_t line = 1; line <= kTextLines; ++line) lines.push_back(text(line));
  return lines;
}

bool QmMemory::touchesPhonebook(size_t address, size_t count) const {
  // Half-open overlap test of [address, address + count) against [first, end), covering all slots
  // 1 to kMaxEntries and the head byte.
  auto touches = [&](size_t first, size_t end) { return address < end && address + count > first; };
  return touches(slotAddress(1), slotAddress(kMaxEntries + 1)) ||
         touches(kHeadAddress, kHeadAddress + 1);
}

Bytes QmMemory::execute(std::span<const uint8_t> command) {
  static constexpr std::string_view kErase = "****";
  unsigned address = 0;
  unsigned count = 0;
  // The commands are tried in order: exact erase, then read, then write; anything else, including
  // bad digits or a range past the memory, gets the failure reply.
  if (command.size() == kErase.size() &&
      std::equal(command.begin(), command.end(), kErase.begin())) {
    erasePhonebook();
    return {kSuccess};
  }
  if (command.size() == kReadCommandSize && command[0] == 'L' &&
      decimal(command.subspan(1, 5), &address) && decimal(command.subspan(6, 2), &count) &&
      address + count <= kMemorySize) {
    Bytes reply{kSuccess};
    Bytes data = read(address, count);
    reply.insert(reply.end(), data.begin(), data.end());
    return reply;
  }
  // For example "S00100AB" writes 'A' and 'B' at address 100 and replies "1"; the whole data must
  // fit below kMemorySize or nothing is written.
  if (command.size() >= kWriteHeaderSize && command[0] == 'S' &&
      decimal(command.subspan(1, 5), &address) &&
      address + command.size() - kWriteHeaderSize <= kMemorySize) {
    std::span<const uint8_t> data = command.subspan(kWriteHeaderSize);
    write(address, data);
    // A changed list is marked for the QM's own reorganisation, which the PC's last write of a
    // phonebook transfer clears again.
    bool writesFlag =
        address <= kReorganisationFlagAddress && address + data.size() > kReorganisationFlagAddress;
    if (touchesPhonebook(address, data.size()) && !writesFlag) {
      setByte(kReorganisationFlagAddress, kReorganisationPending);
    }
    return {kSuccess};
  }
  return {kFailure};
}

std::string QmMemory::dumpJson(bool raw) const {
  // ordered_json keeps the keys in insertion order. Names, numbers and texts are trimmed of
  // trailing blanks, and loadJson pads them back to the same bytes.
  json doc;
  doc["version"] = toUtf8(version());
  doc["phonebookBase"] = phonebookBase();
  doc["textBase"] = textBase();
  doc["searchHelp"] = searchHelp();
  doc["dialConfirm"] = dialConfirm();
  doc["scroll"] = scroll();
  doc["language"] = language();
  doc["reorganisationFlag"] = reorganisationFlag();
  json list = json::array();
  for (const PhonebookEntry& entry : phonebook()) {
    list.push_back(
        {{"name", toUtf8(trimmed(entry.name))}, {"number", toUtf8(trimmed(entry.number))}});
  }
  doc["phonebook"] = list;
  std::string problem = phonebookProblem();
  if (!problem.empty()) doc["phonebookProblem"] = problem;
  json lines = json::array();
  for (const std::string& line : texts()) lines.push_back(toUtf8(trimmed(line)));
  doc["texts"] = lines;
  if (raw) {
    json memory = json::array();
    for (size_t offset = 0; offset < kMemorySize; offset += kHexLineBytes) {
      // With raw, the whole memory follows as hex strings of kHexLineBytes bytes each, the form
      // loadJson's "memory" key reads.
      memory.push_back(hex({bytes_.data() + offset, kHexLineBytes}));
    }
    doc["memory"] = memory;
  }
  return doc.dump(2) + "\n";
}

bool QmMemory::loadJson(std::string_view text, std::string* error) {
  // Parsing with exceptions off turns malformed text into a discarded value instead of throwing.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  QmMemory result = *this;
  // Raw memory is applied first, so every named key below overrides the raw bytes it covers; any
  // key that is missing leaves that part as it was.
  if (doc.contains("memory")) {
    const json& lines = doc["memory"];
    Bytes memory;
    bool valid = lines.is_array();
    for (size_t i = 0; valid && i < lines.size(); ++i) {
      valid = lines[i].is_string() && unhex(lines[i].get<std::string>(), &memory);
    }
    if (!valid || memory.size() != kMemorySize) {
      *error = "\"memory\" must be hex lines of " + std::to_string(kMemorySize) + " bytes in all";
      return false;
    }
    std::copy(memory.begin(), memory.end(), result.bytes_.begin());
  }
  unsigned value = 0;
  for (const char* key : {"phonebookBase", "textBase"}) {
    if (!doc.contains(key)) continue;
    if (!number(doc, key, kMemorySize - 1, &value, error)) return false;
    auto base = static_cast<uint16_t>(value);
    if (std::string_view(key) == "phonebookBase") {
      result.setPhonebookBase(base);
    } else {
      result.setTextBase(base);
    }
  }
  // Checked after both bases are settled, whether from raw memory, the keys or the current memory,
  // so both areas must fit whole below kMemorySize.
  if (result.phonebookBase() + kSlotSize * (kMaxEntries + 1) > kMemorySize ||
      result.textBase() + kTextSize * kTextLines > kMemorySize) {
    *error = "the phonebook or the texts do not fit into the memory at these bases";
    return false;
  }
  if (doc.contains("version")) {
    std::string version;
    if (!field(doc["version"], 4, "\"version\"", &version, error)) return false;
    result.setVersion(version);
  }
  const std::pair<const char*, uint16_t> header[] = {{"searchHelp", kSearchHelpAddress},
                                                     {"dialConfirm", kDialConfirmAddress},
                                                     {"scroll", kScrollAddress},
                                                     {"language", kLanguageAddress}};
  for (const auto& [key, address] : header) {
    if (!doc.contains(key)) continue;
    if (!number(doc, key, 0xFF, &value, error)) return false;
    result.setByte(address, static_cast<uint8_t>(value));
  }
  if (doc.contains("phonebook")) {
    const json& list = doc["phonebook"];
    // More than kMaxEntries entries is an error, not a silent cut.
    if (!list.is_array() || list.size() > kMaxEntries) {
      *error = "\"phonebook\" must be a list of at most 255 entries";
      return false;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < list.size(); ++i) {
      std::string what = "phonebook entry " + std::to_string(i + 1);
      if (!list[i].is_object()) {
        *error = what + " must be an object with name and number";
        return false;
      }
      std::string name;
      std::string phone;
      if (!field(list[i].value("name", json()), kNameSize, what + " name", &name, error) ||
          !field(list[i].value("number", json()), kNumberSize, what + " number", &phone, error)) {
        return false;
      }
      entries.emplace_back(name, phone);
    }
    result.setPhonebook(entries);
  }
  if (doc.contains("texts")) {
    const json& lines = doc["texts"];
    if (!lines.is_array() || lines.size() > kTextLines) {
      *error = "\"texts\" must be a list of at most 20 lines";
      return false;
    }
    // Lines past those given are set to blanks, so giving two lines clears all the rest.
    for (size_t line = 1; line <= kTextLines; ++line) {
      std::string bytes;
      if (line <= lines.size() &&
          !field(lines[line - 1], kTextSize, "text line " + std::to_string(line), &bytes, error)) {
        return false;
      }
      result.setText(line, bytes);
    }
  }
  // Applied last, so it overrides the cleared flag that setPhonebook leaves behind.
  if (doc.contains("reorganisationFlag")) {
    if (!number(doc, "reorganisationFlag", 0xFF, &value, error)) return false;
    result.setByte(kReorganisationFlagAddress, static_cast<uint8_t>(value));
  }
  *this = result;
  return true;
}

// Bytes below 0x80 and from 0xA0 to 0xFF keep their value as code points, and 0x80 to 0x9F go
// through kCp1252High. Every result fits in three UTF-8 bytes: 0xE9 becomes C3 A9.
std::string toUtf8(std::string_view cp1252) {
  std::string out;
  for (char c : cp1252) {
    auto b = static_cast<uint8_t>(c);
    char32_t code = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// Only sequences of one to three bytes are accepted; four-byte leads, stray continuation bytes and
// truncated sequences fail. Code points from 0x80 to 0x9F and above 0xFF must appear in
// kCp1252High, else the text is rejected; C3 A9 becomes 0xE9.
bool fromUtf8(std::string_view utf8, std::string* cp1252) {
  cp1252->clear();
  for (size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<uint8_t>(utf8[i]);
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
    if (length == 0 || i + length > utf8.size()) return false;
    char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : (lead & 0x0Fu);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<uint8_t>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3Fu);
    }
    i += length;
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
      cp1252->push_back(static_cast<char>(code));
      continue;
    }
    const auto* found = std::find(kCp1252High.begin(), kCp1252High.end(), code);
    if (found == kCp1252High.end()) return false;
    cp1252->push_back(static_cast<char>(0x80 + (found - kCp1252High.begin())));
  }
  return true;
}

// Printable ASCII passes through and every other byte becomes \xNN. Backslash is escaped too, so a
// literal "\x01" can't be mistaken for byte 0x01 in the event log.
std::string describe(std::span<const uint8_t> bytes) {
  std::string out;
  char escaped[5];
  for (uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += static_cast<char>(b);
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
      out += escaped;
    }
  }
  return out;
}

}  // namespace qmsim
