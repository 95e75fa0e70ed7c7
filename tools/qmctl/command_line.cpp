/*
 * Turns qmctl's arguments and its test environment variables into a Command, a listening port, a
 * busy wait and link timings, throwing UsageError for anything it cannot use. ParseCommandLine
 * reads the verb first, then walks the remaining arguments through an Arguments cursor. import and
 * export accept only --language and two plain words, while send and receive accept interface, part
 * and language options plus one plain word. The configuration name is checked only after every
 * argument has been read, and then whatever the verb still lacks is demanded. ListenPort, BusyWait
 * and LinkTimingFromEnvironment each read one variable and keep the built-in default when it is
 * absent.
 */
#include "tools/qmctl/command_line.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "core/configuration.h"
#include "core/configuration_store.h"
#include "core/i18n/cp1252.h"
#include "link/serial_port_map.h"

namespace qmctl {

namespace {

// Default listening port, used when QMCTL_LISTEN_PORT is unset or empty.
constexpr uint16_t kPcPort = 4001;
constexpr std::string_view kIpPrefix = "IP:";
constexpr std::string_view kDeviceServerPrefix = "IP_";

struct LanguageCode {
  std::string_view code;
  qm::Language language;
};

// Codes match exactly, so "DE" or "de-DE" is refused.
constexpr LanguageCode kLanguages[] = {
    {"de", qm::Language::German},
    {"en", qm::Language::English},
    {"fr", qm::Language::French},
    {"nl", qm::Language::Dutch},
};

using TimingField = uint32_t& (*)(qm::LinkTiming&);

struct TimingName {
  std::string_view name;
  TimingField field;
};

// Pairs each key of QMCTL_LINK_TIMING with a function that returns a reference to its field, so
// one assignment in LinkTimingFromEnvironment sets any of them; a key missing from this table is
// refused.
const TimingName kTimingNames[] = {
    {"exchangeDeadlineMs", [](qm::LinkTiming& t) -> uint32_t& { return t.exchangeDeadlineMs; }},
    {"serial.readWaitMs", [](qm::LinkTiming& t) -> uint32_t& { return t.serial.readWaitMs; }},
    {"serial.linkPauseMs", [](qm::LinkTiming& t) -> uint32_t& { return t.serial.linkPauseMs; }},
    {"serial.linkLatePauseMs",
     [](qm::LinkTiming& t) -> uint32_t& { return t.serial.linkLatePauseMs; }},
    {"serial.linkLateFrom", [](qm::LinkTiming& t) -> uint32_t& { return t.serial.linkLateFrom; }},
    {"serial.maxLinkRequests",
     [](qm::LinkTiming& t) -> uint32_t& { return t.serial.maxLinkRequests; }},
    {"serial.errorPauseMs", [](qm::LinkTiming& t) -> uint32_t& { return t.serial.errorPauseMs; }},
    {"serial.errorPauseStepMs",
     [](qm::LinkTiming& t) -> uint32_t& { return t.serial.errorPauseStepMs; }},
    {"udp.linkWaitMs", [](qm::LinkTiming& t) -> uint32_t& { return t.udp.linkWaitMs; }},
    {"udp.linkLimitMs", [](qm::LinkTiming& t) -> uint32_t& { return t.udp.linkLimitMs; }},
    {"udp.resendMs", [](qm::LinkTiming& t) -> uint32_t& { return t.udp.resendMs; }},
    {"udp.replyWaitMs", [](qm::LinkTiming& t) -> uint32_t& { return t.udp.replyWaitMs; }},
    {"udp.sendPauseMs", [](qm::LinkTiming& t) -> uint32_t& { return t.udp.sendPauseMs; }},
    {"udp.errorPauseMs", [](qm::LinkTiming& t) -> uint32_t& { return t.udp.errorPauseMs; }},
};

// Succeeds only when from_chars consumes the whole text: empty text, a sign, spaces, trailing
// characters or a value outside Number's range give nullopt. For uint16_t, "4001" gives 4001,
// while "4001x" stops at 'x' and "70000" is out of range, so both give nullopt.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Compares ASCII ranges directly, so accented letters and the locale play no part.
bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

qm::Language LanguageArgument(const std::string& code) {
  for (const LanguageCode& entry : kLanguages) {
    if (entry.code == code) return entry.language;
  }
  throw UsageError("unknown language '" + code + "' (de, en, fr or nl)");
}

// "COM5" (COM1 to COM256, any case), "IP:192.0.2.10" or a device server's entry "IP_DS1".
std::optional<Interface> ParseInterface(const std::string& text) {
  // DevicePath accepting the text is taken to mean that the characters from the fourth on are a
  // number, so the parse result is dereferenced unchecked; the name is rebuilt, so a lower-case
  // "com5" is stored and compared as "COM5".
  if (qm::SerialPortMap().DevicePath(text)) {
    const unsigned port = *ParseNumber<unsigned>(std::string_view(text).substr(3));
    return Interface{Interface::Kind::Com, "COM" + std::to_string(port), {}};
  }
  // Tested before the "IP:" form and case-sensitive; the address stays empty until
  // ResolveDeviceServers finds it, and a bare "IP_" falls through and is refused below.
  if (text.starts_with(kDeviceServerPrefix) && text.size() > kDeviceServerPrefix.size())
    return Interface{Interface::Kind::Ip, text, {}};
  // substr on text shorter than three characters just returns that text, so short input fails the
  // comparison instead of throwing.
  if (qm::UpperAsciiLetters(text.substr(0, kIpPrefix.size())) != kIpPrefix) return std::nullopt;
  const std::string address = text.substr(kIpPrefix.size());
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
  return Interface{Interface::Kind::Ip, std::string(kIpPrefix) + address, address};
}

// The name as the configuration chooser takes it: a trailing ".QM" dropped, letters a to z
// upper-cased; nullopt unless 1 to 30 letters and digits remain.
std::optional<std::string> ConfigurationNameArgument(const std::string& text) {
  const std::string name = qm::ConfigurationName(text);
  if (name.empty() || name.size() > qm::kMaxConfigurationNameLength ||
      !std::all_of(name.begin(), name.end(), IsAsciiLetterOrDigit))
    return std::nullopt;
  // The check above ran on the name before upper-casing, so "shop1" passes and is stored as
  // "SHOP1".
  return qm::UpperAsciiLetters(name);
}

Interface InterfaceArgument(const std::string& text) {
  if (std::optional<Interface> interface = ParseInterface(text)) return *interface;
  throw UsageError("unknown interface '" + text + "' (COM1 to COM256, IP:a.b.c.d or IP_NAME)");
}

// A cursor over the argument vector, which it refers to rather than copies, so the vector must
// outlive it.
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& arguments) : m_arguments(arguments) {}
  bool Done() const { return m_next == m_arguments.size(); }
  // No bounds check: every caller tests Done first, either directly or through ValueOf.
  const std::string& Take() { return m_arguments[m_next++]; }
  // Whatever comes next is the value, even an option: "--to --texts-only" takes "--texts-only" as
  // the interface, which InterfaceArgument then refuses.
  const std::string& ValueOf(const std::string& option) {
    if (Done()) throw UsageError(option + " needs a value");
    return Take();
  }

