#pragma once

#include <stdexcept>
#include <string>

#include "core/i18n/languages.h"

namespace qm {

// An error the operator must see: its text is already in the current language (UTF-8). Handlers
// let it reach the window, which shows it in the standard error box; what was changed before
// stays. Details (a file path, the store's own words) go below the sentence, not into it.
class UserError : public std::runtime_error {
 public:
  using Key = std::string MessageStrings::*;

  explicit UserError(const std::string& message, std::string details = {})
      : std::runtime_error(message), m_details(std::move(details)) {}
  // The message of `key`; shown later, it follows a language switched meanwhile.
  UserError(Key key, std::string details)
      : std::runtime_error(Messages().*key), m_key(key), m_details(std::move(details)) {}

  // The message in the language current now.
  std::string Text() const {
    if (m_key && !(Messages().*m_key).empty()) return Messages().*m_key;
    return what();
  }
  const std::string& Details() const { return m_details; }
  Key MessageKey() const { return m_key; }

 private:
  Key m_key = nullptr;
  std::string m_details;
};

}  // namespace qm
