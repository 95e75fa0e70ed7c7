#pragma once

// The LinkChannel of a QM on a serial port: 4800 baud, 8N1, raw, no flow control, DTR and RTS on.
// The port is held exclusively from Open to Close.

#include <termios.h>

#include <cstdint>
#include <string>

#include "link/system_clock_channel.h"

namespace qm {

enum class SerialOpenError : std::uint8_t {
  None,
  Missing,    // no such node
  Busy,       // held by another program or another worker; the port itself is there
  NotSerial,  // not a terminal, or a /dev/ttyS node with no UART behind it
  Rejected,   // the line settings were refused
};

// Each helper sets one aspect of the line on the struct; Open applies them all with one
// tcsetattr.
void SetRawMode(termios& settings);
// False, leaving the struct as it was, for a rate the terminal interface has no constant for.
bool SetBaudRate(termios& settings, unsigned baud);
void SetFrame8N1(termios& settings);
void SetNoFlowControl(termios& settings);
// Ignore the modem's carrier detect and switch the receiver on.
void SetLocalLine(termios& settings);

class SerialChannel final : public SystemClockChannel {
 public:
  SerialChannel() = default;
  ~SerialChannel() override;
  SerialChannel(const SerialChannel&) = delete;
  SerialChannel& operator=(const SerialChannel&) = delete;

  SerialOpenError Open(const std::string& devicePath);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  bool Send(std::uint8_t byte) override;
  // Failed once the device is gone (an unplugged adapter, a closed pseudo-terminal).
  Received Receive(std::uint32_t waitMs) override;

 private:
  int m_fd = -1;
};

}  // namespace qm
