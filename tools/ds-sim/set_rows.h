// Changes of a simulated device's settings on the session channel, and the reads that only the
// session serves. A change writes the value that the matching datagram read serves
// (tools/ds-sim/get_rows.h); secrets are unmasked with the password of the session's login and
// the tick sent with them, and kept in clear for tests to see.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dssim {

// Kept per read command and key: tools/ds-sim/get_rows.h.
struct DeviceSettings;

struct MailAccountSetting {
  std::string account;
  std::string password;
};

struct PppAuthSetting {
  uint8_t count = 0;
  std::array<std::string, 16> names;
  std::array<std::string, 16> passwords;
};

// What the session keeps beside the read values.
struct SessionSettings {
  std::string privateKey;
  MailAccountSetting mail;
  // Per port 1 to 16: the command 113 payload with the password in clear.
  std::map<uint8_t, std::vector<uint8_t>> ppp;
  PppAuthSetting pppAuth;
  uint32_t tick = 0x51C0FFEE;  // sent with secrets in replies; moves on with each one
};

struct SessionAnswer {
  uint8_t status;
  std::vector<uint8_t> payload;
};

bool isSettingCommand(uint8_t command);

// The device's answer to a setting frame of an authenticated session. password is the device's
// login password (command 17 changes it); loginPassword the one the session logged in with.
SessionAnswer answerSetting(DeviceSettings& settings, SessionSettings& session,
                            std::string& password, const std::string& loginPassword,
                            uint8_t command, std::span<const uint8_t> payload);

}  // namespace dssim
