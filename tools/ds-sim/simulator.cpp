/*
 * Simulates a set of devices that answer on a datagram port and a session (TCP) port, all served
 * by one background thread that polls an eventfd, one datagram socket and one listener per bind
 * address, and every open connection. A datagram is logged, matched to a handler by its first
 * byte, checked against the device's identity, and its reply is queued in a time-ordered pending
 * map so that delay, cut and sequence faults apply. Session bytes are cut into frames and go to
 * challenge, authenticate or restart, to the stream handlers, or to the setting handlers; every
 * reply is also queued. Faults, log entries, settings, streams, restart modes and locate values
 * are shared with the calling thread under one mutex. start must come before stop; the public
 * accessors can be called at any time.
 */
#include "tools/ds-sim/simulator.h"

#include "tools/ds-sim/get_rows.h"
#include "tools/ds-sim/set_rows.h"
#include "tools/ds-sim/stream_rows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace dssim {
namespace {

// Every endpoint binds both ports on its bind address.
constexpr uint16_t kDatagramPort = 4800;
constexpr uint16_t kSessionPort = 4900;

// A datagram has an 8-byte header (command, status, 16-bit big-endian total length at 2, sequence
// at 4..7), then a 12-byte identity at 8..19, then the payload from byte 20.
constexpr size_t kDatagramHeaderSize = 8;
constexpr size_t kIdentityOffset = 8;
constexpr size_t kIdentitySize = 12;
constexpr size_t kDatagramPayloadOffset = kIdentityOffset + kIdentitySize;
constexpr uint8_t kReplyFlag = 0x80;

// A session frame is command, status and a 16-bit big-endian payload length at 2, followed by that
// many payload bytes.
constexpr size_t kSessionHeaderSize = 4;
constexpr uint8_t kSessionOk = 0x01;
constexpr uint8_t kSessionUnknownCommand = 0xFB;
constexpr uint8_t kSessionNotAuthenticated = 0xFC;
constexpr uint8_t kSessionBadRequest = 0xFF;
// The challenge is 4 random bytes and the login answer is their 16-byte MD5 digest with the
// password.
constexpr size_t kChallengeSize = 4;
constexpr size_t kDigestSize = 16;

// Time between the first two bytes of a split session reply and the rest.
constexpr auto kSplitGap = std::chrono::milliseconds(50);

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using Identity = std::array<uint8_t, kIdentitySize>;

// Move-only owner of a descriptor, where -1 means none. Declaring the move constructor deletes
// copying, so each descriptor is closed exactly once, by reset or the destructor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes the descriptor it already holds before taking the other one; the self check keeps a
  // self-move from closing its own descriptor.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Reads a big-endian 16-bit value with no bounds check, so the caller must make sure at + 1 is
// inside bytes. For example, 0x01 0x2C gives 300.
uint16_t readBe16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void putBe16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}