 private:
  const std::vector<std::string>& m_arguments;
  size_t m_next = 0;
};

// Shared by the messages for a missing command and an unknown one.
constexpr const char* kVerbs = "send, receive, import, export or interfaces";

// import and export take the configuration's name, then the file.
void TakeNameAndFile(const std::string& argument, std::optional<std::string>& name,
                     std::optional<std::string>& file) {
  // Position alone decides, and options may come in between: "import --language de SHOP shop.csv"
  // gives the name SHOP and the file shop.csv.
  if (!name) {
    name = argument;
  } else if (!file) {
    file = argument;
  } else {
    throw UsageError("one configuration and one file: '" + argument + "' is one too many");
  }
}

void SetPart(Command& command, Part part) {
  // Repeating the same part option is allowed; only the other one conflicts, whichever of the two
  // comes first.
  if (command.part != Part::All && command.part != part)
    throw UsageError("--phonebook-only and --texts-only exclude each other");
  command.part = part;
}

void AddInterface(Command& command, Interface interface) {
  // Names are compared after ParseInterface has normalized them, so "com5" and "COM5" collide; an
  // IP_ name and the IP: address of the same device server differ, and both pass.
  const bool given =
      std::any_of(command.interfaces.begin(), command.interfaces.end(),
                  [&](const Interface& other) { return other.name == interface.name; });
  if (given) throw UsageError("interface " + interface.name + " is given twice");
  command.interfaces.push_back(std::move(interface));
}

}  // namespace

