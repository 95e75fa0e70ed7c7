// Whole-system checks: dsctool, through libVEXO_SDK, against ds-sim devices in network
// namespaces that share one bridge. dev1 is in the PC's subnet, dev2 in another one, so the PC
// reaches dev2 only through the library's temporary neighbour entry and host route.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The target links nothing of the library, so the public header is named from here.
#include "vexo_sdk.h"

namespace {

namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

// Directory where ip netns add keeps its named namespaces; RemoveLeftovers lists it, and because
// the iterator takes an error_code, a directory that cannot be opened just yields no entries.
constexpr char kNetnsDir[] = "/run/netns";
// Every namespace made here is named prefix, creating pid, "-" and a short name (see Ns), which
// RemoveLeftovers parses back to find the owner.
constexpr char kPrefix[] = "vxt";
constexpr char kPcAddress[] = "10.77.0.1";
// Fixed, so that SetUp can give dev2 a permanent neighbour entry for the PC without dev2 learning
// it.
constexpr char kPcMac[] = "02:00:00:77:00:01";
// dev2 routes this subnet straight out of its eth0, so its replies to the PC need no gateway.
constexpr char kPcSubnet[] = "10.77.0.0/24";
constexpr char kPcSecondAddress[] = "10.77.1.1";
// The device class of the servers that carry a QM: 0x100, lowest-order byte first.
constexpr char kQmClass[] = "00010000";

// One simulated device server: ns is the short namespace name given to Ns, and also the
// simulator's name= field and the stem of its log file; the other fields go into the simulator's
// --device option and come back in dsctool's device lines.
struct SimDevice {
  const char* ns;
  const char* address;
  const char* mac;
  const char* model;
};

// Tests pick a device's line out of dsctool's output by its MAC, then compare model and addresses
// with these values.
constexpr SimDevice kDev1{"dev1", "10.77.0.2", "02:00:00:77:00:02", "0002"};
constexpr SimDevice kDev2{"dev2", "10.99.0.2", "02:00:00:99:00:02", "0003"};

// status is the exit code, or -1 when the command could not be started or did not exit normally;
// text holds stdout and stderr interleaved.
struct Output {
  int status;
  std::string text;
};

// Runs command through popen's shell with stderr folded into the pipe and reads until EOF; pclose
// then waits for the command, and its wait status is decoded, so a command killed by a signal
// gives -1.
Output Shell(const std::string& command) {
  Output out{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
  const int raw = ::pclose(pipe);
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// A failing command is recorded as a non-fatal failure showing the command, its status and its
// output; the bool lets callers ASSERT and stop at the first failure.
bool Ok(const std::string& command) {
  const Output out = Shell(command);
  if (out.status == 0) return true;
  ADD_FAILURE() << command << " -> " << out.status << "\n" << out.text;
  return false;
}

// A file that does not exist yet reads as an empty string, since the failed stream inserts
// nothing; StartSim relies on this while the log is still being created.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// dsctool prints each result as its number.
std::string SearchLine(int32_t result, int devices) {
  // e.g. SearchLine(5, 2) gives "search: 5, 2 device(s)\n"; the newline makes a match end where
  // the line ends.
  return "search: " + std::to_string(result) + ", " + std::to_string(devices) + " device(s)\n";
}

std::string LocateLine(const std::string& address, int32_t result) {
  return "locate " + address + ": " + std::to_string(result) + "\n";
}

int CountOf(const std::string& text, const std::string& part) {
  // Overlapping occurrences are counted, because each search restarts one past the last hit: "aaa"
  // holds "aa" twice.
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// dsctool's "device key=value ..." lines.
std::vector<Fields> DeviceLines(const std::string& output) {
  // Each line whose first word is "device" becomes one map. Words without '=' are ignored, a value
  // is split at its first '=', and a repeated key keeps its last value, e.g. "device
  // mac=02:00:00:77:00:02 direct=0" gives {direct: "0", mac: "02:00:00:77:00:02"}.
  std::vector<Fields> devices;
  for (const std::string& line : Lines(output)) {
    const std::vector<std::string> words = Words(line);
    if (words.empty() || words[0] != "device") continue;
    Fields fields;
    for (size_t i = 1; i < words.size(); ++i) {
      const size_t equals = words[i].find('=');
      if (equals != std::string::npos)
        fields[words[i].substr(0, equals)] = words[i].substr(equals + 1);
    }
    devices.push_back(fields);
  }
  return devices;
}

// at("mac") throws std::out_of_range for a device line without a mac field, and gtest reports that
// as a failure of the test.
std::vector<Fields> WithMac(const std::vector<Fields>& devices, const std::string& mac) {
  std::vector<Fields> matching;
  for (const Fields& device : devices)
    if (device.at("mac") == mac) matching.push_back(device);
  return matching;
}

// Lines of a route or neighbour listing that name the address as a whole word.
std::string LinesNaming(const std::string& listing, const std::string& address) {
  std::string named;
  for (const std::string& line : Lines(listing))
    for (const std::string& word : Words(line))
      if (word == address) {
        named += line + "\n";
        break;
      }
  return named;
}

// A program run in the background, in its own process group so that a wrapper forking it is
// stopped together with it.
class Child {
 public:
  // stdout goes to outputPath, created or truncated, and stderr is duplicated onto it.
  // POSIX_SPAWN_SETPGROUP with the default group 0 makes the child lead a new group whose id is
  // its pid, which is what Stop's kill(-pid_) targets. posix_spawnp searches PATH; if it fails,
  // pid_ is -1 and Running reports false.
  Child(const std::vector<std::string>& argv, const fs::path& outputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // waitpid with WNOHANG returns 0 while the child lives; any other result means it was reaped or
  // cannot be waited for. pid_ is then cleared, so no later call signals or waits on that pid
  // again.
  bool Running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  // Sends SIGTERM to the whole group, then polls every 10 ms for up to 3 s before SIGKILL and a
  // blocking wait; Running's polling reaps the leader.
  void Stop() {
    if (!Running()) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (Running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Running()) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Deleting a namespace also deletes the veths and the bridge inside it.
class Namespaces {
 public:
  ~Namespaces() {
    for (const std::string& name : names_) Shell("ip netns del " + name);
  }
  // A failed add, such as for a name that already exists, is not recorded, so this object never
  // deletes a namespace it did not create; the returned Output lets SetUp show why the add failed.
  Output Add(const std::string& name) {
    Output out = Shell("ip netns add " + name);
    if (out.status == 0) names_.push_back(name);
    return out;
  }

 private:
  std::vector<std::string> names_;
};

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place; if it fails, path_ stays empty, which SetUp asserts
  // against.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vxt-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Namespaces named vxt<pid>-... left by a run that died (or by this process) are deleted together
// with the simulators still running in them; those of a live parallel run are left alone.
void RemoveLeftovers() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kNetnsDir, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    // atol reads the digits after the prefix and stops at the '-', e.g. "vxt4321-pc" gives 4321;
    // sizeof kPrefix - 1 is the prefix length without its terminator.
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + sizeof kPrefix - 1));
    // A name with no number after the prefix gives 0 and is left alone.
    if (owner <= 0) continue;
    // kill with signal 0 only probes: success, or any error other than ESRCH (e.g. EPERM for
    // another user's process), means the owner is alive. This process's own names are removed even
    // so.
    if (owner != ::getpid() && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
    for (const std::string& pid : Words(Shell("ip netns pids " + name).text))
      ::kill(static_cast<pid_t>(std::atol(pid.c_str())), SIGKILL);
    // Killing every process that ip netns pids lists first makes the simulators go together with
    // the namespace.
    Shell("ip netns del " + name);
  }
}

// Each test gets a namespace br holding bridge br0, with one veth for each of pc, dev1 and dev2
// whose far end is eth0 in that namespace, and one ds-sim running in dev1 and one in dev2.
class DeviceServerNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    // Runs before any namespace is made, so names left by a dead run that had this same pid cannot
    // collide with the new ones.
    RemoveLeftovers();
    ASSERT_FALSE(dir_.path().empty()) << "cannot create a temporary directory";
    // The first add doubles as a probe: if namespaces cannot be made at all, the test is skipped,
    // while any later failure counts as a real one.
    const Output first = namespaces_.Add(Ns("br"));
    if (first.status != 0) GTEST_SKIP() << "ip netns add fails here: " << first.text;
    for (const char* name : {"pc", "dev1", "dev2"})
      ASSERT_EQ(namespaces_.Add(Ns(name)).status, 0) << name;

    // Run in order: the bridge exists and is up before veths are attached to it, and rp_filter is
    // set before the PC's eth0 arrives through its veth.
    std::vector<std::string> commands = {
        In("br", "link add br0 type bridge"),
        In("br", "link set br0 up"),
        // dev2's replies come from a subnet the PC has no route to; interfaces made later in the
        // PC take the default.
        Exec("pc", "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0"),
    };
    for (const char* name : {"pc", "dev1", "dev2"}) {
      // Creates the pair in br and moves the peer into the target namespace under the name eth0.
      commands.push_back(In("br", std::string("link add to-") + name +
                                      " type veth peer name eth0 netns " + Ns(name)));
      commands.push_back(In("br", std::string("link set to-") + name + " master br0 up"));
    }
    // The fixed MAC matters because dev2's permanent neighbour entry for the PC names it.
    commands.push_back(In("pc", std::string("link set eth0 address ") + kPcMac));
    commands.push_back(In("pc", std::string("addr add ") + kPcAddress + "/24 dev eth0"));
    for (const SimDevice& device : {kDev1, kDev2}) {
      // The temporary neighbour entry uses the MAC the device reports.
      commands.push_back(In(device.ns, std::string("link set eth0 address ") + device.mac));
      commands.push_back(In(device.ns, std::string("addr add ") + device.address + "/24 dev eth0"));
    }
    for (const char* name : {"pc", "dev1", "dev2"}) {
      commands.push_back(In(name, "link set lo up"));
      commands.push_back(In(name, "link set eth0 up"));
    }
    // dev2 answers straight over the link without asking the PC's MAC and, like many device
    // servers, ignores ARP requests from other subnets: the PC can learn dev2's MAC only from
    // the library's neighbour entry.
    commands.push_back(In("dev2", std::string("route add ") + kPcSubnet + " dev eth0"));
    // A permanent entry lets dev2 send to the PC without ever sending an ARP request for it.
    commands.push_back(In("dev2", std::string("neigh replace ") + kPcAddress + " lladdr " + kPcMac +
                                      " dev eth0 nud permanent"));
    commands.push_back(Exec("dev2", "sysctl -qw net.ipv4.conf.all.arp_ignore=2"));
    // A failing command's ASSERT ends SetUp, and gtest then skips the test body.
    for (const std::string& command : commands) ASSERT_TRUE(Ok(command));

    // Started only once the network is up; each simulator must print "listening" in its log.
    ASSERT_TRUE(StartSim(kDev1, sim1_));
    ASSERT_TRUE(StartSim(kDev2, sim2_));
  }

  std::string Ns(const std::string& name) const {
    // e.g. in process 4321, Ns("pc") is "vxt4321-pc".
    return kPrefix + std::to_string(::getpid()) + "-" + name;
  }
  std::string In(const std::string& name, const std::string& args) const {
    // In runs an ip subcommand inside the namespace through -n; Exec below runs any program there.
    return "ip -n " + Ns(name) + " " + args;
  }
  std::string Exec(const std::string& name, const std::string& command) const {
    return "ip netns exec " + Ns(name) + " " + command;
  }
  fs::path LogOf(const SimDevice& device) const {
    // One log per simulator in the temporary directory; tests read it to see what the simulator
    // received.
    return dir_.path() / (std::string(device.ns) + ".log");
  }

  // Launches ds-sim under ip netns exec with the comma-separated device fields, then polls its log
  // for "listening" for up to 5 s; the loop ends early if the child exits. On failure child is
  // still set, so the fixture stops it later.
  bool StartSim(const SimDevice& device, std::unique_ptr<Child>& child) {
    const std::string fields = std::string("ip=") + device.address +
                               ",bind=0.0.0.0,mac=" + device.mac + ",class=" + kQmClass +
                               ",model=" + device.model + ",name=" + device.ns + ",password=secret";
    child = std::make_unique<Child>(std::vector<std::string>{"ip", "netns", "exec", Ns(device.ns),
                                                             DS_SIM_PATH, "--device", fields},
                                    LogOf(device));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (child->Running() && std::chrono::steady_clock::now() < deadline) {
      if (Contains(ReadFile(LogOf(device)), "listening")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "ds-sim in " << device.ns << " did not start:\n" << ReadFile(LogOf(device));
    return false;
  }

  // A fresh dsctool process, so the library reads the PC's interfaces as they are now.
  Output Dsctool(const std::string& args) const {
    // timeout ends a hung dsctool after 30 s with timeout's own exit status; the search options
    // are the same for every call, and args follow them.
    return Shell("timeout 30 " + Exec("pc", std::string(DSCTOOL_PATH) +
                                                " search --window 300 --quiet 2 --timeout 300"
                                                " --retries 2 " +
                                                args));
  }

  // /proc/net/snmp is read inside pc, so the counters are that namespace's own. The file pairs a
  // header line "Udp: InDatagrams ..." with a value line of the same shape; the column is found by
  // name, and -1 means no such column was found.
  long UdpDatagramsReceivedByPc() const {
    const std::vector<std::string> lines = Lines(Shell(Exec("pc", "cat /proc/net/snmp")).text);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::vector<std::string> names = Words(lines[i]);
      const std::vector<std::string> values = Words(lines[i + 1]);
      // Equal word counts ensure that values[k] exists for every header index k.
      if (names.empty() || names[0] != "Udp:" || values.size() != names.size()) continue;
      for (size_t k = 1; k < names.size(); ++k)
        if (names[k] == "InDatagrams") return std::atol(values[k].c_str());
    }
    return -1;
  }

  // Members are destroyed in reverse order: the simulators first, then the namespaces, and last
  // this directory holding the logs.
  TempDir dir_;
  Namespaces namespaces_;
  // Declared after the namespaces so the simulators stop before their namespaces go.
  std::unique_ptr<Child> sim1_;
  std::unique_ptr<Child> sim2_;
};

// A search with no address. Each device must appear exactly once with its own class and model;
// reported and reply are the device's own address, local is the PC's address even for dev2 in the
// other subnet, and direct is 0.
TEST_F(DeviceServerNetnsTest, BroadcastFindsEachDeviceOnceWithItsReplyAndLocalAddress) {
  const Output out = Dsctool("");
  EXPECT_EQ(out.status, 0) << out.text;
  EXPECT_TRUE(Contains(out.text, SearchLine(DSC_OK, 2))) << out.text;
  const std::vector<Fields> devices = DeviceLines(out.text);
  for (const SimDevice& device : {kDev1, kDev2}) {
    const std::vector<Fields> found = WithMac(devices, device.mac);
    ASSERT_EQ(found.size(), 1u) << device.ns << "\n" << out.text;
    EXPECT_EQ(found[0].at("class"), kQmClass);
    EXPECT_EQ(found[0].at("model"), device.model);
    EXPECT_EQ(found[0].at("reported"), device.address);
    EXPECT_EQ(found[0].at("reply"), device.address);
    EXPECT_EQ(found[0].at("local"), kPcAddress);
    EXPECT_EQ(found[0].at("direct"), "0");
  }
}

// Each located device gets the value 7; the locate to dev2 can only arrive through the library's
// temporary entries.
TEST_F(DeviceServerNetnsTest, OtherSubnetIsReachedOnlyThroughTemporaryEntries) {
  const Output located = Dsctool("--locate 7");
  EXPECT_EQ(located.status, 0) << located.text;
  EXPECT_TRUE(Contains(located.text, LocateLine("10.99.0.2", DSC_OK))) << located.text;
  EXPECT_TRUE(Contains(located.text, LocateLine("10.77.0.2", DSC_OK))) << located.text;
  // Exactly one, so dev2 was not sent the locate twice.
  EXPECT_EQ(CountOf(ReadFile(LogOf(kDev2)), "locate dev=0 value=7"), 1);

  // The entries last only as long as each exchange.
  const std::string routes = Shell(In("pc", "-4 route show table all")).text;
  // After the run, no route in any table may name either device and dev2 must have no neighbour
  // entry; dev1 may keep an entry learnt by ARP, but not a permanent one.
  EXPECT_EQ(LinesNaming(routes, kDev2.address), "");
  EXPECT_EQ(LinesNaming(routes, kDev1.address), "");
  EXPECT_EQ(Shell(In("pc", std::string("neigh show ") + kDev2.address)).text, "");
  const std::string dev1Neighbour =
      Shell(In("pc", std::string("neigh show ") + kDev1.address)).text;
  EXPECT_FALSE(Contains(dev1Neighbour, "PERMANENT")) << dev1Neighbour;

  // Records marked direct get no entries: dev2 has no route then, dev1 still answers.
  const Output direct = Dsctool("--locate 7 --force-direct");
  // The exit status is nonzero because one of the two locates failed.
  EXPECT_NE(direct.status, 0) << direct.text;
  EXPECT_TRUE(Contains(direct.text, LocateLine("10.99.0.2", DSC_ERR_NETWORK))) << direct.text;
  EXPECT_TRUE(Contains(direct.text, LocateLine("10.77.0.2", DSC_OK))) << direct.text;
  // Counted without the value: dev2 still holds only the first run's locate.
  EXPECT_EQ(CountOf(ReadFile(LogOf(kDev2)), "locate dev=0"), 1);
  // dev1 holds one locate from each of the two runs.
  EXPECT_EQ(CountOf(ReadFile(LogOf(kDev1)), "locate dev=0 value=7"), 2);
}

TEST_F(DeviceServerNetnsTest, DeviceAnsweringOnTwoLocalInterfacesIsReportedOnce) {
  // Without dev2 every UDP datagram the PC receives is one of dev1's answers.
  sim2_.reset();
  const std::vector<std::string> commands = {
      In("br", "link add to-pc2 type veth peer name eth1 netns " + Ns("pc")),
      In("br", "link set to-pc2 master br0 up"),
      In("pc", std::string("addr add ") + kPcSecondAddress + "/24 dev eth1"),
      In("pc", "link set eth1 up"),
      In("dev1", "addr add 10.77.1.2/24 dev eth0"),
  };
  for (const std::string& command : commands) ASSERT_TRUE(Ok(command));

  // The difference in the counter before and after the run is the number of datagrams the PC
  // received during it.
  const long before = UdpDatagramsReceivedByPc();
  const Output out = Dsctool("");
  const long after = UdpDatagramsReceivedByPc();
  EXPECT_EQ(out.status, 0) << out.text;

  const std::string log = ReadFile(LogOf(kDev1));
  // dev1's log shows requests from both PC addresses.
  EXPECT_TRUE(Contains(log, std::string("from=") + kPcAddress + ":")) << log;
  EXPECT_TRUE(Contains(log, std::string("from=") + kPcSecondAddress + ":")) << log;
  EXPECT_GE(after - before, 2) << "dev1's answer on each interface reaches the PC";

  // Yet the summary counts one device and there is only one line for dev1's MAC; its local address
  // may be either of the two.
  EXPECT_TRUE(Contains(out.text, SearchLine(DSC_OK, 1))) << out.text;
  const std::vector<Fields> found = WithMac(DeviceLines(out.text), kDev1.mac);
  ASSERT_EQ(found.size(), 1u) << out.text;
  EXPECT_TRUE(found[0].at("local") == kPcAddress || found[0].at("local") == kPcSecondAddress)
      << out.text;
}

// Before the run, the host gives dev2 a route and a permanent neighbour entry of its own;
// afterwards both must be exactly as they were.
TEST_F(DeviceServerNetnsTest, HostsOwnEntriesForADeviceOutliveTheExchange) {
  // Metric 5 makes the host's route recognisable; the listing prints it back with a trailing
  // space, which the expected line below includes.
  const std::string ownRoute = std::string(kDev2.address) + " dev eth0 scope link metric 5";
  ASSERT_TRUE(Ok(In("pc", "route add " + ownRoute)));
  ASSERT_TRUE(Ok(In("pc", std::string("neigh replace ") + kDev2.address + " lladdr " + kDev2.mac +
                              " dev eth0 nud permanent")));

  const Output located = Dsctool("--locate 7");
  EXPECT_TRUE(Contains(located.text, LocateLine("10.99.0.2", DSC_OK))) << located.text;

  const std::string routes = Shell(In("pc", "-4 route show table all")).text;
  EXPECT_EQ(LinesNaming(routes, kDev2.address),
            kDev2.address + std::string(" dev eth0 scope link metric 5 \n"))
      << routes;
  const std::string neighbour = Shell(In("pc", std::string("neigh show ") + kDev2.address)).text;
  EXPECT_TRUE(Contains(neighbour, "PERMANENT")) << neighbour;
}

// Namespace bare has only a loopback interface and no addresses; it is added through namespaces_,
// so it is deleted with the others. A broadcast ends OK with 0 devices, and a search aimed at
// dev1's address ends in a timeout with 0.
TEST_F(DeviceServerNetnsTest, HostWithoutAddressesLoadsTheLibraryAndFindsNothing) {
  ASSERT_EQ(namespaces_.Add(Ns("bare")).status, 0);
  // tool ends with a space, so appending an address makes it dsctool's last argument.
  const std::string tool =
      Exec("bare", std::string("timeout 30 ") + DSCTOOL_PATH + " search --window 100 --quiet 1 ");
  const Output broadcast = Shell(tool);
  EXPECT_EQ(broadcast.status, 0) << broadcast.text;
  EXPECT_TRUE(Contains(broadcast.text, SearchLine(DSC_OK, 0))) << broadcast.text;
  const Output directed = Shell(tool + kDev1.address);
  EXPECT_TRUE(Contains(directed.text, SearchLine(DSC_ERR_TIMEOUT, 0))) << directed.text;
}

// QM_DISPLAY_HOME points qmctl at the temporary directory; qmctl interfaces prints one "IP_<name>
// address=... mac=... name=..." line for each device server found.
TEST_F(DeviceServerNetnsTest, QmctlListsTheDeviceServersOfTheSearchAndResolvesTheirNames) {
  const std::string qmctl =
      "timeout 30 env QM_DISPLAY_HOME=" + dir_.path().string() + " " + QMCTL_PATH;
  const Output listed = Shell(Exec("pc", qmctl + " interfaces"));
  EXPECT_EQ(listed.status, 0) << listed.text;
  std::vector<std::string> servers;
  for (const std::string& line : Lines(listed.text))
    if (line.starts_with("IP_")) servers.push_back(line);
  // In the order the search found them, which the two replies decide.
  std::sort(servers.begin(), servers.end());
  // After sorting, IP_dev1 comes before IP_dev2, so index 0 is dev1.
  ASSERT_EQ(servers.size(), 2u) << listed.text;
  for (size_t i = 0; i < servers.size(); ++i) {
    const SimDevice& device = i == 0 ? kDev1 : kDev2;
    EXPECT_EQ(servers[i], std::string("IP_") + device.ns + " address=" + device.address +
                              " mac=" + device.mac + " name=" + device.ns);
  }

  // An unknown name is a usage error that lists the device servers there are.
  const Output unknown = Shell(Exec("pc", qmctl + " send DEMO --to IP_dev3"));
  // qmctl exits with 2 for this usage error.
  EXPECT_EQ(unknown.status, 2) << unknown.text;
  EXPECT_TRUE(Contains(unknown.text, "IP_dev1") && Contains(unknown.text, "IP_dev2"))
      << unknown.text;
}

}  // namespace
