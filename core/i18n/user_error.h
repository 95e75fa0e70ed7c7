#pragma once

#include <stdexcept>
#include <string>

namespace qm {

// An error the operator must see: its text is already in the current language (UTF-8). Handlers
// let it reach the window, which shows it in the standard error box; what was changed before
// stays.
class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qm
