// dsctool: finds device servers and talks to them through libVEXO_SDK, one line per result, so
// that an operator or a script can try the library without writing a program.

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexo_sdk.h"

namespace {

// Fields left at -1 are handed to the library unchanged when their option is not given.
struct Options {
  int windowMs = -1;
  int quietWindows = -1;
  int timeoutMs = -1;
  int retries = -1;
  bool locate = false;
  int locateValue = 0;
  bool forceDirect = false;
  // Interface index for the ip, netmask and gateway reads and writes.
  int iface = 0;
  bool kernel = false;
  // Buffer size for config save, because the device does not report the size of its configuration.
  int configSize = 32768;
  bool clear = false;
};

// Filled by Collect during dsc_EnumSearch. The callback has no context argument, so the list lives
// at namespace scope.
std::vector<DSINFO> g_found;

// Copies each record the search reports, skips a null one, and always returns 1.
int32_t DSC_API Collect(const DSINFO* record) {
  if (record) g_found.push_back(*record);
  return 1;
}

// Takes the address in network byte order, as ParseAddress stores it; 0xFFFFFFFF prints as
// 255.255.255.255.
std::string Dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{address};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

// Two lowercase hex digits per byte with the separator between them, for example "00:1a" for bytes
// 0x00 0x1a with ":".
std::string Hex(const uint8_t* bytes, size_t count, const char* separator) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (i) text += separator;
    text += two;
  }
  return text;
}

// direct= shows the masked flag value, so it prints 0 or the value of DSINFO_FLAG_DIRECT.
void Print(const DSINFO& record) {
  std::printf("device mac=%s class=%s model=%s reported=%s reply=%s local=%s direct=%d\n",
              Hex(record.Mac, 6, ":").c_str(), Hex(record.DeviceClass, 4, "").c_str(),
              Hex(record.ModelId, 2, "").c_str(), Dotted(record.ReportedAddress).c_str(),
              Dotted(record.ReplyAddress).c_str(), Dotted(record.LocalAddress).c_str(),
              record.Flags & DSINFO_FLAG_DIRECT);
}

// Leaves *address untouched when the text is not a dotted IPv4 address.
bool ParseAddress(const char* text, uint32_t* address) {
  in_addr in{};
  if (inet_pton(AF_INET, text, &in) != 1) return false;
  *address = in.s_addr;
  return true;
}

int Attach(DSINFO record, const Options& options, int32_t* handle) {
  const int32_t result = dsc_Attach(&record, handle);
  // The timeout and retry options are applied only to a handle that attached.
  if (result == DSC_OK) dsc_LibSetTimeout(*handle, options.timeoutMs, options.retries);
  return result;
}

// A record holding only the address is completed by the device's identify reply.
int Identified(uint32_t address, const Options& options, int32_t* handle) {
  // Only the reply address and the direct flag are set; dsc_GetDSINFO fills in the rest.
  DSINFO record{};
  record.ReplyAddress = address;
  record.Flags = DSINFO_FLAG_DIRECT;
  int32_t result = Attach(record, options, handle);
  if (result != DSC_OK) return result;
  // The handle stays attached even when this fails, and main detaches it.
  result = dsc_GetDSINFO(*handle, &record);
  std::printf("identify %s: %d\n", Dotted(address).c_str(), result);
  if (result == DSC_OK) Print(record);
  return result;
}

