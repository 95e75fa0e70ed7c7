// In-process simulator of device servers: each device answers the datagram channel (UDP 4800)
// and the session channel (TCP 4900) on its own address, with switchable faults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ds-sim/set_rows.h"
#include "tools/ds-sim/stream_rows.h"

namespace dssim {

struct Faults {
  bool silent = false;                       // log requests but answer nothing
  uint8_t datagramStatus = 0;                // status byte of datagram replies
  std::optional<uint32_t> datagramSequence;  // replaces the echoed sequence value
  std::optional<uint8_t> sessionStatus;      // replaces the status of every session reply
  bool splitSessionReply = false;            // first 2 bytes, then the rest 50 ms later
  int delayMs = 0;                           // before each reply, on both channels
  uint8_t authFailStatus = 0xFE;
  size_t datagramCut = 0;  // datagram replies cut to this many bytes (0: whole)
};

struct DeviceConfig {
  std::string address;      // dotted IPv4 the device reports and replies from
  std::string bindAddress;  // empty = address; "0.0.0.0" to hear broadcasts
  std::array<uint8_t, 4> deviceClass{};
  std::array<uint8_t, 2> modelId{};
  std::array<uint8_t, 6> mac{};
  std::string name;
  std::string password;
  int ports = 4;  // serial ports the device reports
  Faults faults;
};

enum class Channel { Datagram, Session };

struct LogEntry {
  int device;  // index into the config list
  Channel channel;
  std::string peerAddress;
  uint16_t peerPort;
  std::vector<uint8_t> bytes;  // the whole datagram, or one whole session frame
};

class Simulator {
 public:
  // Gets one line per request, accepted restart and locate, on the event-loop thread.
  using EventSink = std::function<void(const std::string& line)>;

  explicit Simulator(std::vector<DeviceConfig> devices);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds UDP 4800 and TCP 4900 of every device and starts the event loop.
  bool start(std::string* error);
  void stop();
  // Takes effect for the next start().
  void setEventSink(EventSink sink);

  std::vector<LogEntry> log() const;
  void clearLog();
  size_t count(int device, Channel channel) const;
  void setFaults(int device, const Faults& faults);
  std::vector<int> restartModes(int device) const;
  std::vector<uint16_t> locateValues(int device) const;
  // What the device keeps for a read command and key (tools/ds-sim/get_rows.h).
  void setSetting(int device, uint8_t command, uint16_t key, std::vector<uint8_t> value);
  std::optional<std::vector<uint8_t>> setting(int device, uint8_t command, uint16_t key) const;
  // Secrets and session-side settings the device keeps in clear (tools/ds-sim/set_rows.h).
  SessionSettings sessionSettings(int device) const;
  // What the device holds of upgrades, configurations, banks and its log, and its stream faults.
  StreamState streams(int device) const;
  void editStreams(int device, const std::function<void(StreamState&)>& edit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "00:11:22:33:44:55".
bool parseMac(std::string_view text, std::array<uint8_t, 6>* mac);
// Exactly 2 * out.size() hex digits, no separators.
bool parseHex(std::string_view text, std::span<uint8_t> out);
std::string toHex(std::span<const uint8_t> bytes);
// One --device argument of ds-sim: comma-separated key=value fields and flags.
bool parseDeviceDescription(std::string_view description, DeviceConfig* device, std::string* error);

}  // namespace dssim
