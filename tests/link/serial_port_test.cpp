/*
 * Tests the Linux serial side of the link in three groups. First, the termios helpers and the baud
 * rate setter, each checked on a bare termios value. Next, the port map that turns COM names into
 * device paths: COMn is /dev/ttyS(n-1) by default, and a ports file can add or override entries.
 * Last, SerialChannel on a pseudo-terminal, whose master side plays the QM. Most tests are case
 * tables run in a loop, with SCOPED_TRACE naming the failing case.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "link/serial_channel.h"
#include "link/serial_port_map.h"

namespace qm {
namespace {

// ---- termios helpers

struct FlagChange {
  // Bits the helper must set and bits it must clear; every other bit of that flag word must keep
  // its starting value.
  tcflag_t set = 0;
  tcflag_t cleared = 0;
};

// One helper under test, with the change it must make to each of the four flag words.
struct HelperCase {
  const char* what;
  void (*apply)(termios&);
  FlagChange iflag, oflag, cflag, lflag;
  bool readsReturnAtOnce;  // VMIN and VTIME 0
};

// Each helper runs once from all bits off and once from all bits on, so a missing set shows in the
// first run and a missing clear in the second. Example: SetLocalLine from 0 must give exactly
// CLOCAL | CREAD.
TEST(SerialSettingsTest, EachHelperChangesItsOwnFlagsAndNothingElse) {
  // what, helper, {set, cleared} of c_iflag, c_oflag, c_cflag, c_lflag, reads return at once
  const HelperCase cases[] = {
      {"raw",
       SetRawMode,
       {0, IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL},
       {0, OPOST},
       {},
       {0, ECHO | ECHONL | ICANON | ISIG | IEXTEN},
       true},
      {"8N1", SetFrame8N1, {0, INPCK}, {}, {CS8, PARENB | CSTOPB}, {}, false},
      {"no flow control", SetNoFlowControl, {0, IXON | IXOFF | IXANY}, {}, {0, CRTSCTS}, {}, false},
      {"local line", SetLocalLine, {}, {}, {CLOCAL | CREAD, 0}, {}, false},
  };
  for (const HelperCase& c : cases) {
    for (const tcflag_t start : {tcflag_t{0}, ~tcflag_t{0}}) {
      SCOPED_TRACE(std::string(c.what) + (start == 0 ? " from all off" : " from all on"));
      termios settings{};
      settings.c_iflag = settings.c_oflag = settings.c_cflag = settings.c_lflag = start;
      // Every control character starts at 0x7F. A helper that writes VMIN or VTIME, or any other
      // slot, then shows up unless it is meant to.
      std::memset(settings.c_cc, 0x7F, sizeof settings.c_cc);
      c.apply(settings);
      // For SetFrame8N1's c_cflag from all bits on: PARENB and CSTOPB come out 0, and every other
      // bit, CS8 included, stays 1.
      const auto expected = [start](FlagChange change) {
        return (start | change.set) & ~change.cleared;
      };
      EXPECT_EQ(settings.c_iflag, expected(c.iflag));
      EXPECT_EQ(settings.c_oflag, expected(c.oflag));
      EXPECT_EQ(settings.c_cflag, expected(c.cflag));
      EXPECT_EQ(settings.c_lflag, expected(c.lflag));
      // Only raw mode zeroes VMIN and VTIME, so a read returns at once with what is there; every
      // other helper must leave the 0x7F marker.
      const cc_t wait = c.readsReturnAtOnce ? 0 : 0x7F;
      EXPECT_EQ(settings.c_cc[VMIN], wait);
      EXPECT_EQ(settings.c_cc[VTIME], wait);
    }
  }
}

// Both speeds start at B300. A known rate (4800, 9600) returns true and sets input and output
// alike. An unknown one (4801, 0) returns false and leaves both at B300.
TEST(SerialSettingsTest, BaudRateSetsBothDirectionsOrNothing) {
  const struct {
    unsigned baud;
    bool known;
    speed_t speed;
  } cases[] = {{4800, true, B4800}, {9600, true, B9600}, {4801, false, B300}, {0, false, B300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    termios settings{};
    cfsetispeed(&settings, B300);
    cfsetospeed(&settings, B300);
    EXPECT_EQ(SetBaudRate(settings, c.baud), c.known);
    EXPECT_EQ(cfgetispeed(&settings), c.speed);
    EXPECT_EQ(cfgetospeed(&settings), c.speed);
  }
}

// ---- the port map

TEST(SerialPortMapTest, ComPortsAreTheTtySNodesByDefault) {
  // A map built without a file holds only the defaults.
  const SerialPortMap ports;
  const struct {
    const char* name;
    std::optional<std::string> path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},     {"COM3", "/dev/ttyS2"},  {"com3", "/dev/ttyS2"},
      {"COM256", "/dev/ttyS255"}, {"COM0", std::nullopt},  {"COM257", std::nullopt},
      {"COM", std::nullopt},      {"COM3 ", std::nullopt}, {"COMX", std::nullopt},
      {"IP_QM1", std::nullopt},   {"", std::nullopt},
  };
  // The prefix is matched without regard to case, the number must be 1 to 256, and nothing may
  // follow it. So COM256 gives /dev/ttyS255, while COM0, COM257, "COM3 " and "COM" give nothing.
  for (const auto& c : cases) EXPECT_EQ(ports.DevicePath(c.name), c.path) << c.name;
}

// The parser passes over comment and empty lines, trims blanks and a trailing CR around name and
// value, and accepts a lower-case name. It drops lines with no '=', an empty value, a number out
// of range, a name that is not COM plus digits, or no name at all. The last line counts without a
// newline.
TEST(SerialPortMapTest, FileLinesAddOrOverridePortsAndBadLinesArePassedOver) {
  const SerialPortMap ports = SerialPortMap::Parse(
      "# adapters of the workshop PC\n"
      "COM1=/dev/ttyUSB0\n"
      "\n"
      "   COM12 =  /dev/ttyACM1  \r\n"
      "com13=/dev/serial/by-id/usb-FTDI-if00-port0\n"
      "# COM2=/dev/ttyUSB9\n"
      "COM4\n"
      "COM5=\n"
      "COM300=/dev/ttyUSB3\n"
      "COMX=/dev/ttyUSB4\n"
      "IP_QM=/dev/ttyUSB5\n"
      "=/dev/ttyUSB6\n"
      "COM6=/dev/ttyUSB1");
  // COM2, COM4 and COM5 keep their defaults, because their only file lines are commented out or
  // bad.
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "/dev/ttyUSB0"},
      {"COM12", "/dev/ttyACM1"},
      {"COM13", "/dev/serial/by-id/usb-FTDI-if00-port0"},
      {"COM6", "/dev/ttyUSB1"},
      {"COM2", "/dev/ttyS1"},
      {"COM4", "/dev/ttyS3"},
      {"COM5", "/dev/ttyS4"},
  };
  for (const auto& c : cases) EXPECT_EQ(ports.DevicePath(c.name), c.path) << c.name;
  // A line cannot add a port outside 1 to 256.
  EXPECT_EQ(ports.DevicePath("COM300"), std::nullopt);
}

// Without a ports file, Load falls back to the defaults. Once QM_DISPLAY_128.ports exists in the
// folder, its lines take over.
TEST(SerialPortMapTest, LoadReadsThePortsFileOfTheProgramFolder) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm_ports_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer and a fresh,
  // empty folder results.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;

  EXPECT_EQ(SerialPortMap::Load(folder).DevicePath("COM5"), "/dev/ttyS4");
  std::ofstream(folder / "QM_DISPLAY_128.ports") << "COM5=/dev/ttyUSB0\n";
  EXPECT_EQ(SerialPortMap::Load(folder).DevicePath("COM5"), "/dev/ttyUSB0");

  std::filesystem::remove_all(folder);
}

// ---- the channel on a pseudo-terminal

class PseudoTerminal {
 public:
  // Opens a master, grants and unlocks its slave, and stores the slave's path for SerialChannel to
  // open. Any failed step throws with errno. O_NOCTTY keeps the terminal from becoming the test
  // process's controlling terminal.
  PseudoTerminal() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0)
      throw std::system_error(errno, std::generic_category(), "pseudo-terminal");
    m_slavePath = name;
  }
  ~PseudoTerminal() { CloseMaster(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slavePath() const { return m_slavePath; }
  int master() const { return m_master; }
  // Safe to call twice. Tests call it early so that the slave side loses its far end.
  void CloseMaster() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
  }

 private:
  int m_master = -1;
  std::string m_slavePath;
};

// Open must leave 4800 baud in both directions, 8 data bits with no parity, one stop bit, no
// hardware or software flow control, a local line with the receiver on, no CR translation, and raw
// input without echo or signals.
TEST(SerialChannelTest, OpenSetsTheLineForTheQm) {
  PseudoTerminal terminal;
  SerialChannel channel;
  ASSERT_EQ(channel.Open(terminal.slavePath()), SerialOpenError::None);

  // The settings belong to the terminal, so the master side shows them.
  termios settings{};
  ASSERT_EQ(tcgetattr(terminal.master(), &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), B4800);
  EXPECT_EQ(cfgetispeed(&settings), B4800);
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
            tcflag_t{CS8 | CLOCAL | CREAD});
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL), tcflag_t{0});
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), tcflag_t{0});
}

// The holder keeps the slave open, so a second Open of the same path must report Busy. A missing
// path gives Missing; /dev/null and a plain file are not terminals and give NotSerial. A failed
// Open must leave the channel closed.
TEST(SerialChannelTest, OpenFailsForAPortThatIsTakenMissingOrNoSerialLine) {
  PseudoTerminal terminal;
  SerialChannel holder;
  ASSERT_EQ(holder.Open(terminal.slavePath()), SerialOpenError::None);
  const std::filesystem::path plainFile =
      std::filesystem::temp_directory_path() / ("qm_not_a_port_" + std::to_string(::getpid()));
  std::ofstream(plainFile) << "x";

  const struct {
    std::string path;
    SerialOpenError error;
  } cases[] = {
      {terminal.slavePath(), SerialOpenError::Busy},
      {"/dev/qm-no-such-port", SerialOpenError::Missing},
      {"/dev/null", SerialOpenError::NotSerial},
      {plainFile.string(), SerialOpenError::NotSerial},
  };
  for (const auto& c : cases) {
    SerialChannel channel;
    EXPECT_EQ(channel.Open(c.path), c.error) << c.path;
    EXPECT_FALSE(channel.IsOpen()) << c.path;
  }
  std::filesystem::remove(plainFile);

  // Once the holder closes, the port opens again, so Close gives up whatever made the port busy.
  holder.Close();
  SerialChannel next;
  EXPECT_EQ(next.Open(terminal.slavePath()), SerialOpenError::None);
}

TEST(SerialChannelTest, MovesSingleBytesBothWays) {
  PseudoTerminal terminal;
  SerialChannel channel;
  ASSERT_EQ(channel.Open(terminal.slavePath()), SerialOpenError::None);

  // With nothing written yet, a zero wait returns TimedOut at once instead of blocking.
  EXPECT_EQ(channel.Receive(0).status, ReceiveStatus::TimedOut);
  const unsigned char fromQm[] = {0xCC, 0x02};
  // Bytes written on the master arrive at the channel one per Receive, in order.
  ASSERT_EQ(::write(terminal.master(), fromQm, sizeof fromQm), 2);
  for (const unsigned char expected : fromQm) {
    const Received received = channel.Receive(1000);
    EXPECT_EQ(received.status, ReceiveStatus::Byte);
    EXPECT_EQ(received.byte, expected);
  }

  EXPECT_TRUE(channel.Send(0xAA));
  unsigned char toQm = 0;
  // The byte Send puts on the slave is read back on the master.
  ASSERT_EQ(::read(terminal.master(), &toQm, 1), 1);
  EXPECT_EQ(toQm, 0xAA);
}

// With the master closed the slave hangs up. Receive must then report Failed, not TimedOut, so
// callers can tell a lost device from a silent one.
TEST(SerialChannelTest, ReceiveFailsOnceTheDeviceIsGone) {
  PseudoTerminal terminal;
  SerialChannel channel;
  ASSERT_EQ(channel.Open(terminal.slavePath()), SerialOpenError::None);
  terminal.CloseMaster();
  EXPECT_EQ(channel.Receive(1000).status, ReceiveStatus::Failed);
}

// Uses the real clock. Tick is in milliseconds, and the unsigned cast keeps the difference right
// if the count wraps between the two calls.
TEST(SerialChannelTest, TickCountsMillisecondsOfTheSleeps) {
  SerialChannel channel;
  const std::uint32_t before = channel.Tick();
  channel.Sleep(20);
  EXPECT_GE(static_cast<std::uint32_t>(channel.Tick() - before), 20u);
}

}  // namespace
}  // namespace qm