int Search(uint32_t scope, const Options& options) {
  dsc_SetSearchOpt(options.windowMs, options.quietWindows);
  const int32_t result = dsc_EnumSearch(scope, Collect);
  // Records found are printed even when the search result is an error.
  for (const DSINFO& record : g_found) Print(record);
  std::printf("search: %d, %zu device(s)\n", result, g_found.size());
  if (result != DSC_OK) return result;
  if (!options.locate) return DSC_OK;
  // Keeps the last failing locate result, so one failure makes the whole search fail.
  int32_t worst = DSC_OK;
  for (DSINFO record : g_found) {
    // Only the loop's copy gets the flag; g_found is unchanged.
    if (options.forceDirect) record.Flags |= DSINFO_FLAG_DIRECT;
    int32_t handle = -1;
    int32_t located = Attach(record, options, &handle);
    if (located == DSC_OK) located = dsc_Locate(handle, options.locateValue);
    std::printf("locate %s: %d\n", Dotted(record.ReplyAddress).c_str(), located);
    // Detaches after every attempt, including one whose attach failed.
    dsc_Detach(handle);
    if (located != DSC_OK) worst = located;
  }
  return worst;
}

// Identifies the device and logs in; a logged-in handle is left in *handle.
int LoggedIn(uint32_t address, const std::string& password, const Options& options,
             int32_t* handle) {
  int32_t result = Identified(address, options, handle);
  // A failed identify skips the login and returns its own result.
  if (result != DSC_OK) return result;
  result = dsc_Login(*handle, password.c_str());
  std::printf("login %s: %d\n", Dotted(address).c_str(), result);
  return result;
}

// The eight 16-bit fields of the device's clock, with the calendar year and month 1 to 12.
using WinTime = uint16_t[8];

// Device text fields may fill their buffer without a terminator, so strnlen bounds the copy.
std::string Text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

int Get(int32_t handle, const std::string& name, const Options& options) {
  int32_t result = DSC_ERR_BAD_ARGUMENT;
  std::string value;
  char text[40] = {};
  uint32_t address = 0;
  if (name == "name" || name == "timeserver") {
    result = name == "name" ? dsc_GetName(handle, text) : dsc_GetTimeServer(handle, text);
    value = Text(text, sizeof text);
  } else if (name == "ip" || name == "netmask" || name == "gateway") {
    // One call site serves all three reads, which works because they share a signature.
    const auto read = name == "ip"        ? dsc_GetIP
                      : name == "netmask" ? dsc_GetNetmask
                                          : dsc_GetGateway;
    result = read(handle, options.iface, &address);
    value = Dotted(address);
  } else if (name == "time") {
    WinTime time = {};
    result = dsc_GetWinTime(handle, time);
    // The eight clock fields are joined with single spaces.
    for (uint16_t field : time) value += (value.empty() ? "" : " ") + std::to_string(field);
  } else if (name == "timezone") {
    int32_t offset = 0;
    int32_t index = 0;
    result = dsc_GetTimeZone(handle, &offset, &index);
    value = "offset=" + std::to_string(offset) + " index=" + std::to_string(index);
  } else {
    std::fprintf(stderr, "dsctool: cannot get %s\n", name.c_str());
    return DSC_ERR_BAD_ARGUMENT;
  }
  // The value is printed only when the read succeeded.
  std::printf("get %s: %d%s%s\n", name.c_str(), result, result == DSC_OK ? " " : "",
              result == DSC_OK ? value.c_str() : "");
  return result;
}

// Today's local time in the eight fields: year, month, weekday, day, hour, minute, second, ms.
void Now(WinTime& time) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_wday counts from Sunday as 0, and the millisecond field is always 0.
  const int fields[8] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_wday, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec,  0};
  for (size_t i = 0; i < 8; ++i) time[i] = static_cast<uint16_t>(fields[i]);
}

