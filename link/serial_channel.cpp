#include "link/serial_channel.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <utility>

namespace qm {

namespace {

constexpr unsigned kQmBaud = 4800;

// The one place where the operating system's reasons become ours.
SerialOpenError OpenErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return SerialOpenError::Missing;
    case EBUSY:
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
      return SerialOpenError::Busy;
    case ENOTTY:
    case ENXIO:
    case ENODEV:
    case EIO:
      return SerialOpenError::NotSerial;
    default:
      return SerialOpenError::Rejected;
  }
}

SerialOpenError Configure(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return OpenErrorOf(errno);
  // The exclusive mark set below does not bind root; the lock keeps a second worker out all the
  // same.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return OpenErrorOf(errno);
  // The 8250 driver keeps a node for every port it may have; where it found no UART the node
  // opens all the same and reports the type unknown. Other drivers do not answer the request.
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN)
    return SerialOpenError::NotSerial;

  SetRawMode(settings);
  SetBaudRate(settings, kQmBaud);
  SetFrame8N1(settings);
  SetNoFlowControl(settings);
  SetLocalLine(settings);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return OpenErrorOf(errno);

  // Pseudo-terminals and some adapters have no modem lines, which the QM does not need either.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
    return OpenErrorOf(errno);
  // Last, so that a port turned down above is not left marked.
  if (::ioctl(fd, TIOCEXCL) != 0) return OpenErrorOf(errno);
  return SerialOpenError::None;
}

}  // namespace

void SetRawMode(termios& settings) {
  settings.c_iflag &= ~tcflag_t{IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL};
  settings.c_oflag &= ~tcflag_t{OPOST};
  settings.c_lflag &= ~tcflag_t{ECHO | ECHONL | ICANON | ISIG | IEXTEN};
  // A read returns what has come at once; poll does the waiting.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

bool SetBaudRate(termios& settings, unsigned baud) {
  static constexpr std::array<std::pair<unsigned, speed_t>, 8> kRates{{
      {1200, B1200},
      {2400, B2400},
      {4800, B4800},
      {9600, B9600},
      {19200, B19200},
      {38400, B38400},
      {57600, B57600},
      {115200, B115200},
  }};
  for (const auto& [rate, constant] : kRates) {
    if (rate == baud) {
      ::cfsetispeed(&settings, constant);
      ::cfsetospeed(&settings, constant);
      return true;
    }
  }
  return false;
}

void SetFrame8N1(termios& settings) {
  settings.c_cflag &= ~tcflag_t{CSIZE | PARENB | CSTOPB};
  settings.c_cflag |= CS8;
  settings.c_iflag &= ~tcflag_t{INPCK};
}

void SetNoFlowControl(termios& settings) {
  settings.c_cflag &= ~tcflag_t{CRTSCTS};
  settings.c_iflag &= ~tcflag_t{IXON | IXOFF | IXANY};
}

void SetLocalLine(termios& settings) {
  settings.c_cflag |= CLOCAL | CREAD;
}

SerialChannel::~SerialChannel() {
  Close();
}

SerialOpenError SerialChannel::Open(const std::string& devicePath) {
  Close();
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenErrorOf(errno);
  const SerialOpenError error = Configure(fd);
  if (error != SerialOpenError::None) {
    ::close(fd);
    return error;
  }
  m_fd = fd;
  return SerialOpenError::None;
}

void SerialChannel::Close() {
  if (m_fd < 0) return;
  // A pseudo-terminal keeps the exclusive mark after the close while its master is open, and
  // would turn the next opener away.
  ::ioctl(m_fd, TIOCNXCL);
  ::close(m_fd);
  m_fd = -1;
}

bool SerialChannel::Send(std::uint8_t byte) {
  if (m_fd < 0) return false;
  ssize_t written = 0;
  do {
    written = ::write(m_fd, &byte, 1);
  } while (written < 0 && errno == EINTR);
  return written == 1;
}

Received SerialChannel::Receive(std::uint32_t waitMs) {
  if (m_fd < 0) return {.status = ReceiveStatus::Failed};
  pollfd watch{.fd = m_fd, .events = POLLIN, .revents = 0};
  const int ready = ::poll(&watch, 1, static_cast<int>(std::min<std::uint32_t>(waitMs, INT_MAX)));
  if (ready < 0 && errno != EINTR) return {.status = ReceiveStatus::Failed};
  if (ready <= 0) return {};
  std::uint8_t byte = 0;
  const ssize_t count = ::read(m_fd, &byte, 1);
  if (count == 1) return {.status = ReceiveStatus::Byte, .byte = byte};
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return {};
  // EIO, or a hang-up with nothing left to read: the device has gone.
  if (count < 0 || (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
    return {.status = ReceiveStatus::Failed};
  return {};
}

}  // namespace qm
