/*
 * Runs simulated QMs on a pseudo-terminal or a UDP socket. Bytes from the PC go through QmLine,
 * which answers from a QmMemory, and the replies go back. Each Simulator::Impl queues inbound
 * bytes and outbound pieces with due times, which follow 4800 baud byte times when baud emulation
 * is on. A lone Simulator loops on its own thread with ppoll, while a Farm drives many Impls on
 * one thread with epoll; both call watch before the wait and handle after it. The mutex guards
 * memory, line, loss counters, reply delay and sink against the public methods; the queues and
 * timing fields belong to the loop thread.
 */
#include "tools/qm-sim/qm_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qmsim {

namespace {

using Clock = std::chrono::steady_clock;

// 1 start bit, 8 data bits, 1 stop bit at 4800 baud.
constexpr std::chrono::microseconds kByteTime{10 * 1000000 / 4800};
// While no program has the terminal open the master reports a hang-up on every poll; look again
// at this pace instead of spinning.
constexpr std::chrono::milliseconds kReattachPace{5};
// Bytes taken per read call; the read loops repeat until the descriptor is empty, so this only
// bounds one call.
constexpr size_t kReadChunk = 256;

// Drops the first next bytes after a reset, then every every-th byte counted since the reset, the
// skipped ones included. Example: next 2, every 5 drops bytes 1, 2, 5, 10 and so on; every 0 turns
// periodic drops off.
class LossCounter {
 public:
  // Restarts counting from zero; setFaults calls it under the mutex.
  void reset(const Loss& rule) {
    rule_ = rule;
    seen_ = 0;
    skip_ = rule.next;
  }
  bool drop() {
    ++seen_;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    return rule_.every != 0 && seen_ % rule_.every == 0;
  }

 private:
  Loss rule_;
  unsigned seen_ = 0;
  unsigned skip_ = 0;
};

// Reads errno, so it must come straight after the failing call.
std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Waits for the descriptors or until wakeAt; false when polling itself failed.
bool pollUntil(std::vector<pollfd>& fds, std::optional<Clock::time_point> wakeAt);
void drainWake(int wake);
void useFineTimerSlack();

// Non-blocking, so drainWake's read loop ends on EAGAIN instead of blocking.
bool makeWake(int* wake, std::string* error) {
  *wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (*wake >= 0) return true;
  *error = systemError("eventfd");
  return false;
}

// Adds 1 to the counter, which makes it readable and ends the loop's wait.
void signalWake(int wake) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake, &one, sizeof one);
}

}  // namespace

// One QM: its memory and line, loss rules, transport descriptor and the timed queues of the
// emulated line.
struct Simulator::Impl {
  enum class Kind { None, Pty, Udp };
  struct Timed {
    Clock::time_point due;
    Bytes bytes;
  };

  // Mutable so that const getters can lock it.
  mutable std::mutex mutex;
  QmMemory memory;
  // QmLine keeps a pointer to memory, so setMemory assigns into this same object instead of
  // replacing it.
  QmLine line{&memory};
  LossCounter fromPc;
  LossCounter toPc;
  std::chrono::microseconds replyDelay = kDefaultReplyDelay;
  EventSink sink;

  // Set once by openPty or openUdp; None is what lets either of them succeed.
  Kind kind = Kind::None;
  PtyOptions pty;
  UdpOptions udp;
  // The pty master or the UDP socket; wake is used only by the Simulator's own thread, since a
  // Farm has its own.
  int io = -1;
  int wake = -1;
  std::string ptyName;
  // Taken from getsockname, so port 0 in the options yields the port the kernel chose.
  uint16_t boundPort = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};

  // Only the simulator's thread touches these.
  std::optional<sockaddr_in> peer;
  // Starts true so the first pass polls io; false after EIO until reattachAt.
  bool attached = true;
  Clock::time_point reattachAt;
  // Lets readPty report only changes between right and wrong line settings.
  bool lineWasWrong = false;
  // Due times never decrease, since they come from now or from the advancing rxFree, so processDue
  // only has to look at the front.
  std::deque<std::pair<Clock::time_point, uint8_t>> inbound;
  std::deque<Timed> outbound;
  // When each direction of the emulated line is free again, the end of its last byte.
  Clock::time_point rxFree;
  Clock::time_point txFree;
  // How late the last output left against its time on the emulated line; the PC could only
  // answer that much later, so its next byte is timed as if it had come that much earlier.
  Clock::duration outputLag{};

  // Set by watch and read by handle, so readiness is acted on only when io was in the poll set of
  // that pass.
  bool watchingIo = false;

  // UDP always delivers at once; only a pty can emulate the baud rate.
  bool emulatesBaud() const { return kind == Kind::Pty && pty.baudEmulation; }
  // Callers hold the mutex, so the sink runs under it and must not call the Simulator's locking
  // methods.
  void report(const std::string& text) {
    if (sink) sink(text);
  }
  bool start(std::string* error);
  void run();
  // One pass of the loop, shared with other QMs on a farm's thread: what to poll and when to wake
  // for this QM, then the work once the poll has returned with the io descriptor's events.
  void watch(Clock::time_point now, std::vector<pollfd>* fds,
             std::optional<Clock::time_point>* wakeAt);
  void handle(short revents);
  bool openPty(const PtyOptions& options, std::string* error);
  bool openUdp(const UdpOptions& options, std::string* error);
  void readPty(Clock::time_point now);
  void readUdp(Clock::time_point now);
  bool ptyLineIsRight();
  void accept(uint8_t byte, Clock::time_point now);
  void processDue(Clock::time_point now);
  void schedule(const std::vector<QmLine::Output>& outputs, Clock::time_point from);
  void send(const Bytes& bytes);
};

