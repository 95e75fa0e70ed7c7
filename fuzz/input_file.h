#pragma once

// For readers that take a file: the input written to a file of a folder of this process's own,
// on a memory-backed file system where there is one.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qm::fuzz {

inline std::filesystem::path InputFile(const std::string& name, const std::uint8_t* data,
                                       std::size_t size) {
  // Kept for the whole process: the clean-up at exit still needs the name.
  static const std::filesystem::path* const folder = [] {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "qm-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // The folder goes with the process, whichever way it ends but a crash.
    std::atexit([] { std::filesystem::remove_all(*folder); });
    return new std::filesystem::path(pattern);
  }();
  const std::filesystem::path file = *folder / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
  return file;
}

}  // namespace qm::fuzz
