// qmctl interfaces and the device-server names of send and receive, against pseudo-terminals
// and a simulated device server that hears the library's broadcast on loopback.
#include <memory>

#include "link/serial_channel.h"
#include "tests/e2e/qmctl_harness.h"
#include "tools/ds-sim/simulator.h"

namespace {

using qmctl_test::DeviceServerAddress;
using qmctl_test::Finished;
using testing::HasSubstr;

// Keeps, in the order of the text, each line that begins with one of the prefixes followed by a
// space, so "COM1" does not match a line starting "COM10"; a line matching two prefixes would be
// kept twice.
std::vector<std::string> LinesStartingWith(const std::string& text,
                                           const std::vector<std::string>& prefixes) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    for (const std::string& prefix : prefixes)
      if (line.starts_with(prefix + " ")) lines.push_back(line);
  return lines;
}

class QmctlInterfaces : public qmctl_test::QmctlTest {
 protected:
  void SetUp() override {
    // Shortens qmctl's device-server search so each run waits about 200 ms for answers.
    AddEnvironment("QMCTL_SEARCH_WINDOW_MS=200");
    dssim::DeviceConfig device;
    device.address = m_address;
    // Binding to every address lets the simulated device server hear the library's broadcast on
    // loopback.
    device.bindAddress = "0.0.0.0";
    device.deviceClass = {0x00, 0x01, 0x00, 0x00};
    device.mac = {0x00, 0x1e, 0xc0, 0x00, 0x00, 0x05};
    // The name DS1 is what qmctl lists and accepts as IP_DS1.
    device.name = "DS1";
    m_deviceServer = std::make_unique<dssim::Simulator>(std::vector{device});
    std::string error;
    ASSERT_TRUE(m_deviceServer->start(&error)) << error;
  }

  const std::string m_address = DeviceServerAddress(5);
  std::unique_ptr<dssim::Simulator> m_deviceServer;
};

TEST_F(QmctlInterfaces, ListsUsablePortsThenDeviceServersInTheDialogsOrder) {
  QmOnComPort("COM2");
  const std::string heldPath = QmOnComPort("COM3").ptyPath();
  // COM1 points at a path that does not exist, so it must be left out of the listing; COM2 is free
  // and COM3 is held open by otherProgram below.
  MapComPort("COM1", (Home() / "no-such-port").string());
  qm::SerialChannel otherProgram;
  ASSERT_EQ(otherProgram.Open(heldPath), qm::SerialOpenError::None);

  const Finished run = Qmctl({"interfaces"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> expected = {
      "COM3 device=" + heldPath + " state=held",
      "IP_DS1 address=" + m_address + " mac=00:1e:c0:00:00:05 name=DS1",
  };
  const auto lines = LinesStartingWith(run.out, {"COM1", "COM3", "IP_DS1"});
  // Exactly two matches shows that COM1 is absent while COM3 and the device server are present.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], expected[0]);
  EXPECT_EQ(lines[1], expected[1]);
  // COM2 comes before COM3, and every COM port before the device servers.
  EXPECT_LT(run.out.find("COM2 device="), run.out.find("COM3 device=")) << run.out;
  // rfind finds the last "COM" in the output, so every COM line must end before the device-server
  // line starts.
  EXPECT_LT(run.out.rfind("COM"), run.out.find("IP_DS1")) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(QmctlInterfaces, SendAndReceiveReachADeviceServerByItsName) {
  qmsim::Simulator& qm = QmBehindDeviceServer(m_address);
  MakeConfiguration("SHOP", {{"ANNA", "123"}}, {}, {false, false, false});

  const Finished sent = Qmctl({"send", "SHOP", "--to", "IP_DS1", "--phonebook-only"});
  EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
  EXPECT_THAT(sent.out, HasSubstr("IP_DS1: OK [V: "));
  ASSERT_FALSE(qmctl_test::QmPhonebook(qm).empty());
  // The QM holds names padded, so only the first four characters are compared.
  EXPECT_EQ(qmctl_test::QmPhonebook(qm).front().first.substr(0, 4), "ANNA");

  const Finished received = Qmctl({"receive", "COPY", "--from", "IP_DS1", "--phonebook-only"});
  EXPECT_EQ(received.status, 0) << received.out << received.err;
  EXPECT_THAT(received.out, HasSubstr("IP_DS1: OK"));
}

TEST_F(QmctlInterfaces, UnknownDeviceServerNameIsAUsageErrorListingTheCandidates) {
  MakeConfiguration("SHOP", {}, {}, {false, false, false});
  // IP_DS2 names no server, and IP_ds1 differs from IP_DS1 only by case, so device-server names
  // are matched with case.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"send", "SHOP", "--to", "IP_DS2"},
        std::vector<std::string>{"receive", "SHOP", "--from", "IP_ds1"}}) {
    const Finished run = Qmctl(arguments);
    // Status 2 marks a usage error, and nothing is written to standard output.
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("(device servers found: IP_DS1)"));
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
