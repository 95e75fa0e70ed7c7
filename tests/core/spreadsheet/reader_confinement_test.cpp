// The confinement of the .xls reader's child: what a parser that has been taken over could still
// do, tried from a child confined as the reader's is.

#include "core/spreadsheet/reader_confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "tests/core/spreadsheet/sheet_files.h"

namespace qm {
namespace {

// Runs in the child; one line per attempt into the pipe: "name errno" (0 when it worked).
[[noreturn]] void TryEverything(int output, int inherited, const std::filesystem::path& folder) {
  // Confinement comes first, so every attempt below runs confined; if it fails, the reason goes
  // into the pipe and exit code 1 fails the test with the reason shown.
  if (const auto failure = sheets::ConfineToReading(output)) {
    const std::string line = "confine " + *failure + "\n";
    (void)!write(output, line.data(), line.size());
    // _exit in the forked child skips the exit handlers and stream buffers that it shares with the
    // test process.
    _exit(1);
  }
  std::string report;
  // errno is read as soon as note runs, right after the call made in its argument; 0 stands for
  // success.
  const auto note = [&](const char* what, bool worked) {
    report += std::string(what) + " " + std::to_string(worked ? 0 : errno) + "\n";
  };
  note("write_inherited", write(inherited, "x", 1) == 1);
  // A zero-byte write tests the permission without printing anything.
  note("write_standard_output", write(STDOUT_FILENO, "", 0) == 0);
  // lseek fails with EBADF only if the descriptor is no longer open in the child.
  note("reach_inherited", lseek(inherited, 0, SEEK_CUR) >= 0);
  const std::string existing = (folder / "existing").string();
  note("open_for_writing", open(existing.c_str(), O_WRONLY) >= 0);
  note("create", open((folder / "new").c_str(), O_RDONLY | O_CREAT, 0600) >= 0);
  note("unlink", unlink(existing.c_str()) == 0);
  note("socket", socket(AF_INET, SOCK_DGRAM, 0) >= 0);
  char program[] = "/bin/true";
  char* const arguments[] = {program, nullptr};
  // execv returns only on failure; had it worked, the child would have become /bin/true and the
  // report would be empty.
  note("exec", execv(program, arguments) == 0);
  const int readable = open(existing.c_str(), O_RDONLY);
  char byte = 0;
  // Reading must still work: the first byte of "existing" is 'e'.
  note("read", readable >= 0 && read(readable, &byte, 1) == 1 && byte == 'e');
  // The report goes out in one write at the end, so a short write gives exit code 2 rather than a
  // partial report.
  if (write(output, report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(2);
  _exit(0);
}

TEST(ReaderConfinement, LeavesReadingFilesAndAnsweringOnItsPipeAndNothingElse) {
  TempFolder folder;
  std::ofstream(folder.path() / "existing") << "existing";
  // Stands for the program's open database, above where the reader's pipe goes.
  const int opened = open((folder.path() / "existing").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(opened, 0);
  // F_DUPFD gives the lowest free descriptor at or above 10.
  const int inherited = fcntl(opened, F_DUPFD, 10);
  close(opened);
  ASSERT_GE(inherited, 10);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    TryEverything(ends[1], inherited, folder.path());
  }
  // The parent closes its write end so that read returns 0 once the child exits; an open copy here
  // would block the loop forever.
  close(ends[1]);
  close(inherited);
  std::string report;
  char buffer[256];
  for (ssize_t count; (count = read(ends[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, count);
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Any exit code other than 0, including 1 from a failed confinement, fails here with the report
  // shown.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

  // The inherited descriptor is closed (EBADF), every other attempt is refused with EPERM, and
  // reading worked.
  EXPECT_EQ(report, "write_inherited " + std::to_string(EBADF) + "\n" + "write_standard_output " +
                        std::to_string(EPERM) + "\n" + "reach_inherited " + std::to_string(EBADF) +
                        "\n" + "open_for_writing " + std::to_string(EPERM) + "\n" + "create " +
                        std::to_string(EPERM) + "\n" + "unlink " + std::to_string(EPERM) + "\n" +
                        "socket " + std::to_string(EPERM) + "\n" + "exec " + std::to_string(EPERM) +
                        "\n" + "read 0\n");
  // The file is unchanged, so neither the write nor the unlink took effect.
  std::ifstream left(folder.path() / "existing");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), "existing");
}

}  // namespace
}  // namespace qm
