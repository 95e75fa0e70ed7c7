// dsctool: finds device servers and talks to them through libVEXO_SDK, one line per result, so
// that an operator or a script can try the library without writing a program.

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexo_sdk.h"

namespace {

struct Options {
  int windowMs = -1;
  int quietWindows = -1;
  int timeoutMs = -1;
  int retries = -1;
  bool locate = false;
  int locateValue = 0;
  bool forceDirect = false;
};

std::vector<DSINFO> g_found;

int32_t DSC_API Collect(const DSINFO* record) {
  if (record) g_found.push_back(*record);
  return 1;
}

std::string Dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{address};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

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

void Print(const DSINFO& record) {
  std::printf("device mac=%s class=%s model=%s reported=%s reply=%s local=%s direct=%d\n",
              Hex(record.Mac, 6, ":").c_str(), Hex(record.DeviceClass, 4, "").c_str(),
              Hex(record.ModelId, 2, "").c_str(), Dotted(record.ReportedAddress).c_str(),
              Dotted(record.ReplyAddress).c_str(), Dotted(record.LocalAddress).c_str(),
              record.Flags & DSINFO_FLAG_DIRECT);
}

bool ParseAddress(const char* text, uint32_t* address) {
  in_addr in{};
  if (inet_pton(AF_INET, text, &in) != 1) return false;
  *address = in.s_addr;
  return true;
}

int Attach(DSINFO record, const Options& options, int32_t* handle) {
  const int32_t result = dsc_Attach(&record, handle);
  if (result == DSC_OK) dsc_LibSetTimeout(*handle, options.timeoutMs, options.retries);
  return result;
}

// A record holding only the address is completed by the device's identify reply.
int Identified(uint32_t address, const Options& options, int32_t* handle) {
  DSINFO record{};
  record.ReplyAddress = address;
  record.Flags = DSINFO_FLAG_DIRECT;
  int32_t result = Attach(record, options, handle);
  if (result != DSC_OK) return result;
  result = dsc_GetDSINFO(*handle, &record);
  std::printf("identify %s: %d\n", Dotted(address).c_str(), result);
  if (result == DSC_OK) Print(record);
  return result;
}

int Search(uint32_t scope, const Options& options) {
  dsc_SetSearchOpt(options.windowMs, options.quietWindows);
  const int32_t result = dsc_EnumSearch(scope, Collect);
  for (const DSINFO& record : g_found) Print(record);
  std::printf("search: %d, %zu device(s)\n", result, g_found.size());
  if (result != DSC_OK) return result;
  if (!options.locate) return DSC_OK;
  int32_t worst = DSC_OK;
  for (DSINFO record : g_found) {
    if (options.forceDirect) record.Flags |= DSINFO_FLAG_DIRECT;
    int32_t handle = -1;
    int32_t located = Attach(record, options, &handle);
    if (located == DSC_OK) located = dsc_Locate(handle, options.locateValue);
    std::printf("locate %s: %d\n", Dotted(record.ReplyAddress).c_str(), located);
    dsc_Detach(handle);
    if (located != DSC_OK) worst = located;
  }
  return worst;
}

void Usage() {
  std::puts(
      "usage: dsctool search [ADDRESS] [--window MS] [--quiet N] [--locate VALUE] "
      "[--force-direct]\n"
      "       dsctool identify ADDRESS\n"
      "       dsctool locate ADDRESS VALUE\n"
      "       dsctool login ADDRESS PASSWORD\n"
      "       dsctool restart ADDRESS PASSWORD [--save]\n"
      "common: [--timeout MS] [--retries N]\n"
      "Without ADDRESS, search asks by broadcast. Exit status 0 when every result is 1.");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help")) {
    Usage();
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  std::vector<std::string> words;
  Options options;
  bool save = false;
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
    else if (arg.starts_with("--")) {
      std::fprintf(stderr, "dsctool: unknown option %s\n", arg.c_str());
      return 2;
    } else
      words.push_back(arg);
  }

  uint32_t address = 0xFFFFFFFFu;
  if (!words.empty() && !ParseAddress(words[0].c_str(), &address)) {
    std::fprintf(stderr, "dsctool: %s is not an IPv4 address\n", words[0].c_str());
    return 2;
  }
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
    if (result == DSC_OK) std::printf("logout %s: %d\n", words[0].c_str(), dsc_Logout(handle));
  } else {
    Usage();
    return 2;
  }
  if (handle >= 0) dsc_Detach(handle);
  return result == DSC_OK ? 0 : 1;
}