// Writes the most significant byte first: 0x51C0FFEE becomes 51 C0 FF EE.
void putBe32(Bytes& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

std::string dotted(const in_addr& addr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

// The text is copied into a std::string because inet_pton needs a NUL-terminated string.
bool parseIpv4(std::string_view text, in_addr* addr) {
  return inet_pton(AF_INET, std::string(text).c_str(), addr) == 1;
}

sockaddr_in socketAddress(const in_addr& addr, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr = addr;
  result.sin_port = htons(port);
  return result;
}

// Returns nullopt if the EVP call fails or reports a digest length other than 16.
std::optional<std::array<uint8_t, kDigestSize>> md5(std::span<const uint8_t> data) {
  std::array<uint8_t, kDigestSize> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
      size != kDigestSize) {
    return std::nullopt;
  }
  return digest;
}

// Accepts decimal, or hex after a 0x or 0X prefix. The whole text must parse and the value must
// not exceed max. For example, "0x1F" gives 31, while "256" with max 0xFF, "", "12a" and a bare
// "0x" (too short to lose its prefix, so 'x' stops the decimal parse) give nullopt.
std::optional<uint64_t> parseNumber(std::string_view text, uint64_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Needs exactly two hex digits per output byte, so "0a1B" fills 2 bytes with 0x0a and 0x1b. On a
// bad digit it returns false with the earlier bytes already written.
bool parseHex(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != 2 * out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    int high = hexDigit(text[2 * i]);
    int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// Expects exactly 17 characters, "aa:bb:cc:dd:ee:ff", with a colon at each index 3i - 1. mac is
// written only when every pair parses.
bool parseMac(std::string_view text, std::array<uint8_t, 6>* mac) {
  constexpr size_t kTextSize = 6 * 3 - 1;
  if (text.size() != kTextSize) return false;
  std::array<uint8_t, 6> result{};
  for (size_t i = 0; i < result.size(); ++i) {
    if (i > 0 && text[3 * i - 1] != ':') return false;
    if (!parseHex(text.substr(3 * i, 2), std::span(result).subspan(i, 1))) return false;
  }
  *mac = result;
  return true;
}

std::string toHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

bool parseDeviceDescription(std::string_view description, DeviceConfig* device,
                            std::string* error) {
  DeviceConfig result;
  bool haveAddress = false;
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  // more records whether a comma followed the field. An empty description skips the loop and fails
  // on the missing ip=, and a trailing or doubled comma produces an empty field that fails.
  for (bool more = !description.empty(); more;) {
    size_t comma = description.find(',');
    std::string_view field = description.substr(0, comma);
    more = comma != std::string_view::npos;
    if (more) description.remove_prefix(comma + 1);
    if (field.empty()) return fail("empty field in device description");

    size_t equals = field.find('=');
    std::string_view key = field.substr(0, equals);
    bool hasValue = equals != std::string_view::npos;
    std::string_view value = hasValue ? field.substr(equals + 1) : std::string_view();
    auto badValue = [&] {
      return fail("bad value for " + std::string(key) + ": '" + std::string(value) + "'");
    };
    auto byteValue = [&](uint8_t* out) {
      auto number = parseNumber(value, 0xFF);
      if (!number) return badValue();
      *out = static_cast<uint8_t>(*number);
      return true;
    };

    if (key == "silent" || key == "split") {
      if (hasValue) return fail(std::string(key) + " takes no value");
      (key == "silent" ? result.faults.silent : result.faults.splitSessionReply) = true;
      continue;
    }
    if (!hasValue) return fail("unknown flag '" + std::string(key) + "'");

    // The address is parsed here only to validate it; it is stored as text and parsed again in
    // start.
    in_addr addr{};
    if (key == "ip") {
      if (!parseIpv4(value, &addr)) return badValue();
      result.address = value;
      haveAddress = true;
    } else if (key == "bind") {
      if (!parseIpv4(value, &addr)) return badValue();
      result.bindAddress = value;
    } else if (key == "mac") {
      if (!parseMac(value, &result.mac)) return badValue();
    } else if (key == "class") {
      // The value must have exactly twice as many hex digits as deviceClass has bytes. The same
      // holds for model and modelId.
      if (!parseHex(value, result.deviceClass)) return badValue();
    } else if (key == "model") {
      if (!parseHex(value, result.modelId)) return badValue();
    } else if (key == "name") {
      result.name = value;
    } else if (key == "password") {
      result.password = value;
    } else if (key == "status") {
      if (!byteValue(&result.faults.datagramStatus)) return false;
    } else if (key == "session-status") {
      uint8_t status = 0;
      if (!byteValue(&status)) return false;
      // sessionStatus is optional, so it is set only when given. Once set, it replaces the status
      // of every session reply in sendSessionReply.
      result.faults.sessionStatus = status;
    } else if (key == "auth-fail") {
      if (!byteValue(&result.faults.authFailStatus)) return false;
    } else if (key == "seq") {
      auto number = parseNumber(value, UINT32_MAX);
      if (!number) return badValue();
      result.faults.datagramSequence = static_cast<uint32_t>(*number);
    } else if (key == "delay") {
      // The delay is capped at one hour in milliseconds, so it fits the int field.
      auto number = parseNumber(value, 3'600'000);
      if (!number) return badValue();
      result.faults.delayMs = static_cast<int>(*number);
    } else {
      return fail("unknown key '" + std::string(key) + "'");
    }
  }
  if (!haveAddress) return fail("device description needs ip=");
  *device = std::move(result);
  return true;
}

struct Simulator::Impl {
  // address is the address the device answers as; bindAddress is the address its sockets are bound
  // to; endpoint is an index into endpoints.
  struct Device {
    DeviceConfig config;  // faults guarded by Impl::mutex
    in_addr address{};
    in_addr bindAddress{};
    Identity identity{};
    size_t endpoint = 0;
    std::vector<int> restartModes;
    std::vector<uint16_t> locateValues;
    StreamState streams;      // guarded by Impl::mutex
    DeviceSettings settings;  // guarded by Impl::mutex
    SessionSettings session;  // guarded by Impl::mutex
  };

  // in holds received bytes not yet cut into frames and out holds bytes not yet sent. challenge is
  // set by command 0 and read by authenticate. A closed connection is erased at the end of the
  // loop pass.
  struct Connection {
    uint64_t id = 0;
    int device = 0;
    Fd fd;
    std::string peerAddress;
    uint16_t peerPort = 0;
    Bytes in;
    Bytes out;
    std::optional<std::array<uint8_t, kChallengeSize>> challenge;
    bool authenticated = false;
    std::string loginPassword;  // unmasks the secrets of this session
    StreamIntake intake;
    bool closed = false;
    // Later replies never overtake a delayed or split earlier one.
    Clock::time_point lastScheduled{};
  };

  // A reply waiting for its time: a datagram when connection is 0, else session bytes.
  struct Pending {
    uint64_t connection = 0;
    // Used only for datagrams: the sending device and the peer to send to.
    int device = 0;
    sockaddr_in peer{};
    Bytes bytes;
  };

  struct SessionReply {
    uint8_t status = kSessionOk;
    Bytes payload;
  };

  // Device-addressed commands carry the target's IdentityBlock and are dropped by others.
  struct DatagramCommand {
    bool addressed;
    // A handler returns nullopt to send no reply; an empty Bytes still gets a 20-byte reply.
    std::optional<Bytes> (Impl::*handle)(Device&, std::span<const uint8_t> request);
  };

  struct SessionCommand {
    bool needsAuthentication;
    SessionReply (Impl::*handle)(Device&, Connection&, std::span<const uint8_t> payload,
                                 const Faults&);
  };

  // The sockets of one bind address. A host delivers a broadcast to one socket of a port only, so
  // devices that listen on every address share one pair and each answers from its own address.
  struct Endpoint {
    // Devices are added in start in configuration order; each Endpoint gets its first device when
    // it is created, so devices is never empty.
    in_addr bindAddress{};
    Fd udp;
    Fd listener;
    std::vector<int> devices;
  };

  // The identity is deviceClass, modelId and mac in that order, so class and model together fill
  // the 6 bytes before the 6-byte mac. Addresses are not parsed until start.
  explicit Impl(std::vector<DeviceConfig> configs) {
    for (auto& config : configs) {
      Device device;
      device.config = std::move(config);
      auto& id = device.identity;
      auto next =
          std::copy(device.config.deviceClass.begin(), device.config.deviceClass.end(), id.begin());
      next = std::copy(device.config.modelId.begin(), device.config.modelId.end(), next);
      std::copy(device.config.mac.begin(), device.config.mac.end(), next);
      device.settings = initialSettings(device.config);
      devices.push_back(std::move(device));
    }
  }

  ~Impl() { stop(); }

  // Parses each device's addresses, then shares or opens an endpoint for it, creates the wake
  // eventfd, copies the sink and starts the loop thread. Any failure closes whatever was opened so
  // far. A new start after stop is allowed because the joined thread is no longer joinable.
  bool start(std::string* error) {
    if (thread.joinable()) {
      if (error) *error = "simulator already running";
      return false;
    }
    auto fail = [&](const std::string& message) {
      if (error) *error = message;
      closeAll();
      return false;
    };
    for (size_t i = 0; i < devices.size(); ++i) {
      Device& d = devices[i];
      // With no bind= given, the device binds to its own address.
      const std::string& bindText =
          d.config.bindAddress.empty() ? d.config.address : d.config.bindAddress;
      std::string where = "device " + std::to_string(i) + " (" + d.config.address + ")";
      if (!parseIpv4(d.config.address, &d.address)) return fail(where + ": bad address");
      if (!parseIpv4(bindText, &d.bindAddress)) {
        return fail(where + ": bad bind address '" + bindText + "'");
      }
      // Devices with the same bind address share one endpoint instead of binding the ports twice.
      auto shared = std::find_if(endpoints.begin(), endpoints.end(), [&](const Endpoint& e) {
        return e.bindAddress.s_addr == d.bindAddress.s_addr;
      });
      if (shared != endpoints.end()) {
        d.endpoint = static_cast<size_t>(shared - endpoints.begin());
        shared->devices.push_back(static_cast<int>(i));
        continue;
      }
      // openEndpoint appends on success, so the new endpoint is the last one.
      if (std::string failure = openEndpoint(d.bindAddress, bindText); !failure.empty()) {
        return fail(where + ": " + failure);
      }
      d.endpoint = endpoints.size() - 1;
      endpoints.back().devices.push_back(static_cast<int>(i));
    }
    wake = Fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (wake.get() < 0) {
      int err = errno;
      return fail(std::string("eventfd: ") + std::strerror(err));
    }
    // The loop reads only this copy, so a sink set after start takes effect at the next start.
    activeSink = sink;
    thread = std::thread([this] { run(); });
    return true;
  }

  // Appends the bound sockets, or says why they could not be made.
  std::string openEndpoint(const in_addr& bindAddress, const std::string& bindText) {
    Endpoint e;
    e.bindAddress = bindAddress;
    int on = 1;
    e.udp = Fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in udpAddr = socketAddress(bindAddress, kDatagramPort);
    // The destination tells a shared socket which of its devices was asked.
    if (e.udp.get() < 0 || setsockopt(e.udp.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) < 0 ||
        bind(e.udp.get(), reinterpret_cast<sockaddr*>(&udpAddr), sizeof udpAddr) < 0) {
      return "cannot bind udp " + bindText + ":" + std::to_string(kDatagramPort) + ": " +
             std::strerror(errno);
    }
    e.listener = Fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in tcpAddr = socketAddress(bindAddress, kSessionPort);
    // SO_REUSEADDR lets the session port be bound again while earlier connections are still in
    // TIME_WAIT.
    if (e.listener.get() < 0 ||
        setsockopt(e.listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        bind(e.listener.get(), reinterpret_cast<sockaddr*>(&tcpAddr), sizeof tcpAddr) < 0 ||
        listen(e.listener.get(), SOMAXCONN) < 0) {
      return "cannot bind tcp " + bindText + ":" + std::to_string(kSessionPort) + ": " +
             std::strerror(errno);
    }
    endpoints.push_back(std::move(e));
    return "";
  }

  // Does nothing if the loop is not running. Writing to the eventfd wakes poll, and the loop
  // returns on any event there. The write is retried on EINTR so that join cannot wait forever.
  void stop() {
    if (!thread.joinable()) return;
    uint64_t one = 1;
    while (write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread.join();
    closeAll();
  }

  void closeAll() {
    connections.clear();
    pending.clear();
    endpoints.clear();
    wake.reset();
  }

  // Rebuilds the poll list on each pass: index 0 is the wake fd, then one udp/listener pair per
  // endpoint, then the connections in map order. connectionIds keeps their ids so results are
  // matched by id. A poll error other than EINTR ends the loop.
  void run() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> connectionIds;
    for (;;) {
      fds.clear();
      connectionIds.clear();
      fds.push_back({wake.get(), POLLIN, 0});
      for (const Endpoint& e : endpoints) {
        fds.push_back({e.udp.get(), POLLIN, 0});
        fds.push_back({e.listener.get(), POLLIN, 0});
      }
      for (const auto& [id, c] : connections) {
        // POLLOUT is requested only while output is waiting; otherwise a writable socket would
        // wake the loop on every pass.
        auto events = static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT));
        fds.push_back({c.fd.get(), events, 0});
        connectionIds.push_back(id);
      }

      if (poll(fds.data(), fds.size(), pollTimeout()) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;

      for (size_t i = 0; i < endpoints.size(); ++i) {
        if (fds[1 + 2 * i].revents != 0) readDatagrams(endpoints[i]);
        if (fds[2 + 2 * i].revents != 0) acceptConnections(endpoints[i]);
      }
      size_t first = 1 + 2 * endpoints.size();
      // Connections are looked up by id because accepting in this pass may already have added
      // entries to the map.
      for (size_t i = 0; i < connectionIds.size(); ++i) {
        short revents = fds[first + i].revents;
        auto it = connections.find(connectionIds[i]);
        if (revents == 0 || it == connections.end()) continue;
        // Flushes first, so queued output leaves before the new input produces more.
        if (revents & POLLOUT) flush(it->second);
        if (revents & (POLLIN | POLLHUP | POLLERR)) readSession(it->second);
      }
      // Runs after the handlers, so replies with zero delay go out in the same pass.
      sendDue();
      std::erase_if(connections, [](const auto& entry) { return entry.second.closed; });
    }
  }

  // Waits forever when nothing is pending. Otherwise it waits until the earliest due time, rounded
  // up so the loop does not wake early and spin; for example, 2.3 ms left gives 3.
  int pollTimeout() const {
    if (pending.empty()) return -1;
    auto wait = pending.begin()->first.first - Clock::now();
    if (wait <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  }

  // Drains the nonblocking socket until recvmsg fails with anything but EINTR. The 64 KiB buffer
  // holds any UDP datagram and is reused for each one.
  void readDatagrams(const Endpoint& e) {
    Bytes buffer(65536);
    for (;;) {
      sockaddr_in peer{};
      iovec iov{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
      msghdr msg{};
      msg.msg_name = &peer;
      msg.msg_namelen = sizeof peer;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(e.udp.get(), &msg, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Without IP_PKTINFO data, destination stays empty and every device on the socket is asked.
      std::optional<in_addr> destination;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        destination = info.ipi_addr;
      }
      std::span<const uint8_t> request(buffer.data(), static_cast<size_t>(n));
      for (int device : askedDevices(e, destination)) onDatagram(device, peer, request);
    }
  }

  // The device whose own address the datagram went to; every device of the socket for a
  // broadcast or any other address.
  std::vector<int> askedDevices(const Endpoint& e, const std::optional<in_addr>& destination) {
    for (int device : e.devices) {
      if (destination && devices[device].address.s_addr == destination->s_addr) return {device};
    }
    return e.devices;
  }

  void acceptConnections(const Endpoint& e) {
    for (;;) {
      sockaddr_in peer{};
      socklen_t peerSize = sizeof peer;
      // The accepted socket is nonblocking, like the listener, so readSession and flush can stop
      // on EAGAIN.
      int fd = accept4(e.listener.get(), reinterpret_cast<sockaddr*>(&peer), &peerSize,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      int on = 1;
      // TCP_NODELAY sends small replies, and each half of a split reply, without waiting to batch
      // them.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      sockaddr_in local{};
      socklen_t localSize = sizeof local;
      std::optional<in_addr> destination;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0) {
        destination = local.sin_addr;
      }
      uint64_t id = nextConnectionId++;
      Connection& c = connections[id];
      c.id = id;
      // A session on a shared socket belongs to the device whose address was dialed; if no device
      // has that address, it goes to the first device of the endpoint.
      c.device = askedDevices(e, destination).front();
      c.fd = Fd(fd);
      c.peerAddress = dotted(peer.sin_addr);
      c.peerPort = ntohs(peer.sin_port);
    }
  }

  // Reads until EAGAIN, and marks the connection closed when the peer closes or on an error.
  // Complete frames are cut using the length at bytes 2..3: a header 02 00 00 02 followed by 2
  // payload bytes makes a 6-byte frame. A partial frame waits in in.
  void readSession(Connection& c) {
    uint8_t buffer[4096];
    for (;;) {
      ssize_t n = recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        c.closed = true;
        return;
      }
      c.in.insert(c.in.end(), buffer, buffer + n);
      // Raw stream data are taken before each frame and again after it, because a frame can open a
      // stream whose data follow it.
      takeStreamData(c);
      while (c.in.size() >= kSessionHeaderSize) {
        size_t frameSize = kSessionHeaderSize + readBe16(c.in, 2);
        if (c.in.size() < frameSize) break;
        Bytes frame(c.in.begin(), c.in.begin() + static_cast<ptrdiff_t>(frameSize));
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<ptrdiff_t>(frameSize));
        onSessionFrame(c, frame);
        takeStreamData(c);
      }
    }
  }

  // The raw data of an open stream (tools/ds-sim/stream_rows.h) come before the next frame.
  void takeStreamData(Connection& c) {
    // Returns at once when no stream is open, so ordinary frames do not take the lock.
    if (!c.intake.open()) return;
    std::vector<StreamAnswer> answers;
    Faults faults;
    {
      std::lock_guard lock(mutex);
      answers = TakeStreamData(devices[c.device].streams, c.intake, c.in);
      faults = devices[c.device].config.faults;
    }
    // Replies are sent after the lock is released, using the faults captured together with the
    // answers.
    for (const StreamAnswer& answer : answers) sendSessionReply(c, answer, faults);
  }

  // Logs the request and returns the device's faults as they are now.
  Faults record(int device, Channel channel, const std::string& peerAddress, uint16_t peerPort,
                std::span<const uint8_t> bytes) {
    Faults faults;
    {
      std::lock_guard lock(mutex);
      entries.push_back({device, channel, peerAddress, peerPort, {bytes.begin(), bytes.end()}});
      faults = devices[device].config.faults;
    }
    // The line is emitted outside the lock, so a sink that calls log() or count() does not
    // deadlock on the non-recursive mutex.
    emit(std::string(channel == Channel::Datagram ? "udp" : "tcp") +
         " dev=" + std::to_string(device) + " from=" + peerAddress + ":" +
         std::to_string(peerPort) + " len=" + std::to_string(bytes.size()) + " " + toHex(bytes));
    return faults;
  }

  void emit(const std::string& line) {
    if (activeSink) activeSink(line);
  }

  // Every datagram is logged, including ones then dropped for the silent fault, a short header, or
  // a length field that differs from the received size.
  void onDatagram(int device, const sockaddr_in& peer, std::span<const uint8_t> request) {
    Device& d = devices[device];
    Faults faults =
        record(device, Channel::Datagram, dotted(peer.sin_addr), ntohs(peer.sin_port), request);
    if (faults.silent || request.size() < kDatagramHeaderSize) return;
    if (readBe16(request, 2) != request.size()) return;

    // Commands 1 and 2 have fixed handlers. Any byte that isRead Command accepts goes to read, and
    // other commands are ignored.
    static const std::map<uint8_t, DatagramCommand> kCommands = {
        {1, {false, &Impl::identify}},
        {2, {true, &Impl::locate}},
    };
    static const DatagramCommand kRead = {true, &Impl::read};
    auto command = kCommands.find(request[0]);
    const DatagramCommand* handler = command != kCommands.end()  ? &command->second
                                     : isReadCommand(request[0]) ? &kRead
                                                                 : nullptr;
    if (!handler) return;
    // The size check comes first, so the identity comparison never reads past the end of a short
    // request.
    if (handler->addressed &&
        (request.size() < kDatagramPayloadOffset ||
         !std::equal(d.identity.begin(), d.identity.end(), request.begin() + kIdentityOffset))) {
      return;
    }
    std::optional<Bytes> payload = (this->*handler->handle)(d, request);
    if (!payload) return;

    // For example, a bare 8-byte identify gets a 24-byte reply: the command with 0x80 set, the
    // status fault, length 24, the echoed sequence, the identity and 4 address bytes.
    Bytes reply(kDatagramPayloadOffset);
    reply[0] = static_cast<uint8_t>(request[0] | kReplyFlag);
    reply[1] = faults.datagramStatus;
    putBe16(reply, 2, static_cast<uint16_t>(kDatagramPayloadOffset + payload->size()));
    if (faults.datagramSequence) {
      putBe32(reply, 4, *faults.datagramSequence);
    } else {
      std::copy(request.begin() + 4, request.begin() + 8, reply.begin() + 4);
    }
    std::copy(d.identity.begin(), d.identity.end(), reply.begin() + kIdentityOffset);
    reply.insert(reply.end(), payload->begin(), payload->end());
    // The cut happens after the length was written, so a cut reply still states its full length.
    if (faults.datagramCut > 0) reply.resize(std::min(reply.size(), faults.datagramCut));

    Pending p;
    p.device = device;
    p.peer = peer;
    p.bytes = std::move(reply);
    schedule(Clock::now() + std::chrono::milliseconds(faults.delayMs), std::move(p));
  }

  // Identify (bare header) and search (header + IdentityBlocks the searcher already knows).
  std::optional<Bytes> identify(Device& d, std::span<const uint8_t> request) {
    std::span<const uint8_t> known = request.subspan(kDatagramHeaderSize);
    if (known.size() % kIdentitySize != 0) return std::nullopt;
    for (size_t at = 0; at < known.size(); at += kIdentitySize) {
      if (std::equal(d.identity.begin(), d.identity.end(), known.begin() + at)) {
        return std::nullopt;
      }
    }
    const auto* ip = reinterpret_cast<const uint8_t*>(&d.address.s_addr);
    return Bytes(ip, ip + 4);
  }

  // Requires exactly 22 bytes. The value is little-endian at 20..21, so 0x34 0x12 records 0x1234.
  // The reply carries no payload.
  std::optional<Bytes> locate(Device& d, std::span<const uint8_t> request) {
    if (request.size() != kDatagramPayloadOffset + 2) return std::nullopt;
    auto value = static_cast<uint16_t>(request[20] | request[21] << 8);
    {
      std::lock_guard lock(mutex);
      d.locateValues.push_back(value);
    }
    emit("locate dev=" + std::to_string(&d - devices.data()) + " value=" + std::to_string(value));
    return Bytes();
  }

  std::optional<Bytes> read(Device& d, std::span<const uint8_t> request) {
    std::lock_guard lock(mutex);
    return answerRead(d.settings, request);
  }

  // An authenticated connection offers each frame to the stream handlers first; AnswerStreamFrame
  // returns nullopt for frames it does not take. Other frames go to commands 0, 1 and 2 or, when
  // authenticated, to the setting handlers. The reply always echoes the frame's command byte.
  void onSessionFrame(Connection& c, std::span<const uint8_t> frame) {
    Device& d = devices[c.device];
    Faults faults = record(c.device, Channel::Session, c.peerAddress, c.peerPort, frame);
    if (faults.silent) return;
    if (c.authenticated) {
      std::unique_lock lock(mutex);
      if (auto answers = AnswerStreamFrame(d.streams, c.intake, frame)) {
        lock.unlock();
        for (const StreamAnswer& answer : *answers) sendSessionReply(c, answer, faults);
        return;
      }
    }

    static const std::map<uint8_t, SessionCommand> kCommands = {
        {0, {false, &Impl::challenge}},
        {1, {false, &Impl::authenticate}},
        {2, {true, &Impl::restart}},
    };
    SessionReply reply;
    auto command = kCommands.find(frame[0]);
    if (command == kCommands.end()) {
      // Before login, any unlisted command gets the not-authenticated status rather than unknown
      // command.
      reply = c.authenticated ? setting(d, c, frame) : SessionReply{kSessionNotAuthenticated, {}};
    } else if (command->second.needsAuthentication && !c.authenticated) {
      reply.status = kSessionNotAuthenticated;
    } else {
      reply = (this->*command->second.handle)(d, c, frame.subspan(kSessionHeaderSize), faults);
    }
    sendSessionReply(c, {frame[0], reply.status, std::move(reply.payload), {}}, faults);
  }

  // The length field counts only the payload; the trailer is appended after it. The due time is
  // never earlier than the previous reply on this connection. With a 100 ms delay and a split, the
  // first 2 bytes are due at now + 100 and the rest at now + 150, and the next reply can go no
  // earlier than now + 150.
  void sendSessionReply(Connection& c, const StreamAnswer& reply, const Faults& faults) {
    Bytes bytes(kSessionHeaderSize);
    bytes[0] = reply.command;
    bytes[1] = faults.sessionStatus.value_or(reply.status);
    putBe16(bytes, 2, static_cast<uint16_t>(reply.payload.size()));
    bytes.insert(bytes.end(), reply.payload.begin(), reply.payload.end());
    bytes.insert(bytes.end(), reply.trailer.begin(), reply.trailer.end());

    auto due = std::max(Clock::now() + std::chrono::milliseconds(faults.delayMs), c.lastScheduled);
    Pending p;
    p.connection = c.id;
    if (faults.splitSessionReply) {
      p.bytes.assign(bytes.begin(), bytes.begin() + 2);
      schedule(due, p);
      due += kSplitGap;
      p.bytes.assign(bytes.begin() + 2, bytes.end());
    } else {
      p.bytes = std::move(bytes);
    }
    schedule(due, std::move(p));
    c.lastScheduled = due;
  }

  // Each call replaces the previous challenge with 4 bytes, taken from the low byte of each
  // mt19937 draw.
  SessionReply challenge(Device&, Connection& c, std::span<const uint8_t>, const Faults&) {
    std::array<uint8_t, kChallengeSize> bytes{};
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    c.challenge = bytes;
    return {kSessionOk, Bytes(bytes.begin(), bytes.end())};
  }

  // Changes and session-side reads of settings (tools/ds-sim/set_rows.h).
  SessionReply setting(Device& d, Connection& c, std::span<const uint8_t> frame) {
    if (!isSettingCommand(frame[0])) return {kSessionUnknownCommand, {}};
    std::lock_guard lock(mutex);
    SessionAnswer answer = answerSetting(d.settings, d.session, d.config.password, c.loginPassword,
                                         frame[0], frame.subspan(kSessionHeaderSize));
    return {answer.status, std::move(answer.payload)};
  }

  // Any attempt first clears authenticated, so a failed retry also ends an earlier login. The
  // answer must be MD5 of the device password followed by the challenge. loginPassword is recorded
  // only when the size and challenge checks pass, even if the digest then differs.
  SessionReply authenticate(Device& d, Connection& c, std::span<const uint8_t> payload,
                            const Faults& faults) {
    c.authenticated = false;
    if (payload.size() == kDigestSize && c.challenge) {
      Bytes input(d.config.password.begin(), d.config.password.end());
      input.insert(input.end(), c.challenge->begin(), c.challenge->end());
      auto expected = md5(input);
      c.authenticated = expected && std::equal(expected->begin(), expected->end(), payload.begin());
      c.loginPassword = d.config.password;
    }
    return {c.authenticated ? kSessionOk : faults.authFailStatus, {}};
  }

  // Only the first of the two payload bytes is recorded as the mode.
  SessionReply restart(Device& d, Connection&, std::span<const uint8_t> payload, const Faults&) {
    if (payload.size() != 2) return {kSessionBadRequest, {}};
    {
      std::lock_guard lock(mutex);
      d.restartModes.push_back(payload[0]);
    }
    emit("restart dev=" + std::to_string(&d - devices.data()) +
         " mode=" + std::to_string(payload[0]));
    return {kSessionOk, {}};
  }

  // The insertion counter breaks ties, so entries due at the same moment leave in the order they
  // were scheduled.
  void schedule(Clock::time_point due, Pending p) {
    pending.emplace(std::pair(due, nextPendingOrder++), std::move(p));
  }

  // Takes entries off the front while they are due. A datagram is sent at once; session bytes are
  // appended to the connection's output and flushed. Bytes for a connection that is gone or closed
  // are dropped.
  void sendDue() {
    auto now = Clock::now();
    while (!pending.empty() && pending.begin()->first.first <= now) {
      Pending p = std::move(pending.begin()->second);
      pending.erase(pending.begin());
      if (p.connection == 0) {
        sendDatagram(devices[p.device], p.peer, p.bytes);
        continue;
      }
      auto it = connections.find(p.connection);
      if (it == connections.end() || it->second.closed) continue;
      it->second.out.insert(it->second.out.end(), p.bytes.begin(), p.bytes.end());
      flush(it->second);
    }
  }

  // Sends from the device's own address even when its socket is bound to the wildcard.
  void sendDatagram(const Device& d, const sockaddr_in& peer, Bytes& bytes) {
    iovec iov{bytes.data(), bytes.size()};
    msghdr msg{};
    sockaddr_in to = peer;
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (d.bindAddress.s_addr != d.address.s_addr) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
      cmsg->cmsg_level = IPPROTO_IP;
      cmsg->cmsg_type = IP_PKTINFO;
      cmsg->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_spec_dst = d.address;
      std::memcpy(CMSG_DATA(cmsg), &info, sizeof info);
    }
    const int fd = endpoints[d.endpoint].udp.get();
    if (sendmsg(fd, &msg, 0) < 0 && msg.msg_control != nullptr) {
      // The reported address is not local: fall back to the kernel's choice of source.
      msg.msg_control = nullptr;
      msg.msg_controllen = 0;
      sendmsg(fd, &msg, 0);
    }
  }

  // A partial send keeps the remainder for the next POLLOUT. MSG_NOSIGNAL turns a closed peer into
  // an error instead of SIGPIPE, and any such error marks the connection closed.
  void flush(Connection& c) {
    while (!c.out.empty()) {
      ssize_t n = send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        c.closed = true;
        return;
      }
      c.out.erase(c.out.begin(), c.out.begin() + n);
    }
  }

  // Returns nullptr for an index outside devices, which the public accessors treat as a no-op or
  // an empty result.
  Device* device(int index) {
    return index >= 0 && static_cast<size_t>(index) < devices.size() ? &devices[index] : nullptr;
  }

  // devices is filled only in the constructor, so indices and Device references stay valid while
  // the loop runs.
  std::vector<Device> devices;
  std::vector<Endpoint> endpoints;
  EventSink sink;
  EventSink activeSink;  // the loop's copy, so setEventSink never races it
  Fd wake;
  std::thread thread;
  std::map<uint64_t, Connection> connections;
  // Starts at 1 because a Pending with connection 0 is a datagram.
  uint64_t nextConnectionId = 1;
  // Keyed by due time and insertion order, so begin() is always the next reply to send.
  std::map<std::pair<Clock::time_point, uint64_t>, Pending> pending;
  uint64_t nextPendingOrder = 0;
  std::mt19937 rng{std::random_device{}()};

  mutable std::mutex mutex;  // faults, restart modes, locate values and entries
  std::vector<LogEntry> entries;
};

Simulator::Simulator(std::vector<DeviceConfig> devices)
    : impl_(std::make_unique<Impl>(std::move(devices))) {}

Simulator::~Simulator() = default;

bool Simulator::start(std::string* error) {
  return impl_->start(error);
}

void Simulator::stop() {
  impl_->stop();
}

// Writes sink without the mutex. The loop never reads sink, only the copy made in start.
void Simulator::setEventSink(EventSink sink) {
  impl_->sink = std::move(sink);
}

std::vector<LogEntry> Simulator::log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->entries;
}