int Set(int32_t handle, const std::string& name, const std::vector<std::string>& values,
        const Options& options) {
  const auto bad = [&] {
    std::fprintf(stderr, "dsctool: cannot set %s to those values\n", name.c_str());
    return DSC_ERR_BAD_ARGUMENT;
  };
  // Every setting needs at least one value, and all settings except time use only the first.
  if (values.empty()) return bad();
  int32_t result;
  uint32_t address = 0;
  if (name == "name") {
    result = dsc_SetName(handle, values[0].c_str());
  } else if (name == "timeserver") {
    result = dsc_SetTimeServer(handle, values[0].c_str());
  } else if (name == "password") {
    result = dsc_SetPassword(handle, values[0].c_str());
  } else if (name == "ip" || name == "netmask" || name == "gateway") {
    // A malformed address is rejected before any call reaches the device.
    if (!ParseAddress(values[0].c_str(), &address)) return bad();
    const auto change = name == "ip"        ? dsc_SetIP
                        : name == "netmask" ? dsc_SetNetmask
                                            : dsc_SetGateway;
    result = change(handle, options.iface, address);
  } else if (name == "timezone") {
    // atoi gives 0 for non-numeric text, and the range listed in the usage text is not checked
    // here.
    result = dsc_Set_TimeZone_Index(handle, std::atoi(values[0].c_str()));
  } else if (name == "time") {
    WinTime time = {};
    if (values.size() == 1 && values[0] == "now") {
      Now(time);
    } else if (values.size() == 8) {
      // Each field is parsed with atoi and cut to 16 bits, in the order shown by the usage text.
      for (size_t i = 0; i < 8; ++i) time[i] = static_cast<uint16_t>(std::atoi(values[i].c_str()));
    } else {
      return bad();
    }
    result = dsc_SetWinTime(handle, time);
  } else {
    return bad();
  }
  std::printf("set %s: %d\n", name.c_str(), result);
  return result;
}

int32_t DSC_API ShowProgress(uint32_t code, int32_t phase, int32_t percent, int32_t) {
  // Static state remembers what was last printed, so a repeated phase and percent prints nothing.
  static int32_t shownPhase = -1;
  static int32_t shownPercent = -1;
  // Codes up to DSC_PROGRESS_CONNECT are not shown. Any phase other than sending is printed as
  // "stored".
  if (code > DSC_PROGRESS_CONNECT && (phase != shownPhase || percent != shownPercent)) {
    std::fprintf(stderr, "%s %d%%\n", phase == DSC_UPGRADE_PHASE_SENDING ? "sent" : "stored",
                 percent);
    shownPhase = phase;
    shownPercent = percent;
  }
  return 1;
}

bool StartsWithImageMagic(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  // False when the file cannot be opened or holds fewer than four bytes.
  return file.read(magic, sizeof magic) && std::memcmp(magic, "*FRM", 4) == 0;
}

int Upgrade(int32_t handle, const std::string& path, const Options& options) {
  dsc_LibSetProc(handle, ShowProgress, 0);
  const bool combined = StartsWithImageMagic(path);
  // --kernel wins over the file's magic; otherwise "*FRM" picks the combined upgrade.
  const int32_t result = options.kernel ? dsc_UpgradeKernel(handle, path.c_str())
                         : combined     ? dsc_UpgradeAPKernel(handle, path.c_str())
                                        : dsc_UpgradeAP(handle, path.c_str());
  std::printf("upgrade %s (%s): %d\n", path.c_str(),
              options.kernel ? "kernel"
              : combined     ? "combined image"
                             : "application",
              result);
  return result;
}

int Config(int32_t handle, const std::string& direction, const std::string& path,
           const Options& options) {
  dsc_LibSetProc(handle, ShowProgress, 0);
  int32_t result;
  if (direction == "load") {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    // A failed open leaves failbit set without eofbit, so it is reported instead of sending an
    // empty configuration.
    if (!file.good() && !file.eof()) {
      std::fprintf(stderr, "dsctool: cannot read %s\n", path.c_str());
      return DSC_ERR_FILE_OPEN;
    }
    // The size is narrowed to int32_t for the library call.
    result = dsc_UpgradeAPConfig(handle, data.data(), static_cast<int32_t>(data.size()));
    std::printf("config load %s (%zu bytes): %d\n", path.c_str(), data.size(), result);
    return result;
  }
  // The whole buffer of configSize bytes is written whatever the device actually holds.
  std::vector<uint8_t> data(static_cast<size_t>(options.configSize));
  result = dsc_RecvAPConfig(handle, data.data(), options.configSize);
  if (result == DSC_OK) {
    // The file is created or truncated only after a successful read.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(reinterpret_cast<const char*>(data.data()),
                    static_cast<std::streamsize>(data.size()))) {
      std::fprintf(stderr, "dsctool: cannot write %s\n", path.c_str());
      return DSC_ERR_FILE_OPEN;
    }
  }
  std::printf("config save %s (%zu bytes): %d\n", path.c_str(), data.size(), result);
  return result;
}