Command ParseCommandLine(const std::vector<std::string>& arguments) {
  Command command;
  // Help anywhere wins, before the verb or any other argument is checked, so "qmctl bogus --help"
  // prints the help; the returned Command keeps its Help verb.
  if (std::any_of(arguments.begin(), arguments.end(),
                  [](const std::string& a) { return a == "--help" || a == "-h"; }))
    return command;
  if (arguments.empty()) throw UsageError("missing command (" + std::string(kVerbs) + ")");

  Arguments rest(arguments);
  const std::string& verb = rest.Take();
  if (verb == "send") {
    command.verb = Command::Verb::Send;
  } else if (verb == "receive") {
    command.verb = Command::Verb::Receive;
  } else if (verb == "import") {
    command.verb = Command::Verb::Import;
  } else if (verb == "export") {
    command.verb = Command::Verb::Export;
  } else if (verb == "interfaces") {
    command.verb = Command::Verb::Interfaces;
    // Returns before the loop because listing needs no configuration name.
    if (!rest.Done()) throw UsageError("interfaces takes no arguments: '" + rest.Take() + "'");
    return command;
  } else {
    throw UsageError("unknown command '" + verb + "' (" + kVerbs + ")");
  }
  const bool sending = command.verb == Command::Verb::Send;
  const bool exchanging =
      command.verb == Command::Verb::Import || command.verb == Command::Verb::Export;

  std::optional<std::string> name;
  std::optional<std::string> file;
  while (!rest.Done()) {
    const std::string& argument = rest.Take();
    // For import and export, these three branches take every argument, so --to or --texts-only
    // there reach the unknown-option error and never the branches below.
    if (exchanging && argument == "--language") {
      command.language = LanguageArgument(rest.ValueOf(argument));
    } else if (exchanging && !argument.starts_with("-")) {
      TakeNameAndFile(argument, name, file);
    } else if (exchanging) {
      throw UsageError("unknown option '" + argument + "' for " + verb);
    } else if (argument == (sending ? "--to" : "--from")) {
      if (!sending && !command.interfaces.empty())
        throw UsageError("receive reads from one interface: give --from once");
      AddInterface(command, InterfaceArgument(rest.ValueOf(argument)));
    } else if (argument == "--phonebook-only") {
      SetPart(command, Part::Phonebook);
    } else if (argument == "--texts-only") {
      SetPart(command, Part::Texts);
    } else if (argument == "--language") {
      // Repeated --language options overwrite each other, so the last one counts.
      command.language = LanguageArgument(rest.ValueOf(argument));
    } else if (argument.starts_with("-")) {
      throw UsageError("unknown option '" + argument + "' for " + verb);
    } else if (name) {
      throw UsageError("one configuration at a time: '" + *name + "' and '" + argument + "'");
    } else {
      name = argument;
    }
  }
  // Checked after the loop, so a bad option is reported before a missing or invalid name.
  if (!name) throw UsageError("missing configuration name");
  const std::optional<std::string> configuration = ConfigurationNameArgument(*name);
  if (!configuration)
    throw UsageError("invalid configuration name '" + *name + "' (1 to 30 letters and digits)");
  command.configuration = *configuration;
  if (exchanging) {
    if (!file) throw UsageError("missing spreadsheet FILE");
    command.file = *file;
    return command;
  }
  // Only send and receive reach this point; import and export returned above without needing
  // interfaces.
  if (command.interfaces.empty())
    throw UsageError(sending ? "missing --to INTERFACE" : "missing --from INTERFACE");
  return command;
}

uint16_t ListenPort() {
  const char* text = std::getenv("QMCTL_LISTEN_PORT");
  // An empty value counts as unset.
  if (!text || !*text) return kPcPort;
  // A value out of range, such as "70000", fails from_chars and becomes a UsageError rather than
  // wrapping around.
  const std::optional<uint16_t> port = ParseNumber<uint16_t>(text);
  if (!port) throw UsageError(std::string("QMCTL_LISTEN_PORT is not a port: ") + text);
  return *port;
}

std::chrono::milliseconds BusyWait() {
  const char* text = std::getenv("QMCTL_BUSY_WAIT_MS");
  // Follows the same rules as ListenPort; "0" gives a wait of zero milliseconds.
  if (!text || !*text) return qm::kWaitWhileBusy;
  const std::optional<uint32_t> wait = ParseNumber<uint32_t>(text);
  if (!wait) throw UsageError(std::string("QMCTL_BUSY_WAIT_MS is not a number: ") + text);
  return std::chrono::milliseconds(*wait);
}

qm::LinkTiming LinkTimingFromEnvironment() {
  qm::LinkTiming timing;
  const char* text = std::getenv("QMCTL_LINK_TIMING");
  // A variable that is set but empty is not refused: the loop below never runs, and the defaults
  // stay.
  if (!text) return timing;
  std::string_view rest = text;
  // Items are split at commas. A trailing comma ends the loop cleanly, but an empty item at the
  // start or in between has no '=' and is refused. Spaces are not trimmed, so " udp.resendMs"
  // matches no name.
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    const size_t equals = item.find('=');
    const auto name =
        std::find_if(std::begin(kTimingNames), std::end(kTimingNames),
                     [&](const TimingName& known) { return known.name == item.substr(0, equals); });
    const std::optional<uint32_t> value = equals == std::string_view::npos
                                              ? std::nullopt
                                              : ParseNumber<uint32_t>(item.substr(equals + 1));
    if (name == std::end(kTimingNames) || !value)
      throw UsageError("QMCTL_LINK_TIMING: cannot use '" + std::string(item) + "'");
    // For a repeated name the later item wins: "udp.resendMs=50,udp.resendMs=80" leaves 80.
    name->field(timing) = *value;
  }
  return timing;
}

