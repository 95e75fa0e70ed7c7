#include "core/spreadsheet/reader_confinement.h"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qm::sheets {
namespace {

constexpr int kOutput = STDERR_FILENO + 1;

struct ReleaseFilter {
  void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};

std::string Failure(const char* step, int error) {
  return std::string("cannot confine the reader (") + step + "): " + std::strerror(error);
}

}  // namespace

std::optional<std::string> ConfineToReading(int& output) {
  if (output != kOutput) {
    if (dup2(output, kOutput) < 0) return Failure("dup2", errno);
    output = kOutput;
  }
  // The program's databases and sockets stay open across fork; the child must not reach them.
  if (close_range(kOutput + 1, ~0U, 0) != 0) return Failure("close_range", errno);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Failure("no_new_privs", errno);

  // Everything not allowed fails with EPERM rather than ending the child, so that a parser that
  // merely asks for something harmless (a sanitizer's runtime, say) goes on.
  std::unique_ptr<void, ReleaseFilter> filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
  if (!filter) return Failure("seccomp_init", ENOMEM);
  const auto allow = [&](int call, auto... conditions) {
    return seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, sizeof...(conditions),
                            conditions...) == 0;
  };
  // Files are opened for reading only: the file to parse, and what the C library loads for a
  // character set conversion.
  const auto readOnly = [](unsigned int flagsArgument) {
    constexpr scmp_datum_t kOpenMask = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
    return scmp_arg_cmp{flagsArgument, SCMP_CMP_MASKED_EQ, kOpenMask, O_RDONLY};
  };
  // Writes go to standard error, the answer and pipes the child makes itself (a sanitizer's
  // runtime tests memory through one); everything else it could reach was closed above.
  const scmp_arg_cmp notStandardOutput{0, SCMP_CMP_GE, STDERR_FILENO, 0};
  bool added = allow(SCMP_SYS(openat), readOnly(2)) && allow(SCMP_SYS(open), readOnly(1)) &&
               allow(SCMP_SYS(write), notStandardOutput);
  for (const int call : {SCMP_SYS(read),         SCMP_SYS(pipe),           SCMP_SYS(pipe2),
                         SCMP_SYS(pread64),      SCMP_SYS(readv),          SCMP_SYS(lseek),
                         SCMP_SYS(close),        SCMP_SYS(fstat),          SCMP_SYS(newfstatat),
                         SCMP_SYS(statx),        SCMP_SYS(mmap),           SCMP_SYS(munmap),
                         SCMP_SYS(mremap),       SCMP_SYS(mprotect),       SCMP_SYS(madvise),
                         SCMP_SYS(brk),          SCMP_SYS(futex),          SCMP_SYS(getpid),
                         SCMP_SYS(gettid),       SCMP_SYS(clock_gettime),  SCMP_SYS(getrandom),
                         SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
                         SCMP_SYS(sigaltstack),  SCMP_SYS(exit),           SCMP_SYS(exit_group)}) {
    added = added && allow(call);
  }
  if (!added) return Failure("seccomp_rule_add", EINVAL);
  if (const int error = seccomp_load(filter.get()); error != 0)
    return Failure("seccomp_load", -error);
  return std::nullopt;
}

}  // namespace qm::sheets