// The thread captures this; Impl lives behind a unique_ptr, and stop joins before anything is
// closed.
bool Simulator::Impl::start(std::string* error) {
  if (!makeWake(&wake, error)) return false;
  thread = std::thread([this] { run(); });
  return true;
}

// fds[0] is always the wake descriptor and watch may append io as fds[1]; a failing poll ends the
// thread.
void Simulator::Impl::run() {
  useFineTimerSlack();
  while (!stopping) {
    std::vector<pollfd> fds = {{wake, POLLIN, 0}};
    std::optional<Clock::time_point> wakeAt;
    watch(Clock::now(), &fds, &wakeAt);
    if (!pollUntil(fds, wakeAt)) break;
    // Checked after the wait so that stop does not cause one more pass of work.
    if (stopping) break;
    // Emptied before handle, otherwise the next wait would return at once.
    drainWake(wake);
    handle(fds.size() > 1 ? fds[1].revents : 0);
  }
}

// Sets wakeAt to the earliest front due time. io is polled while attached, or again once
// reattachAt has passed, so after EIO at time t the master is looked at only from t + 5 ms.
void Simulator::Impl::watch(Clock::time_point now, std::vector<pollfd>* fds,
                            std::optional<Clock::time_point>* wakeAt) {
  auto wakeBy = [&](Clock::time_point at) { *wakeAt = *wakeAt ? std::min(**wakeAt, at) : at; };
  if (!inbound.empty()) wakeBy(inbound.front().first);
  if (!outbound.empty()) wakeBy(outbound.front().due);
  watchingIo = attached || now >= reattachAt;
  if (watchingIo) {
    fds->push_back({io, POLLIN, 0});
  } else {
    wakeBy(reattachAt);
  }
}

// POLLHUP also leads to a read, which yields the EIO that detaches. processDue runs on every pass,
// so timed work goes on after a timeout.
void Simulator::Impl::handle(short revents) {
  if (watchingIo && revents != 0) {
    if (kind == Kind::Pty) {
      readPty(Clock::now());
    } else {
      readUdp(Clock::now());
    }
  }
  processDue(Clock::now());
}

