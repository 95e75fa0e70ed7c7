#pragma once

// For the child process that runs a file parser we do not trust with the program's data (FreeXL
// has memory faults that a crafted .xls reaches): it keeps only the descriptor it answers on and
// standard error, and may then read files and make pipes, but open nothing for writing, reach no
// network and start nothing.

#include <optional>
#include <string>

namespace qm::sheets {

// Moves output to the lowest descriptor above standard error, closes every other descriptor the
// child inherited but standard error, and installs the system call filter. output is updated to
// the descriptor it now has. nullopt when confined; otherwise why not, and the child must not go
// on to parse.
std::optional<std::string> ConfineToReading(int& output);

}  // namespace qm::sheets
