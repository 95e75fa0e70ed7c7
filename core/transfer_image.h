#pragma once

// The data of one transfer between the configuration and the QMs. Texts are held as the QM holds
// them: Windows-1252 bytes, names and numbers with the blanks they were read with.

#include <array>
#include <cstdint>
#include <string>

namespace qm {

enum class TransferMode : std::uint8_t {
  ReadPhonebook = 0,
  WritePhonebook = 1,
  ReadTexts = 2,
  WriteTexts = 3,
  ReadAll = 4,
  WriteAll = 5,
};

constexpr int kMaxImageEntries = 255;
constexpr int kImageLines = 20;

struct PhonebookRecord {
  std::string name;    // at most 18 bytes
  std::string number;  // at most 20 bytes
};

struct TransferImage {
  std::array<PhonebookRecord, kMaxImageEntries + 1> Entries;  // 1..EntryCount, in list order
  std::uint8_t EntryCount = 0;
  std::array<std::string, kImageLines + 1> Lines;  // 1..20, at most 20 bytes each
  bool SearchHelp = false;
  bool DialConfirm = false;
  bool Scroll = false;
  bool WriteLanguage = false;
};

}  // namespace qm
