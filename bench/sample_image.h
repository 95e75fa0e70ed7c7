#pragma once

// The configuration the benchmarks and trials write: entries "ENTRY n" with numbers "0301234n",
// padded to the QM's 18 and 20 characters, and twenty lines "TEXT LINE k"; search help on.

#include <cstdint>
#include <cstdio>

#include "core/transfer_image.h"

namespace bench {

// firstNumber is the n of the first entry, so that two images can differ in every name.
inline qm::TransferImage SampleImage(int entries, int firstNumber = 1) {
  qm::TransferImage image;
  image.EntryCount = static_cast<std::uint8_t>(entries);
  for (int k = 1; k <= entries; ++k) {
    // Room for any int; the numbers used keep the texts at 18, 20 and 20 characters.
    char name[32], number[32];
    std::snprintf(name, sizeof name, "ENTRY %-12d", k + firstNumber - 1);
    std::snprintf(number, sizeof number, "0301234%-13d", k);
    image.Entries[static_cast<std::size_t>(k)] = {name, number};
  }
  for (int k = 1; k <= qm::kImageLines; ++k) {
    char line[32];
    std::snprintf(line, sizeof line, "TEXT LINE %-10d", k);
    image.Lines[static_cast<std::size_t>(k)] = line;
  }
  image.SearchHelp = true;
  return image;
}

}  // namespace bench
