#pragma once

// What qmctl was asked to do, read from its arguments and environment.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/i18n/languages.h"
#include "link/link_timing.h"

namespace qmctl {

// A QM's way in: a COM port of this PC, or a serial device server at an IPv4 address.
struct Interface {
  enum class Kind { Com, Ip };
  Kind kind = Kind::Com;
  std::string name;  // as status and result lines show it: "COM5", "IP:192.0.2.10", "IP_DS1"
  // Dotted decimal, for Ip; empty for a device server given by name ("IP_" + its name) until
  // the search has found it.
  std::string address;
};

enum class Part { All, Phonebook, Texts };

struct Command {
  enum class Verb { Help, Send, Receive, Import, Export, Interfaces };
  Verb verb = Verb::Help;
  std::string configuration;  // upper case, 1 to 30 letters and digits
  std::string file;           // the spreadsheet file of import and export
  std::vector<Interface> interfaces;
  Part part = Part::All;
  std::optional<qm::Language> language;
};

// Bad arguments or a malformed test variable: the text says what is wrong, in English like the
// help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name; throws UsageError.
Command ParseCommandLine(const std::vector<std::string>& arguments);

// The listener's port: QMCTL_LISTEN_PORT, else 4001. Throws UsageError.
uint16_t ListenPort();
// The defaults, with the waits that QMCTL_LINK_TIMING names ("udp.linkLimitMs=300,
// serial.errorPauseMs=0") replaced: tests shrink them so that no failure waits its real time.
// Throws UsageError.
qm::LinkTiming LinkTimingFromEnvironment();

// How long a configuration another program holds is waited for: QMCTL_BUSY_WAIT_MS, else the
// program's few seconds. Throws UsageError.
std::chrono::milliseconds BusyWait();

// The help, naming the program folder in use.
std::string UsageText(const std::filesystem::path& folder);

}  // namespace qmctl
