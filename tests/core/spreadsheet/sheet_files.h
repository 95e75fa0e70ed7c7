#pragma once

// Where the committed fixtures are, and a fresh folder for the files a test writes.

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace qm {

inline std::filesystem::path FixturePath(const std::string& name) {
  return std::filesystem::path(QM_SPREADSHEET_FIXTURES) / name;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "qm_spreadsheet_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace qm