void Simulator::clearLog() {
  std::lock_guard lock(impl_->mutex);
  impl_->entries.clear();
}

// Counts logged requests for one device and channel.
size_t Simulator::count(int device, Channel channel) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(
      std::count_if(impl_->entries.begin(), impl_->entries.end(),
                    [&](const LogEntry& e) { return e.device == device && e.channel == channel; }));
}

// Faults are captured per request, so a change applies from the next request on.
void Simulator::setFaults(int device, const Faults& faults) {
  std::lock_guard lock(impl_->mutex);
  if (auto* d = impl_->device(device)) d->config.faults = faults;
}

std::vector<int> Simulator::restartModes(int device) const {
  std::lock_guard lock(impl_->mutex);
  auto* d = impl_->device(device);
  return d ? d->restartModes : std::vector<int>();
}

std::vector<uint16_t> Simulator::locateValues(int device) const {
  std::lock_guard lock(impl_->mutex);
  auto* d = impl_->device(device);
  return d ? d->locateValues : std::vector<uint16_t>();
}

// Stores the value under the (command, key) pair, replacing any earlier one.
void Simulator::setSetting(int device, uint8_t command, uint16_t key, std::vector<uint8_t> value) {
  std::lock_guard lock(impl_->mutex);
  if (auto* d = impl_->device(device)) d->settings.values[{command, key}] = std::move(value);
}

std::optional<std::vector<uint8_t>> Simulator::setting(int device, uint8_t command,
                                                       uint16_t key) const {
  std::lock_guard lock(impl_->mutex);
  auto* d = impl_->device(device);
  if (!d) return std::nullopt;
  auto found = d->settings.values.find({command, key});
  if (found == d->settings.values.end()) return std::nullopt;
  return found->second;
}

// Returns a copy. An out-of-range device gives default SessionSettings, whose tick is 0x51C0FFEE.
SessionSettings Simulator::sessionSettings(int device) const {
  std::lock_guard lock(impl_->mutex);
  auto* d = impl_->device(device);
  return d ? d->session : SessionSettings();
}

StreamState Simulator::streams(int device) const {
  std::lock_guard lock(impl_->mutex);
  auto* d = impl_->device(device);
  return d ? d->streams : StreamState();
}

// edit runs while the mutex is held, so it must not call other Simulator methods, which lock the
// same non-recursive mutex.
void Simulator::editStreams(int device, const std::function<void(StreamState&)>& edit) {
  std::lock_guard lock(impl_->mutex);
  if (auto* d = impl_->device(device)) edit(d->streams);
}

}  // namespace dssim