int Log(int32_t handle, const Options& options) {
  // The reported size may exceed this 64 KiB buffer; only the part that fits is printed.
  std::vector<uint8_t> buffer(65536);
  uint32_t size = 0;
  int32_t result = dsc_RecvLog(handle, buffer.data(), static_cast<int32_t>(buffer.size()), &size);
  std::printf("log: %d, %u bytes%s\n", result, size,
              size > buffer.size() ? " (the first 65536 shown)" : "");
  if (result == DSC_OK) {
    std::fwrite(buffer.data(), 1, std::min<size_t>(size, buffer.size()), stdout);
    // Adds a newline when the shown text does not end in one, so the next result starts on its own
    // line.
    if (size > 0 && buffer[std::min<size_t>(size, buffer.size()) - 1] != '\n') std::puts("");
  }
  // The log is cleared only after it was read successfully.
  if (result == DSC_OK && options.clear) {
    result = dsc_ClearLog(handle);
    std::printf("clear log: %d\n", result);
  }
  return result;
}

void Usage() {
  std::puts(
      "usage: dsctool search [ADDRESS] [--window MS] [--quiet N] [--locate VALUE] "
      "[--force-direct]\n"
      "       dsctool identify ADDRESS\n"
      "       dsctool locate ADDRESS VALUE\n"
      "       dsctool login ADDRESS PASSWORD\n"
      "       dsctool restart ADDRESS PASSWORD [--save]\n"
      "       dsctool get ADDRESS NAME [--iface N]\n"
      "       dsctool set ADDRESS PASSWORD NAME VALUE... [--iface N]\n"
      "       dsctool upgrade ADDRESS PASSWORD FILE [--kernel]\n"
      "       dsctool config save|load ADDRESS PASSWORD FILE [--size BYTES]\n"
      "       dsctool log ADDRESS PASSWORD [--clear]\n"
      "common: [--timeout MS] [--retries N]\n"
      "Without ADDRESS, search asks by broadcast. Exit status 0 when every result is 1.\n"
      "get NAME: name, ip, netmask, gateway, time, timeserver, timezone.\n"
      "set NAME VALUE: name TEXT, ip|netmask|gateway A.B.C.D, password TEXT, timeserver TEXT,\n"
      "  timezone INDEX (0 to 69), time now | time YEAR MONTH WEEKDAY DAY HOUR MIN SEC MS.\n"
      "upgrade: a file starting with \"*FRM\" is a combined image, any other an application;\n"
      "  --kernel loads a firmware kernel.\n"
      "config save keeps the first BYTES (default 32768) of the device's configuration: the\n"
      "  device does not tell its size.");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help")) {
    Usage();
    // Exit status 2 when called without arguments, 0 for --help.
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  std::vector<std::string> words;
  Options options;
  bool save = false;
  // Options may appear anywhere. An option that takes a value but comes last falls through to the
  // unknown-option error.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--window" && hasValue)
      options.windowMs = std::atoi(argv[++i]);
    else if (arg == "--quiet" && hasValue)
      options.quietWindows = std::atoi(argv[++i]);
    else if (arg == "--timeout" && hasValue)
      options.timeoutMs = std::atoi(argv[++i]);
    else if (arg == "--retries" && hasValue)
      options.retries = std::atoi(argv[++i]);
    else if (arg == "--locate" && hasValue) {
      options.locate = true;
      options.locateValue = std::atoi(argv[++i]);
    } else if (arg == "--force-direct")
      options.forceDirect = true;
    else if (arg == "--save")
      save = true;
    else if (arg == "--iface" && hasValue)
      options.iface = std::atoi(argv[++i]);
    else if (arg == "--kernel")
      options.kernel = true;
    else if (arg == "--size" && hasValue)
      options.configSize = std::atoi(argv[++i]);
    else if (arg == "--clear")
      options.clear = true;
    else if (arg.starts_with("--")) {
      std::fprintf(stderr, "dsctool: unknown option %s\n", arg.c_str());
      return 2;
    } else
      words.push_back(arg);
  }

  std::string direction;
  if (command == "config") {
    // The direction word is removed so that the address is words[0], as for the other commands.
    if (words.empty() || (words[0] != "save" && words[0] != "load") || options.configSize <= 0) {
      Usage();
      return 2;
    }
    direction = words[0];
    words.erase(words.begin());
  }
  // The broadcast address is the default; only search can run without an address, because the
  // others call need first.
  uint32_t address = 0xFFFFFFFFu;
  if (!words.empty() && !ParseAddress(words[0].c_str(), &address)) {
    std::fprintf(stderr, "dsctool: %s is not an IPv4 address\n", words[0].c_str());
    return 2;
  }
  // Prints the usage when fewer positional words than needed were given.
  const auto need = [&](size_t count) {
    if (words.size() >= count) return true;
    Usage();
    return false;
  };

  int32_t result = DSC_OK;
  int32_t handle = -1;
  if (command == "search") {
    result = Search(address, options);
  } else if (command == "identify") {
    if (!need(1)) return 2;
    result = Identified(address, options, &handle);
  } else if (command == "locate") {
    if (!need(2)) return 2;
    result = Identified(address, options, &handle);
    if (result == DSC_OK) {
      result = dsc_Locate(handle, std::atoi(words[1].c_str()));
      std::printf("locate %s: %d\n", words[0].c_str(), result);
    }
  } else if (command == "login" || command == "restart") {
    if (!need(2)) return 2;
    result = Identified(address, options, &handle);
    if (result == DSC_OK) {
      result = dsc_Login(handle, words[1].c_str());
      std::printf("login %s: %d\n", words[0].c_str(), result);
    }
    if (result == DSC_OK && command == "restart") {
      result = save ? dsc_SaveAndRestart(handle) : dsc_Restart(handle);
      std::printf("restart %s: %d\n", words[0].c_str(), result);
    }
    // Logout happens only when every earlier step succeeded, and its result does not change the
    // exit status.
    if (result == DSC_OK) std::printf("logout %s: %d\n", words[0].c_str(), dsc_Logout(handle));
  } else if (command == "get") {
    if (!need(2)) return 2;
    result = Identified(address, options, &handle);
    if (result == DSC_OK) result = Get(handle, words[1], options);
  } else if (command == "set" || command == "upgrade" || command == "config" || command == "log") {
    // set needs address, password, name and a value; log needs address and password; upgrade and
    // config also need a file.
    const size_t wanted = command == "set" ? 4 : command == "log" ? 2 : 3;
    if (!need(wanted)) return 2;
    result = LoggedIn(address, words[1], options, &handle);
    if (result == DSC_OK) {
      if (command == "set")
        result = Set(handle, words[2], std::vector(words.begin() + 3, words.end()), options);
      else if (command == "upgrade")
        result = Upgrade(handle, words[2], options);
      else if (command == "config")
        result = Config(handle, direction, words[2], options);
      else
        result = Log(handle, options);
      // Logs out after the action whatever its result; the logout result is ignored.
      dsc_Logout(handle);
    }
  } else {
    Usage();
    return 2;
  }
  // Search uses its own handles, so this one is still -1 after a search.
  if (handle >= 0) dsc_Detach(handle);
  // Exit 1 for any failed device call; usage errors returned 2 earlier.
  return result == DSC_OK ? 0 : 1;
}
