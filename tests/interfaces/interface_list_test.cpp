/*
 * Tests how interfaces are listed and named. IPToString turns a 32-bit address into dotted text,
 * and ListInterfaces puts COM ports before device servers, giving each a row, a control name and a
 * label. PreselectedEntry and DeviceServersNamed look entries up by name, and SurveyInterfaces
 * builds the list from probed COM ports and the device servers found through the bound library.
 * The survey tests run simulated device servers on loopback addresses and bind different builds of
 * the library.
 */
#include "interfaces/interface_list.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>

#include "tests/interfaces/pseudo_terminal.h"
#include "tests/support/simulated_device.h"
#include "tools/ds-sim/simulator.h"

namespace qm {
namespace {

// DeviceClass 0x100 as the program reads it, lowest-order byte first.
constexpr std::array<uint8_t, 4> kQmClass{0x00, 0x01, 0x00, 0x00};
// A class other than kQmClass, used to show that such devices are left out.
constexpr std::array<uint8_t, 4> kOtherClass{0x00, 0x00, 0x00, 0x01};

TEST(IPToStringTest, LowestOrderByteFirst) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x0100A8C0u, "192.168.0.1"},
      {0u, "0.0.0.0"},
      {0xFFFFFFFFu, "255.255.255.255"},
      {0x0A00000Au, "10.0.0.10"},
  };
  // The lowest byte is the first part: 0x0100A8C0 holds C0, A8, 00, 01 from the lowest byte up,
  // giving 192.168.0.1.
  for (const auto& [value, text] : cases) EXPECT_EQ(IPToString(value), text) << value;
}

DeviceServer Server(const std::string& name, const std::string& address) {
  DeviceServer server;
  server.name = name;
  server.address = address;
  return server;
}

ComPort Port(unsigned number) {
  // COMn maps to /dev/ttyS(n-1), so Port(3) is /dev/ttyS2.
  return {number, "/dev/ttyS" + std::to_string(number - 1), ComPortState::Free};
}

TEST(ListInterfacesTest, ComPortsThenDeviceServersWithSharedRows) {
  const auto entries = ListInterfaces({Port(1), Port(3)}, {Server("DS1", "192.168.0.5")});
  struct Expected {
    const char* name;
    int row;
    int top;
    const char* hint;
    const char* label;
  };
  // Rows count from 2 and run on without gaps, so COM3 takes row 3 though COM2 is absent; Top is
  // 20 times the row plus 5, so row 4 gives 85. COM entries have no hint, and a device server's
  // hint is its address.
  const Expected expected[] = {
      {"COM1", 2, 45, "", "COM1Label"},
      {"COM3", 3, 65, "", "COM3Label"},
      {"IP_DS1", 4, 85, "192.168.0.5", "IP_DS1Label"},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].row, expected[i].row);
    EXPECT_EQ(entries[i].Top(), expected[i].top);
    EXPECT_EQ(entries[i].hint, expected[i].hint);
    EXPECT_EQ(entries[i].LabelName(), expected[i].label);
  }
  EXPECT_TRUE(entries[0].comPort && !entries[0].deviceServer);
  EXPECT_TRUE(entries[2].deviceServer && !entries[2].comPort);
}

TEST(ListInterfacesTest, NamesThatCannotBeControlNamesAreMadeUniqueByAddress) {
  const auto entries = ListInterfaces(
      {}, {Server("HALL", "10.0.0.1"), Server("Halle 2", "10.0.0.2"), Server("", "10.0.0.3"),
           Server("DS", "10.0.0.4"), Server("DS", "10.0.0.5"), Server("Küche", "10.0.0.6"),
           // An ordinary name that the derived name of the next device would take.
           Server("X_10_0_0_8", "10.0.0.7"), Server("X", "10.0.0.8"), Server("X", "10.0.0.9")});
  // A usable name only gains "IP_"; an empty name becomes the address with dots as underscores; a
  // space or ü becomes an underscore and the address is added; both servers named DS get their
  // address. The second X derives IP_X_10_0_0_8, which the server named X_10_0_0_8 already holds,
  // so "_2" is added.
  const char* const expected[] = {
      "IP_HALL",        "IP_Halle_2_10_0_0_2", "IP_10_0_0_3",
      "IP_DS_10_0_0_4", "IP_DS_10_0_0_5",      "IP_K_che_10_0_0_6",
      "IP_X_10_0_0_8",  "IP_X_10_0_0_8_2",     "IP_X_10_0_0_9",
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i]);
    EXPECT_EQ(entries[i].LabelName(), std::string(expected[i]) + "Label");
  }
  // The hint keeps the dotted address even when the name is derived from it.
  EXPECT_EQ(entries[1].hint, "10.0.0.2");
}

TEST(ListInterfacesTest, OnlyAComPortOfExactlyTheSameNameIsPreselected) {
  const auto entries = ListInterfaces({Port(1), Port(3)}, {Server("DS1", "192.168.0.5")});
  EXPECT_EQ(PreselectedEntry(entries, "COM3"), 1u);
  // The saved name must match a COM entry exactly: a device server, another case, a missing port,
  // an empty name or a trailing space select nothing.
  for (const char* saved : {"IP_DS1", "com3", "COM2", "", "COM3 "})
    EXPECT_EQ(PreselectedEntry(entries, saved), std::nullopt) << saved;
}

