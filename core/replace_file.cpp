/*
 * Replaces a file by writing its new content into a hidden temporary beside it and renaming that
 * over the target only after it is filled, synced and closed. PendingFile owns the temporary:
 * Write creates it with O_EXCL, copies the old file's permission bits, runs fill and syncs it;
 * Commit renames it and then syncs the folder. A PendingFile still holding its temporary unlinks
 * it when destroyed. The temporary's name carries the writer's process id, which
 * RemoveAbandonedReplacements reads back to delete files left by processes that no longer exist.
 */
#include "core/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>

namespace qm {
namespace {

std::string SystemMessage(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// What the hidden names of target's fresh files start with; the writer's process id follows.
std::string TempPrefixFor(const std::filesystem::path& target) {
  // Appended piece by piece: GCC 12 at -O3 warns wrongly about "." + string (-Wrestrict).
  std::string prefix = ".";
  prefix += target.filename().string();
  prefix += ".tmp-";
  return prefix;
}

// A hidden name beside the target, unique within this process and, with O_EXCL, on disk.
std::filesystem::path TempNameFor(const std::filesystem::path& target, int attempt) {
  // The counter keeps names apart across threads and calls within this process, the pid keeps
  // processes apart, and attempt varies a retry; for target /a/b.dat, pid 12, counter 3 and
  // attempt 0 the name is /a/.b.dat.tmp-12-3-0.
  static std::atomic<unsigned> counter{0};
  std::string name = TempPrefixFor(target);
  name +=
      std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(attempt);
  return target.parent_path() / name;
}

// The rename itself is on disk only once its folder is.
void SyncFolderOf(const std::filesystem::path& file) {
  // An empty parent means the target was named relative to the current folder.
  const std::filesystem::path folder =
      file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or synced is not reported: the rename has already taken place.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

PendingFile::PendingFile(std::filesystem::path target, std::filesystem::path temp)
    : m_target(std::move(target)), m_temp(std::move(temp)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temp(std::move(other.m_temp)) {
  // Clearing the moved-from temp keeps its destructor from unlinking the file the new object now
  // owns.
  other.m_temp.clear();
}

PendingFile::~PendingFile() {
  if (!m_temp.empty()) unlink(m_temp.c_str());
}

std::variant<PendingFile, std::string> PendingFile::Write(const std::filesystem::path& target,
                                                          const FillFile& fill) {
  if (target.filename().empty()) return std::string("no file name");

  std::filesystem::path temp;
  int fd = -1;
  // Only EEXIST leads to another name; after 100 taken names Write gives up.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempNameFor(target, attempt);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      return SystemMessage("cannot create a file in its folder", errno);
  }
  if (fd < 0) return SystemMessage("cannot create a file in its folder", EEXIST);
  // From here on every failure return drops pending, whose destructor removes the temporary.
  PendingFile pending(target, temp);

  std::optional<std::string> failure;
  struct stat existing {};
  // Only a regular file's mode bits are copied; otherwise the temporary keeps the mode open gave
  // it, 0666 less the umask.
  if (stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      fchmod(fd, existing.st_mode & 07777) != 0) {
    failure = SystemMessage("cannot keep the permissions", errno);
  }
  if (!failure) {
    try {
      // An exception from fill becomes its message, so the descriptor is still closed and the
      // temporary removed.
      failure = fill(fd, temp);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  // The data is synced before close so that no rename can expose content not yet on disk; a close
  // error is reported only when nothing failed earlier.
  if (!failure && fsync(fd) != 0) failure = SystemMessage("cannot write", errno);
  if (close(fd) != 0 && !failure) failure = SystemMessage("cannot write", errno);
  if (failure) return *failure;
  return pending;
}

std::optional<std::string> PendingFile::Commit() {
  if (m_temp.empty()) return std::string("nothing to put in place");
  // On failure m_temp stays set, so the destructor removes the temporary and the target keeps its
  // old content.
  if (rename(m_temp.c_str(), m_target.c_str()) != 0)
    return SystemMessage("cannot put the file in place", errno);
  m_temp.clear();
  SyncFolderOf(m_target);
  return std::nullopt;
}

void RemoveAbandonedReplacements(const std::filesystem::path& target) {
  const std::string prefix = TempPrefixFor(target);
  const std::filesystem::path folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    pid_t writer = 0;
    const char* digits = name.data() + prefix.size();
    const auto [end, parsed] = std::from_chars(digits, name.data() + name.size(), writer);
    // Only a positive pid directly followed by '-' is accepted; other names with the prefix are
    // left alone.
    if (parsed != std::errc() || end == digits || *end != '-' || writer <= 0) continue;
    // A process that still runs may be writing it; one that is gone left it for good.
    if (kill(writer, 0) == 0 || errno != ESRCH) continue;
    unlink(entry.path().c_str());
  }
}

std::optional<std::string> ReplaceFile(const std::filesystem::path& target, const FillFile& fill) {
  std::variant<PendingFile, std::string> pending = PendingFile::Write(target, fill);
  // The PendingFile is committed inside the variant; destroyed on return, it unlinks nothing after
  // a successful Commit.
  if (auto* failure = std::get_if<std::string>(&pending)) return *failure;
  return std::get<PendingFile>(pending).Commit();
}

}  // namespace qm
