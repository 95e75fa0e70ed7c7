/*
 * Writes a replacement file under a fresh hidden name in the target's folder and renames it over
 * the target. ReplaceFile picks the name through TempNameFor, copies the target's permissions,
 * lets the caller's fill write the content, flushes it to disk and only then renames. Any failure
 * on the way removes the fresh file.
 */
#include "core/spreadsheet/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

namespace qm::sheets {
namespace {

std::string SystemMessage(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// A hidden name beside the target, unique within this process and, with O_EXCL, on disk.
std::filesystem::path TempNameFor(const std::filesystem::path& target, int attempt) {
  // Shared by every call and thread, so two calls in one process never build the same name, even
  // for the same target; the pid keeps processes apart, as in ".book.xlsx.tmp-4711-0-0".
  static std::atomic<unsigned> counter{0};
  std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter++) + "-" + std::to_string(attempt);
  return target.parent_path() / name;
}

}  // namespace

std::optional<std::string> ReplaceFile(const std::filesystem::path& target, const FillFile& fill) {
  if (target.filename().empty()) return std::string("no file name");

  std::filesystem::path temp;
  int fd = -1;
  // With O_EXCL a taken name fails with EEXIST, which only moves on to the next name; any other
  // error ends the attempt at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempNameFor(target, attempt);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      return SystemMessage("cannot create a file in its folder", errno);
  }
  if (fd < 0) return SystemMessage("cannot create a file in its folder", EEXIST);

  std::optional<std::string> failure;
  struct stat existing {};
  // Only a regular target lends its mode; without one the new file keeps 0666 less the umask.
  if (stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      fchmod(fd, existing.st_mode & 07777) != 0) {
    failure = SystemMessage("cannot keep the permissions", errno);
  }
  if (!failure) {
    try {
      failure = fill(fd, temp);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  // fsync comes before rename, so that the name never points at content not yet on disk.
  if (!failure && fsync(fd) != 0) failure = SystemMessage("cannot write", errno);
  // close runs whatever failed before, so the descriptor is never left open; its error counts only
  // when nothing failed earlier.
  if (close(fd) != 0 && !failure) failure = SystemMessage("cannot write", errno);
  if (!failure && rename(temp.c_str(), target.c_str()) != 0) {
    failure = SystemMessage("cannot put the file in place", errno);
  }
  if (failure) unlink(temp.c_str());
  return failure;
}

}  // namespace qm::sheets