TEST(ListInterfacesTest, DeviceServerNamesResolveToTheirEntries) {
  const auto entries = ListInterfaces(
      {Port(1)}, {Server("DS1", "10.0.0.1"), Server("DS", "10.0.0.4"), Server("DS", "10.0.0.5")});
  const auto one = DeviceServersNamed(entries, "IP_DS1");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->hint, "10.0.0.1");
  // IP_DS matches both servers given the name DS, though their entries carry derived names; the
  // derived name matches only one.
  EXPECT_EQ(DeviceServersNamed(entries, "IP_DS").size(), 2u);
  ASSERT_EQ(DeviceServersNamed(entries, "IP_DS_10_0_0_5").size(), 1u);
  EXPECT_TRUE(DeviceServersNamed(entries, "IP_NONE").empty());
  // COM entries are not returned, even by their own name.
  EXPECT_TRUE(DeviceServersNamed(entries, "COM1").empty());
}

using fixture::SimulatedDevice;

class SurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_terminal.Valid());
    m_ports = SerialPortMap::Parse("COM1=" + m_terminal.SlavePath() + "\n");
  }
  // Clears the variable one test sets, so it cannot leak into later tests.
  void TearDown() override { ::unsetenv("QM_TEST_DEVICE_SERVERS"); }

  void StartDevices(std::vector<dssim::DeviceConfig> devices) {
    m_sim = std::make_unique<dssim::Simulator>(std::move(devices));
    std::string error;
    ASSERT_TRUE(m_sim->start(&error)) << error;
  }

  // Binds the library and shortens its search windows before the survey runs.
  static void Bind(VexoSdkExpl& sdk, const char* library) {
    sdk.SetLibraryName(library);
    sdk.LoadSdkLibrary();
    // An ASSERT inside this helper returns only from Bind; the calling test goes on after a
    // failure.
    ASSERT_TRUE(sdk.Complete());
    sdk.SetSearchOpt()(150, 1);
  }

  test::PseudoTerminal m_terminal;
  SerialPortMap m_ports;
  std::unique_ptr<dssim::Simulator> m_sim;
};

TEST_F(SurveyTest, BroadcastFindsADeviceServerOfTheQmClassByItsName) {
  StartDevices({SimulatedDevice("127.0.0.61", kQmClass, 1, "DS_61", "0.0.0.0")});
  VexoSdkExpl sdk;
  Bind(sdk, VEXO_SDK_PATH);
  const InterfaceSurvey survey = SurveyInterfaces(sdk, m_ports, 1);
  EXPECT_TRUE(survey.bindingFailure.empty());
  EXPECT_TRUE(survey.libraryMissing.empty());
  ASSERT_EQ(survey.entries.size(), 2u);
  EXPECT_EQ(survey.entries[0].name, "COM1");
  const InterfaceEntry& server = survey.entries[1];
  EXPECT_EQ(server.name, "IP_DS_61");
  EXPECT_EQ(server.row, 3);
  EXPECT_EQ(server.hint, "127.0.0.61");
  ASSERT_TRUE(server.deviceServer);
  // The last MAC byte is the 1 passed to SimulatedDevice.
  EXPECT_EQ(server.deviceServer->mac[5], 1);
  EXPECT_GE(server.deviceServer->handle, 0);
}

TEST_F(SurveyTest, DeviceServersOfAnotherClassAreNotListed) {
  StartDevices({SimulatedDevice("127.0.0.62", kQmClass, 2, "DS_62"),
                SimulatedDevice("127.0.0.63", kOtherClass, 3, "OTHER"),
                SimulatedDevice("127.0.0.64", kQmClass, 4, "Halle 64")});
  ::setenv("QM_TEST_DEVICE_SERVERS", "127.0.0.62 127.0.0.63 127.0.0.64", 1);
  VexoSdkExpl sdk;
  Bind(sdk, VEXO_SDK_LOOPBACK_SEARCH_PATH);
  const InterfaceSurvey survey = SurveyInterfaces(sdk, m_ports, 1);
  ASSERT_EQ(survey.entries.size(), 3u);
  EXPECT_EQ(survey.entries[1].name, "IP_DS_62");
  EXPECT_EQ(survey.entries[2].name, "IP_Halle_64_127_0_0_64");
  EXPECT_EQ(survey.entries[2].deviceServer->name, "Halle 64");
  EXPECT_EQ(survey.entries[2].row, 4);
}

TEST_F(SurveyTest, WithoutACompleteLibraryOnlyComPortsAreListed) {
  struct Case {
    const char* library;
    bool bindingFailure;
    bool libraryMissing;
  };
  const Case cases[] = {
      {VEXO_SDK_WITHOUT_LAST_PATH, true, false},
      {"/nonexistent/libVEXO_SDK.so", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    VexoSdkExpl sdk;
    // Only the library name is set; the survey itself reports whether the library is missing or
    // fails to bind, and lists the COM ports either way.
    sdk.SetLibraryName(c.library);
    const InterfaceSurvey survey = SurveyInterfaces(sdk, m_ports, 1);
    ASSERT_EQ(survey.entries.size(), 1u);
    EXPECT_EQ(survey.entries[0].name, "COM1");
    EXPECT_EQ(!survey.bindingFailure.empty(), c.bindingFailure) << survey.bindingFailure;
    EXPECT_EQ(!survey.libraryMissing.empty(), c.libraryMissing) << survey.libraryMissing;
  }
}

}  // namespace
}  // namespace qm
