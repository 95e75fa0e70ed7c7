/*
 * Turns the text of a port file into a table from COM number to device path and answers path
 * lookups from it. When the table has no entry for a port, the lookup falls back to the /dev/ttyS
 * node numbered one lower. Load only supplies the file's text to Parse, which reads it line by
 * line.
 */
#include "link/serial_port_map.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>

namespace qm {

namespace {

std::string_view Trim(std::string_view text) {
  // Only spaces, tabs and CR count as blanks, so the CR of a CRLF line end goes with them.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// 1 to 256 from "COMn"; Windows takes the device name in any case.
std::optional<unsigned> PortNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "COM";
  if (name.size() <= kPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != kPrefix[i]) return std::nullopt;
  }
  const std::string_view digits = name.substr(kPrefix.size());
  unsigned number = 0;
  // from_chars accepts no sign or blank and fails on overflow, so "COM+5" and "COM 5" are refused;
  // leading zeros pass, and "COM05" is port 5.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (number < 1 || number > kMaxComPort) return std::nullopt;
  return number;
}

}  // namespace

SerialPortMap SerialPortMap::Parse(std::string_view text) {
  SerialPortMap map;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    // Without a newline, the rest of the text is the last line, so the file need not end with one.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    // The split is at the first '=', so a path may itself contain '='. A later line for the same
    // port replaces an earlier one.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::optional<unsigned> number = PortNumber(Trim(line.substr(0, equals)));
    const std::string_view path = Trim(line.substr(equals + 1));
    if (!number || path.empty()) continue;
    map.m_paths[*number] = std::string(path);
  }
  return map;
}

SerialPortMap SerialPortMap::Load(const std::filesystem::path& programFolder) {
  std::ifstream file(programFolder / kSerialPortMapFile, std::ios::binary);
  if (!file) return {};
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return Parse(text);
}

std::optional<std::string> SerialPortMap::DevicePath(unsigned number) const {
  if (number < 1 || number > kMaxComPort) return std::nullopt;
  if (const auto given = m_paths.find(number); given != m_paths.end()) return given->second;
  // Port 3 with no entry in the table gives /dev/ttyS2.
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::optional<std::string> SerialPortMap::DevicePath(std::string_view interfaceName) const {
  const std::optional<unsigned> number = PortNumber(interfaceName);
  if (!number) return std::nullopt;
  return DevicePath(*number);
}

}  // namespace qm
