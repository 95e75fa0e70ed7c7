/*
 * Lists the COM ports and device servers that the program's dialog would offer, one line each, and
 * turns IP_ names into addresses. SurveyInterfaces binds the SDK library, applies any search
 * window from the environment and then runs the shared survey with the program folder's port map.
 * ResolveDeviceServers takes that survey's entries and fills in the address of each Ip interface
 * that still has none.
 */
#include "tools/qmctl/interface_listing.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settings_file.h"

namespace qmctl {

namespace {

// Writes two lower-case hex digits per byte with colons between, keeping leading zeros: 0x1E gives
// "1e" and 0x00 gives "00".
std::string MacText(const std::array<uint8_t, 6>& mac) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : mac) {
    if (!text.empty()) text += ':';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string Names(const std::vector<const qm::InterfaceEntry*>& entries) {
  std::string names;
  for (const qm::InterfaceEntry* entry : entries) {
    if (!names.empty()) names += ", ";
    names += entry->name;
  }
  // Returns "none" so the error text still reads well when the search found no device server.
  return names.empty() ? "none" : names;
}

// Tests shorten the search's listening window, which is a second by default.
void SetSearchWindow(const qm::VexoSdkExpl& sdk) {
  const char* text = std::getenv("QMCTL_SEARCH_WINDOW_MS");
  if (!text) return;
  const std::string_view value = text;
  int32_t window = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), window);
  // Only a positive int32 is accepted: "0", "-5", "", "1s" and values past its range all throw.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || window <= 0)
    throw UsageError("QMCTL_SEARCH_WINDOW_MS is not a number of milliseconds: " +
                     std::string(value));
  // Applied only when sdk.Complete() holds; otherwise the value is checked but has no effect.
  if (sdk.Complete()) sdk.SetSearchOpt()(window, -1);
}

}  // namespace

std::string InterfaceLine(const qm::InterfaceEntry& entry) {
  if (entry.comPort)
    return entry.name + " device=" + entry.comPort->devicePath +
           " state=" + qm::ComPortStateText(entry.comPort->state);
  return entry.name + " address=" + entry.hint + " mac=" + MacText(entry.deviceServer->mac) +
         " name=" + entry.deviceServer->name;
}

qm::InterfaceSurvey SurveyInterfaces(std::FILE* err) {
  qm::VexoSdkExpl& sdk = qm::ProgramSdk();
  sdk.SetLibraryName(qm::kSdkLibraryFile);
  // Bound ahead of the survey, so that the search runs with the window asked for; the survey
  // then finds the binding done and reports its outcome.
  try {
    sdk.LoadSdkLibrary();
  } catch (const qm::SdkAssertionFailure& failure) {
    // A failed load is only reported; the survey still runs and lists the COM ports.
    std::fprintf(err, "qmctl: %s; device servers are not listed\n", failure.what());
  }
  SetSearchWindow(sdk);
  qm::InterfaceSurvey survey =
      qm::SurveyInterfaces(sdk, qm::SerialPortMap::Load(qm::ProgramFolder()));
  if (!survey.libraryMissing.empty())
    std::fprintf(err, "qmctl: device servers are not listed: %s\n", survey.libraryMissing.c_str());
  return survey;
}

void ResolveDeviceServers(std::vector<Interface>& interfaces,
                          const std::vector<qm::InterfaceEntry>& entries) {
  std::vector<const qm::InterfaceEntry*> servers;
  for (const qm::InterfaceEntry& entry : entries)
    if (entry.deviceServer) servers.push_back(&entry);
  for (Interface& interface : interfaces) {
    // IP: interfaces already carry their address, so only IP_ names are looked up.
    if (interface.kind != Interface::Kind::Ip || !interface.address.empty()) continue;
    const std::vector<const qm::InterfaceEntry*> named =
        qm::DeviceServersNamed(entries, interface.name);
    if (named.empty())
      throw UsageError("no device server named " + interface.name +
                       " (device servers found: " + Names(servers) + ")");
    if (named.size() > 1)
      throw UsageError(interface.name + " names " + std::to_string(named.size()) +
                       " device servers: " + Names(named));
    // Exactly one match remains at this point, and its hint becomes the address.
    interface.address = named.front()->hint;
  }
}

}  // namespace qmctl
