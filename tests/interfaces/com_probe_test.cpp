/*
 * Checks how ProbeComPort classifies a device node and how ProbeComPorts walks a COM port map. A
 * free pseudo-terminal comes back Free and one opened by a SerialChannel comes back Held, while a
 * missing path or a plain file give no state and are left out of the list. The fixture sets up one
 * node of each kind, and the list is checked for order and for the highest port number.
 */
#include "interfaces/com_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "link/serial_channel.h"
#include "tests/interfaces/pseudo_terminal.h"
#include "tests/support/temp_folder.h"

namespace qm {
namespace {

class ComProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_free.Valid());
    ASSERT_TRUE(m_held.Valid());
    // Opened here, m_holder keeps m_held's slave side open for the whole test; as a later member
    // it is destroyed before m_held.
    ASSERT_EQ(m_holder.Open(m_held.SlavePath()), SerialOpenError::None);
    m_notTerminal = (m_folder.path() / "plain-file").string();
    const int fd = ::open(m_notTerminal.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }

  test::PseudoTerminal m_free;
  test::PseudoTerminal m_held;
  // Another program's transfer, holding its port.
  SerialChannel m_holder;
  TempFolder m_folder;
  std::string m_notTerminal;
};

TEST_F(ComProbeTest, EachKindOfNodeIsUsableOrNot) {
  struct Case {
    std::string path;
    std::optional<ComPortState> state;
  };
  const Case cases[] = {
      {m_free.SlavePath(), ComPortState::Free},
      {m_held.SlavePath(), ComPortState::Held},
      {(m_folder.path() / "missing").string(), std::nullopt},
      {m_notTerminal, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ProbeComPort(c.path), c.state);
  }
}

TEST_F(ComProbeTest, ProbeLeavesAFreePortFreeForTheTransfer) {
  ASSERT_EQ(ProbeComPort(m_free.SlavePath()), ComPortState::Free);
  SerialChannel transfer;
  // A successful Open after the probe shows that the probe did not keep the port open or locked.
  EXPECT_EQ(transfer.Open(m_free.SlavePath()), SerialOpenError::None);
}

TEST_F(ComProbeTest, PortsOfTheMapInOrderUpToTheHighestNumber) {
  const SerialPortMap map = SerialPortMap::Parse(
      "COM1=" + m_held.SlavePath() + "\nCOM2=" + (m_folder.path() / "missing").string() +
      "\nCOM3=" + m_free.SlavePath() + "\nCOM4=" + m_notTerminal + "\n");
  // Ports the map does not name are /dev/ttyS nodes; COM200 and up have none here.
  const std::vector<ComPort> ports = ProbeComPorts(map, 4);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].Name(), "COM1");
  EXPECT_EQ(ports[0].devicePath, m_held.SlavePath());
  EXPECT_EQ(ports[0].state, ComPortState::Held);
  EXPECT_EQ(ports[1].Name(), "COM3");
  EXPECT_EQ(ports[1].state, ComPortState::Free);

  // With 2 as the highest number only COM1 and COM2 are probed, and COM2 is missing, leaving one
  // port; with 0 none is probed.
  EXPECT_EQ(ProbeComPorts(map, 2).size(), 1u);
  EXPECT_TRUE(ProbeComPorts(map, 0).empty());
}

}  // namespace
}  // namespace qm
