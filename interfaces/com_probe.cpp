#include "interfaces/com_probe.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace qm {

namespace {

// An open refused because someone else has the port is the "access denied" of a held port; any
// other refusal means there is no port.
bool HeldBySomeoneElse(int error) {
  return error == EBUSY || error == EACCES || error == EPERM || error == EWOULDBLOCK;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::optional<ComPortState> ProbeComPort(const std::string& devicePath) {
  // Non-blocking: a port waiting for its carrier would hold the probe up.
  const Descriptor port(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (port.Get() < 0) {
    if (HeldBySomeoneElse(errno)) return ComPortState::Held;
    return std::nullopt;
  }
  termios settings{};
  if (::tcgetattr(port.Get(), &settings) != 0) return std::nullopt;
  // The transfer holds its port with this lock as well as the exclusive mark, which does not
  // bind root.
  if (::flock(port.Get(), LOCK_EX | LOCK_NB) != 0)
    return HeldBySomeoneElse(errno) ? std::optional(ComPortState::Held) : std::nullopt;
  serial_struct serial{};
  if (::ioctl(port.Get(), TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN)
    return std::nullopt;
  return ComPortState::Free;
}

std::vector<ComPort> ProbeComPorts(const SerialPortMap& ports, unsigned highest) {
  std::vector<ComPort> usable;
  for (unsigned number = 1; number <= highest && number <= kMaxComPort; ++number) {
    const std::optional<std::string> path = ports.DevicePath(number);
    if (!path) continue;
    if (const std::optional<ComPortState> state = ProbeComPort(*path))
      usable.push_back({number, *path, *state});
  }
  return usable;
}

const char* ComPortStateText(ComPortState state) {
  return state == ComPortState::Held ? "held" : "free";
}

}  // namespace qm
