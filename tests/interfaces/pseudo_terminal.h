#pragma once

// A pseudo-terminal whose slave stands for a COM port with a device behind it.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace qm::test {

class PseudoTerminal {
 public:
  PseudoTerminal() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
      m_slave = ::ptsname(m_master);
  }
  ~PseudoTerminal() {
    if (m_master >= 0) ::close(m_master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool Valid() const { return !m_slave.empty(); }
  const std::string& SlavePath() const { return m_slave; }

 private:
  int m_master;
  std::string m_slave;
};

}  // namespace qm::test
