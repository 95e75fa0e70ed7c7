#pragma once

// Replacing a file whole: the new content goes into a fresh file in the target's folder, which
// is renamed over the target only once it is complete and on disk.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qm::sheets {

// fill writes the new content, through fd or by opening temp itself; it returns nullopt on
// success or what went wrong. The fresh file takes the permissions of the file it replaces
// (of a new file otherwise). On any failure the fresh file is removed and the target is left as
// it was. nullopt when replaced, otherwise the message.
using FillFile =
    std::function<std::optional<std::string>(int fd, const std::filesystem::path& temp)>;
std::optional<std::string> ReplaceFile(const std::filesystem::path& target, const FillFile& fill);

}  // namespace qm::sheets
