#pragma once

// Replacing a file whole: the new content goes into a fresh file in the target's folder, which
// is renamed over the target only once it is complete and on disk. A reader, or a process killed
// meanwhile, sees the old content or the new one, never a part.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace qm {

// fill writes the new content, through fd or by opening temp itself; it returns nullopt on
// success or what went wrong.
using FillFile =
    std::function<std::optional<std::string>(int fd, const std::filesystem::path& temp)>;

// The new content of a file, written and synced beside it, waiting to be put in place. Dropped
// without Commit, it leaves the target as it was.
class PendingFile {
 public:
  // The fresh file takes the permissions of the file it replaces (of a new file otherwise).
  // The pending file, or the message when it could not be written completely.
  static std::variant<PendingFile, std::string> Write(const std::filesystem::path& target,
                                                      const FillFile& fill);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Renames the fresh file over the target; nullopt when done, otherwise the message.
  std::optional<std::string> Commit();

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path temp);

  std::filesystem::path m_target;
  std::filesystem::path m_temp;  // empty once committed or moved from
};

// Removes the fresh files beside target that a process killed while replacing it left behind:
// those of processes no longer running. Meant for whoever alone may replace target now.
void RemoveAbandonedReplacements(const std::filesystem::path& target);

// Write and Commit in one: nullopt when replaced, otherwise the message; on any failure the
// target is left as it was.
std::optional<std::string> ReplaceFile(const std::filesystem::path& target, const FillFile& fill);

}  // namespace qm