std::string UsageText(const std::filesystem::path& folder) {
  return "Usage: qmctl send NAME --to INTERFACE [--to INTERFACE ...]\n"
         "                  [--phonebook-only | --texts-only] [--language de|en|fr|nl]\n"
         "       qmctl receive NAME --from INTERFACE [--phonebook-only | --texts-only]\n"
         "                  [--language de|en|fr|nl]\n"
         "       qmctl import NAME FILE [--language de|en|fr|nl]\n"
         "       qmctl export NAME FILE [--language de|en|fr|nl]\n"
         "       qmctl interfaces\n"
         "       qmctl --help\n"
         "\n"
         "send writes the stored configuration NAME (phonebook, options and the twenty text\n"
         "lines) into every given QM at once; it only reads NAME, and waits a few seconds for\n"
         "a configuration another program holds. receive reads one QM into configuration\n"
         "NAME, replacing its phonebook, options and texts, all or nothing: a read that fails\n"
         "or brings more than 200 entries changes nothing; NAME is created when it does not\n"
         "exist and the read succeeds.\n"
         "NAME is 1 to 30 letters and digits, taken in upper case.\n"
         "\n"
         "import replaces the phonebook of NAME with the rows of a spreadsheet file (.xlsx,\n"
         ".xls, .ods or .csv): name in column A, number in column B, no header row. Every row\n"
         "is checked first; a file that breaks a phonebook rule changes nothing. NAME is\n"
         "created when it does not exist. export writes the phonebook of NAME into a new\n"
         "spreadsheet file (.xlsx or .csv), one row per entry; an empty phonebook writes no\n"
         "file. Options and texts are never touched.\n"
         "\n"
         "interfaces lists what the program's interface dialog offers, in its order: every COM\n"
         "port with a device behind it (\"COM1 device=/dev/ttyS0 state=free\", or state=held\n"
         "when another program has it), then the device servers that answer a broadcast\n"
         "search (\"IP_DS1 address=192.0.2.10 mac=00:1e:c0:00:00:01 name=DS1\"). Device servers\n"
         "are found through libVEXO_SDK.so, looked for beside qmctl first; without it only COM\n"
         "ports are listed.\n"
         "\n"
         "Interfaces:\n"
         "  COMn               a COM port, COM1 to COM256. COMn is /dev/ttyS(n-1), unless the\n"
         "                     file QM_DISPLAY_128.ports in the program folder maps it, one\n"
         "                     line \"COM5=/dev/ttyUSB0\" per port\n"
         "  IP:ADDRESS         a serial device server at an IPv4 address: bytes go to its UDP\n"
         "                     port 4002, the QM's bytes come back to UDP port 4001 here\n"
         "  IP_NAME            a device server by its entry in 'qmctl interfaces': the search\n"
         "                     finds its address; a name that several device servers share\n"
         "                     is refused, their entries listed\n"
         "\n"
         "Options:\n"
         "  --to INTERFACE     (send) a QM to write to; once per QM\n"
         "  --from INTERFACE   (receive) the QM to read from\n"
         "  --phonebook-only   only the options and the phonebook\n"
         "  --texts-only       only the twenty text lines\n"
         "  --language LANG    language of the progress and error messages: de, en (the\n"
         "                     default), fr or nl. A send of the phonebook also sets the\n"
         "                     QM's display language to it; without --language the QM\n"
         "                     keeps its own.\n"
         "  -h, --help         this text\n"
         "\n"
         "Configurations are the files NAME.QM, NAME1.DB and NAME2.DB of the program folder,\n"
         "the folder QM_DISPLAY_128 uses, found by the same rule: $QM_DISPLAY_HOME when set;\n"
         "else the folder of qmctl when it is writable and not an installed copy (a build or\n"
         "portable copy); else $XDG_DATA_HOME/QM_DISPLAY_128, normally\n"
         "~/.local/share/QM_DISPLAY_128, made when first used.\n"
         "\n"
         "Progress lines are printed as they come, then one result line per interface.\n"
         "Exit status: 0 when every interface succeeded, 1 when one failed or the configuration\n"
         "could not be used, 2 for a usage error. import and export: 0 when done, 1 when the\n"
         "file was refused or could not be written.\n"
         "\n"
         "Program folder in use: " +
         folder.string() + "\n";
}

}  // namespace qmctl