namespace {

// No wakeAt waits without limit, and a wakeAt already past gives a zero timeout. EINTR counts as
// success, so a signal just causes another pass.
bool pollUntil(std::vector<pollfd>& fds, std::optional<Clock::time_point> wakeAt) {
  timespec timeout{};
  if (wakeAt) {
    auto wait = std::max(Clock::duration::zero(), *wakeAt - Clock::now());
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return ppoll(fds.data(), fds.size(), wakeAt ? &timeout : nullptr, nullptr) >= 0 || errno == EINTR;
}

// Reads until the non-blocking eventfd reports EAGAIN, resetting its counter.
void drainWake(int wake) {
  uint64_t count = 0;
  while (::read(wake, &count, sizeof count) > 0) {
  }
}

// The emulated line's byte times are kept by poll timeouts, which the default timer slack of
// 50 µs would stretch by up to a fortieth of a byte at 4800 baud.
void useFineTimerSlack() {
  // Sets the slack to 1 ns.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace

// Reads until EAGAIN or an error. Any data shows a program has the slave open, so the QM is
// attached again. The lock is held per chunk, and a chunk read while the settings are wrong is
// counted as garbled and never reaches the line.
void Simulator::Impl::readPty(Clock::time_point now) {
  uint8_t buffer[kReadChunk];
  for (;;) {
    ssize_t n = ::read(io, buffer, sizeof buffer);
    if (n > 0) {
      attached = true;
      bool right = !pty.checkLineSettings || ptyLineIsRight();
      std::lock_guard lock(mutex);
      // True only when the state changed, so each change is reported once.
      if (right != !lineWasWrong) {
        lineWasWrong = !right;
        report(right ? "line at 4800 baud 8N1 again"
                     : "line not at 4800 baud 8N1: the QM receives noise");
      }
      if (!right) {
        line.stats().garbledBytes += static_cast<size_t>(n);
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) accept(buffer[i], now);
      continue;
    }
    // EIO: the last program holding the terminal has closed it.
    if (n < 0 && errno == EIO) {
      attached = false;
      reattachAt = now + kReattachPace;
    }
    return;
  }
}

// A failing tcgetattr counts as right, so a failed query never discards bytes. Input speed B0 is
// also accepted, meaning the input follows the output speed. The checks ask for 8 data bits, no
// parity and one stop bit.
bool Simulator::Impl::ptyLineIsRight() {
  // Asked on the master, the terminal reports the slave's settings, the PC's. Opening the slave for
  // each read instead cost more than the rest of the simulation, and an exclusive port refuses a
  // second opener who is not root.
  termios settings{};
  if (tcgetattr(io, &settings) != 0) return true;
  speed_t in = cfgetispeed(&settings);
  return cfgetospeed(&settings) == B4800 && (in == B4800 || in == B0) &&
         (settings.c_cflag & CSIZE) == CS8 && (settings.c_cflag & (PARENB | CSTOPB)) == 0;
}

// Each valid datagram is kDatagramPrefix followed by one byte; anything else is counted and
// skipped. The reply address is the sender's with the port replaced by pcPort, and the latest
// sender wins.
void Simulator::Impl::readUdp(Clock::time_point now) {
  uint8_t buffer[kReadChunk];
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t n = recvfrom(io, buffer, sizeof buffer, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return;
    std::lock_guard lock(mutex);
    if (n != 2 || buffer[0] != kDatagramPrefix) {
      ++line.stats().malformedDatagrams;
      report("malformed datagram of " + std::to_string(n) +
             " bytes: " + describe({buffer, static_cast<size_t>(n)}));
      continue;
    }
    from.sin_port = htons(udp.pcPort);
    peer = from;
    accept(buffer[1], now);
  }
}

// Loss is applied on arrival, so a lost byte takes no line time. With kByteTime at 2083 µs
// (10000000 / 4800, rounded down), two bytes read together at t on an idle line with no lag are
// due at t+2083 µs and t+4166 µs. With a 300 µs lag, t-300 µs is used in place of t.
void Simulator::Impl::accept(uint8_t byte, Clock::time_point now) {
  if (fromPc.drop()) {
    ++line.stats().droppedFromPc;
    report("lost byte " + describe({&byte, 1}) + " from the PC");
    return;
  }
  Clock::time_point due = now;
  if (emulatesBaud()) {
    due = std::max(now - outputLag, rxFree) + kByteTime;
    rxFree = due;
  }
  inbound.emplace_back(due, byte);
}

// Replies are scheduled from each byte's due time rather than now, so a late wakeup does not shift
// them.
void Simulator::Impl::processDue(Clock::time_point now) {
  while (!inbound.empty() && inbound.front().first <= now) {
    auto [due, byte] = inbound.front();
    inbound.pop_front();
    std::lock_guard lock(mutex);
    schedule(line.receive(byte), due);
  }
  while (!outbound.empty() && outbound.front().due <= now) {
    send(outbound.front().bytes);
    // Measured after the write, so the write's own time counts as lag.
    outputLag = Clock::now() - outbound.front().due;
    outbound.pop_front();
  }
}

// Pieces follow one another: each starts no earlier than the end of the previous one or txFree,
// and a piece flagged afterReplyDelay first adds replyDelay. Example: a byte due at T giving one
// 3-byte piece after delay D is due at max(T+D, txFree) + 6249 µs with baud emulation.
void Simulator::Impl::schedule(const std::vector<QmLine::Output>& outputs, Clock::time_point from) {
  for (const QmLine::Output& output : outputs) {
    if (output.afterReplyDelay) from += replyDelay;
    Clock::time_point due = std::max(from, txFree);
    // A piece leaves in one write when its last byte would have crossed the line.
    if (emulatesBaud()) due += kByteTime * output.bytes.size();
    txFree = due;
    from = due;
    outbound.push_back({due, output.bytes});
  }
}

// Loss is applied per byte under the lock, and sent counts only the kept bytes. On a pty, writing
// stops at the first write that returns 0 or less. Over UDP nothing goes out before the first
// valid datagram has set peer, and each byte travels in its own prefixed datagram.
void Simulator::Impl::send(const Bytes& bytes) {
  Bytes kept;
  {
    std::lock_guard lock(mutex);
    for (uint8_t b : bytes) {
      if (toPc.drop()) {
        ++line.stats().droppedToPc;
        report("lost byte " + describe({&b, 1}) + " to the PC");
      } else {
        kept.push_back(b);
      }
    }
    line.stats().sent += kept.size();
  }
  if (kind == Kind::Pty) {
    size_t done = 0;
    while (done < kept.size()) {
      ssize_t n = ::write(io, kept.data() + done, kept.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return;
  }
  if (!peer) return;
  for (uint8_t b : kept) {
    uint8_t datagram[2] = {kDatagramPrefix, b};
    sendto(io, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&*peer),
           sizeof *peer);
  }
}

// line already points at impl_->memory, so assigning keeps that link.
Simulator::Simulator(const QmMemory& memory) : impl_(std::make_unique<Impl>()) {
  impl_->memory = memory;
}

Simulator::~Simulator() {
  stop();
}

// If starting the thread fails, the pty stays open until stop.
bool Simulator::startPty(const PtyOptions& options, std::string* error) {
  return impl_->openPty(options, error) && impl_->start(error);
}

bool Simulator::startUdp(const UdpOptions& options, std::string* error) {
  return impl_->openUdp(options, error) && impl_->start(error);
}

// The master is non-blocking so readPty's loop ends on EAGAIN, and O_NOCTTY keeps it from becoming
// the controlling terminal. ptyName is the slave path the PC opens.
bool Simulator::Impl::openPty(const PtyOptions& options, std::string* error) {
  if (kind != Kind::None) {
    *error = "already started";
    return false;
  }
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0 ||
      fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    *error = systemError("pseudo-terminal");
    if (fd >= 0) ::close(fd);
    return false;
  }
  kind = Kind::Pty;
  pty = options;
  io = fd;
  ptyName = name;
  return true;
}

bool Simulator::Impl::openUdp(const UdpOptions& options, std::string* error) {
  if (kind != Kind::None) {
    *error = "already started";
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options.port);
  if (inet_pton(AF_INET, options.address.c_str(), &local.sin_addr) != 1) {
    *error = "not an IPv4 address: '" + options.address + "'";
    return false;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t size = sizeof local;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    *error = systemError("udp " + options.address + ":" + std::to_string(options.port));
    if (fd >= 0) ::close(fd);
    return false;
  }
  kind = Kind::Udp;
  udp = options;
  io = fd;
  boundPort = ntohs(local.sin_port);
  return true;
}

// stopping is set before the wake is signalled so the woken loop exits. Joining before closing
// keeps the thread off closed descriptors; the fds are reset to -1 so a second call does nothing,
// and a Farm's QMs, which have no thread, only get closed here.
void Simulator::stop() {
  if (impl_->thread.joinable()) {
    impl_->stopping = true;
    signalWake(impl_->wake);
    impl_->thread.join();
  }
  for (int* fd : {&impl_->io, &impl_->wake}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string Simulator::ptyPath() const {
  return impl_->ptyName;
}

uint16_t Simulator::udpPort() const {
  return impl_->boundPort;
}

// Empty when neither transport has been opened.
std::string Simulator::listening() const {
  if (impl_->kind == Impl::Kind::Pty) {
    return "pty " + impl_->ptyName + (impl_->pty.baudEmulation ? " at 4800 baud" : "");
  }
  if (impl_->kind == Impl::Kind::Udp) {
    return "udp " + impl_->udp.address + ":" + std::to_string(impl_->boundPort) +
           ", sending to port " + std::to_string(impl_->udp.pcPort) + " of the PC";
  }
  return "";
}

void Simulator::setEventSink(EventSink sink) {
  std::lock_guard lock(impl_->mutex);
  impl_->sink = sink;
  impl_->line.setEventSink(std::move(sink));
}

// Resetting restarts both loss patterns from their first byte.
void Simulator::setFaults(const Faults& faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->line.setFaults(faults);
  impl_->fromPc.reset(faults.dropFromPc);
  impl_->toPc.reset(faults.dropToPc);
}

void Simulator::setReplyDelay(std::chrono::microseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->replyDelay = delay;
}

QmMemory Simulator::memory() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->memory;
}

// Assigns in place so line's pointer to memory stays valid.
void Simulator::setMemory(const QmMemory& memory) {
  std::lock_guard lock(impl_->mutex);
  impl_->memory = memory;
}

Stats Simulator::stats() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->line.stats();
}

std::vector<Bytes> Simulator::commands() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->line.commands();
}

void Simulator::clearLog() {
  std::lock_guard lock(impl_->mutex);
  impl_->line.clearLog();
}

Farm::Farm() = default;

Farm::~Farm() {
  stop();
}

// Only opens the transport, with no thread; run takes qms_.size() once, so only QMs added before
// start are served.
bool Farm::addPty(const PtyOptions& options, std::string* error, const QmMemory& memory) {
  auto qm = std::make_unique<Simulator>(memory);
  if (!qm->impl_->openPty(options, error)) return false;
  qms_.push_back(std::move(qm));
  return true;
}

bool Farm::addUdp(const UdpOptions& options, std::string* error, const QmMemory& memory) {
  auto qm = std::make_unique<Simulator>(memory);
  if (!qm->impl_->openUdp(options, error)) return false;
  qms_.push_back(std::move(qm));
  return true;
}

// stopping_ is cleared so the farm can start again after stop.
bool Farm::start(std::string* error) {
  if (thread_.joinable()) {
    *error = "already started";
    return false;
  }
  if (!makeWake(&wake_, error)) return false;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void Farm::stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    signalWake(wake_);
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

// epoll rather than poll: one wait on a hundred descriptors costs the kernel a walk over all of
// them, and the QMs wake the farm some thirty thousand times a second.
void Farm::run() {
  useFineTimerSlack();
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) return;
  // Cannot collide with a QM index, which runs from 0 to count-1.
  constexpr uint64_t kWakeTag = UINT64_MAX;
  epoll_event wakeEvent{};
  wakeEvent.events = EPOLLIN;
  wakeEvent.data.u64 = kWakeTag;
  epoll_ctl(poller, EPOLL_CTL_ADD, wake_, &wakeEvent);

  const size_t count = qms_.size();
  // Whether each QM's io is in the epoll set; a descriptor is added or removed only when watch
  // changes its answer.
  std::vector<bool> registered(count, false);
  std::vector<short> revents(count, 0);
  std::vector<std::optional<Clock::time_point>> dueOf(count);
  // One slot per QM plus one for wake, so a single wait can report them all.
  std::vector<epoll_event> events(count + 1);
  std::vector<pollfd> io;
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> wakeAt;
    for (size_t i = 0; i < count; ++i) {
      Simulator::Impl& qm = *qms_[i]->impl_;
      io.clear();
      dueOf[i].reset();
      qm.watch(now, &io, &dueOf[i]);
      // watch appends io only when it wants it watched, so an empty vector means not watching.
      const bool watching = !io.empty();
      if (watching != registered[i]) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(poller, watching ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, qm.io, &event);
        registered[i] = watching;
      }
      if (dueOf[i]) wakeAt = wakeAt ? std::min(*wakeAt, *dueOf[i]) : *dueOf[i];
    }
    timespec timeout{};
    if (wakeAt) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::max(Clock::duration::zero(), *wakeAt - Clock::now()))
                          .count();
      timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
      timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // Takes a timespec, so the wait keeps nanosecond resolution.
    const int ready = epoll_pwait2(poller, events.data(), static_cast<int>(events.size()),
                                   wakeAt ? &timeout : nullptr, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (stopping_) break;
    for (int k = 0; k < ready; ++k) {
      const epoll_event& event = events[static_cast<size_t>(k)];
      if (event.data.u64 == kWakeTag) {
        drainWake(wake_);
        continue;
      }
      // Turns epoll flags into the poll flags that handle expects, collecting them until that QM
      // is handled.
      short& flags = revents[event.data.u64];
      if (event.events & EPOLLIN) flags |= POLLIN;
      if (event.events & EPOLLHUP) flags |= POLLHUP;
      if (event.events & EPOLLERR) flags |= POLLERR;
    }
    const Clock::time_point after = Clock::now();
    for (size_t i = 0; i < count; ++i) {
      // Only QMs with events, or whose earliest due time has passed by after, are handled; the
      // rest wait for a later pass.
      if (revents[i] == 0 && !(dueOf[i] && *dueOf[i] <= after)) continue;
      qms_[i]->impl_->handle(revents[i]);
      revents[i] = 0;
    }
  }
  ::close(poller);
}

}  // namespace qmsim
