// qm-sim: a simulated QM on a pseudo-terminal or behind a simulated device server, until SIGINT or
// SIGTERM.
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/qm-sim/qm_sim.h"

namespace {

// Returned for every command-line mistake, and also when the --load file cannot be read or parsed;
// kRunError covers a failed start and a failed dump.
constexpr int kUsageError = 2;
constexpr int kRunError = 1;

void printUsage(FILE* out) {
  std::fputs(
      "Usage: qm-sim --pty [--baud-emulation] [--no-line-check] [OPTIONS]\n"
      "       qm-sim --udp ADDRESS [--port N] [--pc-port N] [OPTIONS]\n"
      "\n"
      "Simulates a QM display device answering the display link: link start (0xAA -> 0xCC),\n"
      "frames with escaping and an echo for every byte, the read (L), write (S) and erase (****)\n"
      "commands on its memory. Prints where it listens, then one line per link start, command\n"
      "and fault. Runs until SIGINT or SIGTERM.\n"
      "\n"
      "Front ends:\n"
      "  --pty                 on a pseudo-terminal; its path is printed, open it as the COM port\n"
      "  --baud-emulation      each byte takes 10 bits at 4800 baud, both ways\n"
      "  --no-line-check       accept bytes whatever the terminal's speed and framing (by default\n"
      "                        bytes are lost unless the PC set it to 4800 baud 8N1)\n"
      "  --udp ADDRESS         behind a device server at ADDRESS: takes datagrams 0x1E + byte on\n"
      "                        its port and sends each QM byte as 0x1E + byte to the PC's port\n"
      "                        at the address of the PC's last datagram\n"
      "  --port N              the device server's port (default 4002)\n"
      "  --pc-port N           the PC's port (default 4001)\n"
      "\n"
      "Options:\n"
      "  --version TEXT        version text at memory 0 to 3 (default 1.34)\n"
      "  --load FILE           start with the memory described in FILE (JSON, as --dump writes)\n"
      "  --dump FILE           write the memory to FILE as JSON on exit\n"
      "  --dump-raw            include the whole memory as hex in the dump\n"
      "  --reply-delay MS      time between the echo of a command's ETX and the reply (default 2)\n"
      "  --quiet               print only where it listens\n"
      "\n"
      "Faults:\n"
      "  --no-link-ack         never answer the link start\n"
      "  --echo-limit N        hang after echoing N frame bytes\n"
      "  --bad-reply KIND[@N]  spoil every reply, or only the N-th: no-success ('0' for '1'),\n"
      "                        short (last byte missing), long (one byte more), overlong (22 "
      "bytes)\n"
      "  --burst               send the echo of ETX and the reply's STX back to back\n"
      "  --drop-from-pc N      lose every N-th byte (datagram) from the PC\n"
      "  --drop-from-pc-next K lose the next K bytes from the PC\n"
      "  --drop-to-pc N        lose every N-th byte (datagram) to the PC\n"
      "  --drop-to-pc-next K   lose the next K bytes to the PC\n"
      "\n"
      "Examples:\n"
      "  qm-sim --pty --baud-emulation --load qm.json --dump qm-after.json\n"
      "  qm-sim --udp 127.0.0.5 --version 1.28 --drop-from-pc 50\n",
      out);
}

// Returns kUsageError so each caller can print and exit in one statement.
int usageError(const std::string& message) {
  std::fprintf(stderr, "qm-sim: %s\nTry 'qm-sim --help'.\n", message.c_str());
  return kUsageError;
}

// Accepts only a whole decimal string: from_chars must use every character, so "", "12x", "-1" and
// "+5" fail, as do values that overflow unsigned or exceed limit, such as "65536" with UINT16_MAX.
// *value is left unchanged on failure.
bool parseNumber(std::string_view text, unsigned limit, unsigned* value) {
  unsigned result = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (error != std::errc() || end != text.data() + text.size() || result > limit) return false;
  *value = result;
  return true;
}

// "short@3" sets badReplyAt to 3 and badReply to Short. Without '@', at stays npos, substr(0,
// npos) is the whole text and badReplyAt keeps its value. "@0" is accepted and means every reply.
bool parseBadReply(std::string_view text, qmsim::Faults* faults) {
  static constexpr std::pair<std::string_view, qmsim::BadReply> kKinds[] = {
      {"no-success", qmsim::BadReply::NoSuccessMark},
      {"short", qmsim::BadReply::Short},
      {"long", qmsim::BadReply::Long},
      {"overlong", qmsim::BadReply::Overlong}};
  size_t at = text.find('@');
  if (at != std::string_view::npos &&
      !parseNumber(text.substr(at + 1), UINT32_MAX, &faults->badReplyAt)) {
    return false;
  }
  for (const auto& [name, kind] : kKinds) {
    if (text.substr(0, at) == name) {
      faults->badReply = kind;
      return true;
    }
  }
  return false;
}

// Binary mode hands the bytes to loadJson unchanged; the only failure reported is a file that
// cannot be opened.
bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream contents;
  contents << in.rdbuf();
  *text = contents.str();
  return true;
}

}  // namespace

