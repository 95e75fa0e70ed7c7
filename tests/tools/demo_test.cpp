// scripts/demo: qmctl, which searches for device servers as the program does, finds the demo's
// three QMs and sends to and receives from them; the simulators end with the command, also when
// the command or the launcher itself is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

using testing::HasSubstr;
using namespace std::chrono_literals;

// The QMs behind the demo's device servers answer here, not at the port the program takes.
constexpr const char* kPcPort = "4741";

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test adopts the orphans of a killed launcher (see SetUp), so an ended one is reaped here
// rather than lingering as a zombie that still answers kill(pid, 0).
bool Running(pid_t pid) {
  ::waitpid(pid, nullptr, WNOHANG);
  return ::kill(pid, 0) == 0;
}

class DemoLauncher : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    if (!BroadcastPortFree())
      GTEST_SKIP() << "UDP port 4800 is held by another program (a demo running?)";
  }

  // The demo's device servers take UDP 4800 of every address.
  static bool BroadcastPortFree() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4800);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
  }

  // Starts scripts/demo with a shell command; its output goes to files of the test's folder.
  pid_t Start(const std::string& command) {
    const std::string out = (m_folder.path() / "out").string();
    const std::string err = (m_folder.path() / "err").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> environment = {"BUILD_DIR=" DEMO_BUILD_DIR,
                                            "QM_DEMO_HOME=" + (m_folder.path() / "home").string()};
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    std::vector<std::string> arguments = {DEMO_SCRIPT, "--pc-port", kPcPort, "sh", "-c", command};
    const auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> result;
      for (std::string& text : texts) result.push_back(text.data());
      result.push_back(nullptr);
      return result;
    };
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, DEMO_SCRIPT, &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(failed, 0);
    return pid;
  }

  int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  // Another program took the port between the check in SetUp and the start of the simulators.
  bool PortTakenMeanwhile() const {
    return Err().find("cannot bind udp 0.0.0.0:4800: Address already in use") != std::string::npos;
  }

  std::string Out() const { return ReadFile(m_folder.path() / "out"); }
  std::string Err() const { return ReadFile(m_folder.path() / "err"); }

  // The simulators' processes, as the launcher names them.
  std::vector<pid_t> Simulators() const {
    const std::string err = Err();
    const std::string tag = "demo: simulators ";
    const size_t at = err.find(tag);
    std::vector<pid_t> pids;
    if (at == std::string::npos) return pids;
    std::istringstream list(err.substr(at + tag.size(), err.find('\n', at) - at - tag.size()));
    for (pid_t pid = 0; list >> pid;) pids.push_back(pid);
    return pids;
  }

  // Each one has ended, or ends within a short while of its parent's death.
  void ExpectSimulatorsEnded(const std::vector<pid_t>& pids) {
    ASSERT_EQ(pids.size(), 4u) << Err();
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (pid_t pid : pids) {
      while (Running(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(Running(pid)) << pid;
    }
  }

  bool WaitForOutput(const std::string& text) {
    for (int i = 0; i < 500 && Out().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    return Out().find(text) != std::string::npos;
  }

  qm::TempFolder m_folder;
};

TEST_F(DemoLauncher, QmctlFindsAllThreeQmsSendsToThemAndReadsBackWhatItSent) {
  const pid_t launcher =
      Start("Q=" QMCTL_PATH "\nexport QMCTL_LISTEN_PORT=" + std::string(kPcPort) +
            R"sh(
set -e
export QMCTL_SEARCH_WINDOW_MS=200 QMCTL_LINK_TIMING=udp.sendPauseMs=1
$Q interfaces
$Q send DEMO --to COM5 --to IP_DEMO1 --to IP_DEMO2 --phonebook-only
$Q receive FROMCOM --from COM5 --phonebook-only
$Q receive FROMIP --from IP_DEMO2 --phonebook-only
cd "$QM_DISPLAY_HOME"
for name in DEMO FROMCOM FROMIP; do
  $Q export $name $name.csv
  # A read keeps the blanks that pad names and numbers in the QM.
  sed -e 's/"//g' -e 's/ *;/;/' -e 's/ *\r$//' $name.csv >$name.txt
done
cmp DEMO.txt FROMCOM.txt
cmp DEMO.txt FROMIP.txt
echo all-done
)sh");
  const int status = Wait(launcher);
  if (PortTakenMeanwhile()) GTEST_SKIP() << Err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Out() << Err();
  const std::string out = Out();
  EXPECT_THAT(out, testing::ContainsRegex("COM5 device=/dev/pts/[0-9]+ state=free"));
  EXPECT_THAT(out, HasSubstr("IP_DEMO1 address=127.0.0.11 "));
  EXPECT_THAT(out, HasSubstr("IP_DEMO2 address=127.0.0.12 "));
  for (const char* result :
       {"COM5: OK [V: 1.34]", "IP_DEMO1: OK [V: 1.34]", "IP_DEMO2: OK [V: 1.34]"})
    EXPECT_THAT(out, HasSubstr(result));
  EXPECT_THAT(out, HasSubstr("all-done"));
  EXPECT_THAT(ReadFile(m_folder.path() / "home" / "DEMO.csv"), HasSubstr("TAXI CENTRE"));
  ExpectSimulatorsEnded(Simulators());
}

TEST_F(DemoLauncher, SimulatorsEndWhenTheCommandOrTheLauncherIsKilled) {
  for (const bool killLauncher : {false, true}) {
    SCOPED_TRACE(killLauncher ? "launcher killed" : "command killed");
    const pid_t launcher = Start("echo $$; exec sleep 30");
    if (!WaitForOutput("\n") && PortTakenMeanwhile()) GTEST_SKIP() << Err();
    ASSERT_TRUE(WaitForOutput("\n")) << Err();
    const pid_t command = std::stoi(Out());
    ::kill(killLauncher ? launcher : command, SIGKILL);
    const int status = Wait(launcher);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
    ExpectSimulatorsEnded(Simulators());
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (Running(command) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Running(command));
  }
}

}  // namespace
