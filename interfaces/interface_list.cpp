#include "interfaces/interface_list.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "core/i18n/cp1252.h"

namespace qm {

namespace {

constexpr std::uint32_t kBroadcastScope = 0xFFFFFFFFu;
constexpr std::size_t kNameBufferSize = 40;
// DeviceClass to Mac; the two bytes after the Mac are not kept.
constexpr std::size_t kCopiedRecordBytes = 26;

// The records of the running search; the callback has no argument to carry them.
thread_local std::vector<DSINFO>* t_deviceList = nullptr;

// CollectDevice: the search's callback. Without a record a listening window has ended with
// nothing new, and the search stops there.
std::int32_t DSC_API CollectDevice(const DSINFO* record) {
  if (!record) return 0;
  try {
    DSINFO copy{};
    std::memcpy(&copy, record, kCopiedRecordBytes);
    t_deviceList->push_back(copy);
    return 1;
  } catch (...) {
    // Nothing may leave through the library's frames.
    return 0;
  }
}

// A 32-bit field as the program reads it, lowest-order byte first, whatever the host.
std::uint32_t LittleEndian(const void* field) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), field, bytes.size());
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

bool IdentifierCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// "IP_" + name is then an identifier, as a control name must be.
bool OrdinaryName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IdentifierCharacter);
}

// Every character that an identifier cannot hold becomes one '_'.
std::string IdentifierOf(std::string_view utf8) {
  std::string result;
  for (const char c : utf8) {
    if (IdentifierCharacter(c)) {
      result += c;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      result += '_';
    }
  }
  return result;
}

std::string UniqueName(const std::string& wanted, const std::set<std::string>& taken) {
  std::string name = wanted;
  for (int n = 2; taken.contains(name); ++n) name = wanted + "_" + std::to_string(n);
  return name;
}

}  // namespace

std::string IPToString(std::uint32_t value) {
  return std::to_string(value & 0xFF) + "." + std::to_string((value >> 8) & 0xFF) + "." +
         std::to_string((value >> 16) & 0xFF) + "." + std::to_string(value >> 24);
}

std::vector<DeviceServer> SearchDeviceServers(const VexoSdkExpl& sdk) {
  if (!sdk.Complete()) return {};
  std::vector<DSINFO> deviceList;
  t_deviceList = &deviceList;
  const std::int32_t result = sdk.EnumSearch()(kBroadcastScope, CollectDevice);
  t_deviceList = nullptr;
  if (result != DSC_OK) return {};

  std::vector<DeviceServer> found;
  for (const DSINFO& record : deviceList) {
    if (LittleEndian(record.DeviceClass) != kQmDeviceClass) continue;
    std::int32_t handle = -1;
    if (sdk.Attach()(&record, &handle) != DSC_OK) continue;
    // The library leaves the last byte alone, which keeps the name terminated.
    std::array<char, kNameBufferSize> name{};
    if (sdk.GetName()(handle, name.data()) != DSC_OK) continue;
    DeviceServer server;
    server.name = Cp1252ToUtf8(std::string_view(name.data(), ::strnlen(name.data(), name.size())));
    server.address = IPToString(LittleEndian(&record.ReportedAddress));
    std::copy(std::begin(record.Mac), std::end(record.Mac), server.mac.begin());
    server.record = record;
    server.handle = handle;
    found.push_back(std::move(server));
  }
  return found;
}

std::vector<InterfaceEntry> ListInterfaces(const std::vector<ComPort>& ports,
                                           const std::vector<DeviceServer>& deviceServers) {
  std::vector<InterfaceEntry> entries;
  int row = kFirstInterfaceRow;
  std::set<std::string> taken;
  for (const ComPort& port : ports) {
    InterfaceEntry& entry = entries.emplace_back();
    entry.name = port.Name();
    entry.row = row++;
    entry.comPort = port;
    taken.insert(entry.name);
  }

  std::map<std::string, int> sharing;
  for (const DeviceServer& server : deviceServers) ++sharing[server.name];
  const std::size_t firstServer = entries.size();
  for (const DeviceServer& server : deviceServers) {
    InterfaceEntry& entry = entries.emplace_back();
    entry.row = row++;
    entry.hint = server.address;
    entry.deviceServer = server;
    if (OrdinaryName(server.name) && sharing[server.name] == 1) {
      entry.name = kDeviceServerPrefix + server.name;
      taken.insert(entry.name);
    }
  }
  // Named after the ordinary ones, so that none of those has to give way.
  for (std::size_t i = firstServer; i < entries.size(); ++i) {
    InterfaceEntry& entry = entries[i];
    if (!entry.name.empty()) continue;
    std::string wanted = kDeviceServerPrefix + IdentifierOf(entry.deviceServer->name);
    if (wanted.back() != '_') wanted += '_';
    wanted += IdentifierOf(entry.hint);
    entry.name = UniqueName(wanted, taken);
    taken.insert(entry.name);
  }
  return entries;
}

InterfaceSurvey SurveyInterfaces(VexoSdkExpl& sdk, const SerialPortMap& ports, unsigned highest) {
  InterfaceSurvey survey;
  try {
    sdk.LoadSdkLibrary();
  } catch (const SdkAssertionFailure& failure) {
    survey.bindingFailure = failure.what();
  }
  if (sdk.State() != SdkState::Loaded) survey.libraryMissing = sdk.LoadFailure();
  survey.entries = ListInterfaces(ProbeComPorts(ports, highest), SearchDeviceServers(sdk));
  return survey;
}

std::optional<std::size_t> PreselectedEntry(const std::vector<InterfaceEntry>& entries,
                                            std::string_view readInterface) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].comPort && entries[i].name == readInterface) return i;
  return std::nullopt;
}

std::vector<const InterfaceEntry*> DeviceServersNamed(const std::vector<InterfaceEntry>& entries,
                                                      std::string_view entryName) {
  std::vector<const InterfaceEntry*> named;
  for (const InterfaceEntry& entry : entries)
    if (entry.deviceServer && entry.name == entryName) return {&entry};
  if (!entryName.starts_with(kDeviceServerPrefix)) return {};
  const std::string_view deviceName =
      entryName.substr(std::string_view(kDeviceServerPrefix).size());
  for (const InterfaceEntry& entry : entries)
    if (entry.deviceServer && entry.deviceServer->name == deviceName) named.push_back(&entry);
  return named;
}

}  // namespace qm