// All arguments are checked before anything starts. Then memory is loaded, signals are blocked,
// one front end runs until SIGINT or SIGTERM, and the statistics and dump follow once the
// simulator has stopped.
int main(int argc, char** argv) {
  bool usePty = false;
  qmsim::PtyOptions pty;
  qmsim::UdpOptions udp;
  qmsim::Faults faults;
  std::string version;
  std::string loadPath;
  std::string dumpPath;
  bool dumpRaw = false;
  bool quiet = false;
  unsigned replyDelayMs = 2;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Each plain switch maps to the bool it sets; repeating one is harmless, and nullptr means the
    // argument is not one of them.
    bool* flag = arg == "--pty"              ? &usePty
                 : arg == "--baud-emulation" ? &pty.baudEmulation
                 : arg == "--dump-raw"       ? &dumpRaw
                 : arg == "--quiet"          ? &quiet
                 : arg == "--no-link-ack"    ? &faults.ignoreLinkRequest
                 : arg == "--burst"          ? &faults.burstEtxEchoAndReply
                                             : nullptr;
    // Checked for each argument in turn, so an earlier bad argument has already exited while any
    // earlier valid ones are ignored.
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (flag != nullptr) {
      *flag = true;
      continue;
    }
    // The only switch that clears a setting whose default is true.
    if (arg == "--no-line-check") {
      pty.checkLineSettings = false;
      continue;
    }
    // Options that consume the next argument; anything else that reached here is unknown.
    std::string_view takesValue[] = {"--udp",
                                     "--port",
                                     "--pc-port",
                                     "--version",
                                     "--load",
                                     "--dump",
                                     "--reply-delay",
                                     "--echo-limit",
                                     "--bad-reply",
                                     "--drop-from-pc",
                                     "--drop-from-pc-next",
                                     "--drop-to-pc",
                                     "--drop-to-pc-next"};
    if (std::find(std::begin(takesValue), std::end(takesValue), arg) == std::end(takesValue)) {
      return usageError("unknown argument '" + std::string(arg) + "'");
    }
    if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value");
    std::string value = argv[++i];
    unsigned number = 0;
    bool valid = true;
    if (arg == "--udp") {
      udp.address = value;
    } else if (arg == "--version") {
      version = value;
      // Exactly four bytes as typed, matching the four-byte version field, so "1.3" and "1.340"
      // are both refused.
      valid = version.size() == 4;
    } else if (arg == "--load") {
      loadPath = value;
    } else if (arg == "--dump") {
      dumpPath = value;
    } else if (arg == "--bad-reply") {
      valid = parseBadReply(value, &faults);
    } else if (arg == "--port" || arg == "--pc-port") {
      // On a bad value number stays 0 and is stored anyway, but the check below then exits before
      // it is used.
      valid = parseNumber(value, UINT16_MAX, &number);
      (arg == "--port" ? udp.port : udp.pcPort) = static_cast<uint16_t>(number);
    } else {
      valid = parseNumber(value, UINT32_MAX, &number);
      // --drop-to-pc-next is the only option left for the last branch, since takesValue has
      // already excluded the others.
      unsigned* target = arg == "--reply-delay"         ? &replyDelayMs
                         : arg == "--echo-limit"        ? &faults.echoLimit
                         : arg == "--drop-from-pc"      ? &faults.dropFromPc.every
                         : arg == "--drop-from-pc-next" ? &faults.dropFromPc.next
                         : arg == "--drop-to-pc"        ? &faults.dropToPc.every
                                                        : &faults.dropToPc.next;
      *target = number;
    }
    if (!valid) return usageError("bad value '" + value + "' for " + std::string(arg));
  }
  // Fails when both are given (true == true) and when neither is (false == false); an empty --udp
  // address counts as not given.
  if (usePty == !udp.address.empty()) return usageError("give exactly one of --pty and --udp");

  qmsim::QmMemory memory;
  if (!loadPath.empty()) {
    std::string text;
    std::string error;
    if (!readFile(loadPath, &text)) return usageError("cannot read '" + loadPath + "'");
    if (!memory.loadJson(text, &error)) return usageError(loadPath + ": " + error);
  }
  // Applied after --load, so --version overrides the version in the file.
  if (!version.empty()) memory.setVersion(version);

  // Blocked before the simulator's thread starts so that only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  qmsim::Simulator simulator(memory);
  simulator.setFaults(faults);
  simulator.setReplyDelay(std::chrono::milliseconds(replyDelayMs));
  if (!quiet) {
    // Flushed after each line so the events appear at once even when stdout is a pipe.
    simulator.setEventSink([](const std::string& line) {
      std::printf("qm-sim: %s\n", line.c_str());
      std::fflush(stdout);
    });
  }
  std::string error;
  if (!(usePty ? simulator.startPty(pty, &error) : simulator.startUdp(udp, &error))) {
    std::fprintf(stderr, "qm-sim: %s\n", error.c_str());
    return kRunError;
  }
  // Printed even with --quiet; the version comes from memory, so it reflects both --load and
  // --version.
  std::printf("qm-sim: QM %s listening on %s\n", memory.version().c_str(),
              simulator.listening().c_str());
  std::fflush(stdout);

  int received = 0;
  // Only the blocked SIGINT and SIGTERM end the wait; which one arrived does not matter, and
  // stopping first keeps the memory still for the statistics and dump.
  sigwait(&signals, &received);
  simulator.stop();

  qmsim::Stats stats = simulator.stats();
  if (!quiet) {
    std::printf("qm-sim: %zu commands, %zu link requests, %zu bytes in, %zu bytes out\n",
                stats.commands, stats.linkRequests, stats.received, stats.sent);
  }
  if (!dumpPath.empty()) {
    // The stream is checked after writing, so a file that could not be opened and a write that
    // failed both end with kRunError.
    std::ofstream out(dumpPath, std::ios::binary);
    out << simulator.memory().dumpJson(dumpRaw);
    if (!out) {
      std::fprintf(stderr, "qm-sim: cannot write '%s'\n", dumpPath.c_str());
      return kRunError;
    }
  }
  return 0;
}
