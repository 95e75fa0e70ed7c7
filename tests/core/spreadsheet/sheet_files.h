#pragma once

// Where the committed fixtures are, and what another program's reader finds in a written workbook;
// tests write their files into a TempFolder.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace qm {

inline std::filesystem::path FixturePath(const std::string& name) {
  return std::filesystem::path(QM_SPREADSHEET_FIXTURES) / name;
}

// Debian's interpreter, where python3-openpyxl is installed.
inline constexpr const char* kPython = "/usr/bin/python3";

inline std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string output;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  return output;
}

inline bool HasOpenpyxl() {
  return RunCommand(std::string(kPython) + " -c 'import openpyxl; print(1)' 2>/dev/null") == "1\n";
}

// Every cell of the sheet's extent as openpyxl sees it: reference, type, number format, value.
inline std::string CellsSeenByOpenpyxl(const std::filesystem::path& file) {
  const char* script =
      "import sys, openpyxl\n"
      "sheets = openpyxl.load_workbook(sys.argv[1]).worksheets\n"
      "print(len(sheets))\n"
      "for row in sheets[0].iter_rows():\n"
      "    for c in row:\n"
      "        print(c.coordinate, c.data_type, c.number_format, repr(c.value))\n";
  return RunCommand(std::string(kPython) + " -c '" + script + "' '" + file.string() + "'");
}

}  // namespace qm
