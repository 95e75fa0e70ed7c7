#pragma once

// Runs the qmctl program against simulated QMs: a program folder of its own with the
// configurations and the COM port map, the listener on a free port, link waits shrunk so that a
// failing interface fails at once.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/configuration_image.h"
#include "tests/support/phonebook_fill.h"
#include "tests/support/temp_folder.h"
#include "tools/qm-sim/qm_sim.h"

extern char** environ;

namespace qmctl_test {

using qm::fixture::Entries;

// Link start gives up after a few hundred milliseconds, error messages are not waited on, and the
// pause a device server needs after each datagram is cut to 1 ms.
inline constexpr const char* kShortTiming =
    "serial.errorPauseMs=0,serial.maxLinkRequests=20,udp.errorPauseMs=0,udp.linkLimitMs=300,"
    "udp.sendPauseMs=1";

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A UDP port nobody uses right now, for qmctl's listener.
inline uint16_t FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A loopback address of this process's own, so that tests running side by side do not share the
// device servers' port 4002.
inline std::string DeviceServerAddress(int n) {
  const int pid = static_cast<int>(::getpid());
  return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + pid / 250 % 250) + "." +
         std::to_string(n);
}

class QmctlTest : public testing::Test {
 protected:
  const std::filesystem::path& Home() const { return m_home.path(); }

  // A QM on a pseudo-terminal, reached as comName.
  qmsim::Simulator& QmOnComPort(const std::string& comName,
                                const qmsim::QmMemory& memory = qmsim::QmMemory()) {
    auto& simulator = *m_simulators.emplace_back(std::make_unique<qmsim::Simulator>(memory));
    std::string error;
    EXPECT_TRUE(simulator.startPty({}, &error)) << error;
    MapComPort(comName, simulator.ptyPath());
    return simulator;
  }

  void MapComPort(const std::string& comName, const std::string& device) {
    m_ports += comName + "=" + device + "\n";
    std::ofstream(Home() / "QM_DISPLAY_128.ports", std::ios::trunc) << m_ports;
  }

  // A QM behind a device server at address.
  qmsim::Simulator& QmBehindDeviceServer(const std::string& address,
                                         const qmsim::QmMemory& memory = qmsim::QmMemory()) {
    auto& simulator = *m_simulators.emplace_back(std::make_unique<qmsim::Simulator>(memory));
    std::string error;
    EXPECT_TRUE(simulator.startUdp({address, qmsim::kDeviceServerPort, m_listenPort}, &error))
        << error;
    return simulator;
  }

  // A qmctl started and not yet waited for; its output goes to files of its own.
  struct Running {
    pid_t pid = -1;
    std::filesystem::path out;
    std::filesystem::path err;
  };

  Running Start(const std::vector<std::string>& arguments) {
    const std::string tag = std::to_string(m_started++);
    Running running{-1, Home() / ("stdout" + tag), Home() / ("stderr" + tag)};
    std::vector<std::string> environment = {"QM_DISPLAY_HOME=" + Home().string(),
                                            "QMCTL_LISTEN_PORT=" + std::to_string(m_listenPort),
                                            "QMCTL_LINK_TIMING=" + m_linkTiming};
    environment.insert(environment.end(), m_extraEnvironment.begin(), m_extraEnvironment.end());
    for (char** variable = environ; *variable; ++variable) {
      const std::string text = *variable;
      if (!text.starts_with("QM_DISPLAY_HOME=") && !text.starts_with("QMCTL_"))
        environment.push_back(text);
    }
    std::vector<std::string> argv = {QMCTL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    const auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> list;
      for (std::string& text : texts) list.push_back(text.data());
      list.push_back(nullptr);
      return list;
    };
    std::vector<char*> argvList = pointers(argv), environmentList = pointers(environment);
    running.pid = ::fork();
    if (running.pid == 0) {
      const int outFd = ::open(running.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int errFd = ::open(running.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(outFd, STDOUT_FILENO);
      ::dup2(errFd, STDERR_FILENO);
      ::execve(argvList[0], argvList.data(), environmentList.data());
      ::_exit(127);
    }
    return running;
  }

  // A Ctrl+C comes as soon as the output so far satisfies interruptWhen.
  Finished Wait(const Running& running,
                const std::function<bool(const std::string&)>& interruptWhen = {}) {
    int status = 0;
    pid_t ended = 0;
    if (interruptWhen) {
      while ((ended = ::waitpid(running.pid, &status, WNOHANG)) == 0 &&
             !interruptWhen(ReadFile(running.out)))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (ended == 0) ::kill(running.pid, SIGINT);
    }
    if (ended == 0) ::waitpid(running.pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(running.out),
            ReadFile(running.err)};
  }

  Finished Qmctl(const std::vector<std::string>& arguments,
                 const std::function<bool(const std::string&)>& interruptWhen = {}) {
    return Wait(Start(arguments), interruptWhen);
  }

  // A configuration as the program's New and editing make it.
  void MakeConfiguration(const std::string& name, const Entries& entries,
                         const qm::TextLines& texts, const qm::OptionsRecord& options) {
    const qm::ConfigurationPaths paths = qm::PathsFor(Home(), name);
    qm::Table phonebook(paths.phonebook, qm::Configuration::kPhonebookTable);
    qm::Table textTable(paths.texts, qm::Configuration::kTextsTable);
    qm::CreatePhonebookTable(phonebook);
    qm::CreateTextsTable(textTable);
    qm::WriteOptions(paths.options, options);
    phonebook.Open();
    qm::fixture::FillPhonebook(phonebook, entries);
    textTable.Open();
    for (int row = 1; row <= qm::kTextRows; ++row) qm::StoreTextRow(textTable, row, texts[row - 1]);
  }

  struct Stored {
    Entries entries;  // by name
    qm::TextLines texts;
    std::string options;  // the options file's bytes
  };

  Stored StoredConfiguration(const std::string& name) {
    const qm::ConfigurationPaths paths = qm::PathsFor(Home(), name);
    qm::Table phonebook(paths.phonebook, qm::Configuration::kPhonebookTable);
    qm::Table texts(paths.texts, qm::Configuration::kTextsTable);
    phonebook.Open();
    phonebook.SetActiveIndex(qm::Configuration::kNameIndex);
    texts.Open();
    Stored stored;
    stored.entries = qm::fixture::PhonebookRows(phonebook);
    stored.texts = qm::ReadTextRows(texts);
    stored.options = ReadFile(paths.options);
    return stored;
  }

  void SetLinkTiming(std::string timing) { m_linkTiming = std::move(timing); }
  // Another "NAME=value" for qmctl's environment.
  void AddEnvironment(std::string assignment) {
    m_extraEnvironment.push_back(std::move(assignment));
  }

 private:
  qm::TempFolder m_home;
  uint16_t m_listenPort = FreeUdpPort();
  std::string m_linkTiming = kShortTiming;
  std::vector<std::string> m_extraEnvironment;
  std::string m_ports;
  int m_started = 0;
  std::vector<std::unique_ptr<qmsim::Simulator>> m_simulators;
};

// What a QM holds of its phonebook: (name, number) as stored, blanks included.
inline Entries QmPhonebook(const qmsim::Simulator& simulator) {
  Entries entries;
  for (const qmsim::PhonebookEntry& entry : simulator.memory().phonebook())
    entries.emplace_back(entry.name, entry.number);
  return entries;
}

inline std::string Padded(std::string text, size_t size) {
  text.resize(size, ' ');
  return text;
}

}  // namespace qmctl_test
