// qmctl: writes a stored configuration into many QMs at once, or reads one QM into a
// configuration, or exchanges a configuration's phonebook with a spreadsheet file, from the
// shell; the same link, workers, configuration files and spreadsheet exchange as the program.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/i18n/languages.h"
#include "core/i18n/user_error.h"
#include "core/phonebook_exchange.h"
#include "core/settings_file.h"
#include "tools/qmctl/command_line.h"
#include "tools/qmctl/interface_listing.h"
#include "tools/qmctl/stored_configuration.h"
#include "tools/qmctl/transfer_run.h"

namespace {

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// Ctrl+C cancels as the status window's Abbrechen does: every worker stops, releases its port
// and is counted; the result lines still follow.
qm::TransferShared g_shared;

extern "C" void Cancel(int) {
  g_shared.TransferCancelled = true;
}

qm::TransferMode ModeFor(qmctl::Command::Verb verb, qmctl::Part part) {
  const bool write = verb == qmctl::Command::Verb::Send;
  switch (part) {
    case qmctl::Part::Phonebook:
      return write ? qm::TransferMode::WritePhonebook : qm::TransferMode::ReadPhonebook;
    case qmctl::Part::Texts:
      return write ? qm::TransferMode::WriteTexts : qm::TransferMode::ReadTexts;
    case qmctl::Part::All:
      break;
  }
  return write ? qm::TransferMode::WriteAll : qm::TransferMode::ReadAll;
}

// "COM5: OK [V: 1.34]", or the error message of the job, as the interface entry would show it.
std::string ResultLine(const qmctl::Interface& interface, const qm::JobOutcome& outcome) {
  const qm::MessageStrings& messages = qm::Messages();
  std::string line = interface.name + ": ";
  if (outcome.succeeded()) {
    line += messages.MsgOK;
  } else if (!outcome.error) {
    line += messages.MsgCancel;
  } else if (*outcome.error == qm::LinkError::PortNotOpened) {
    line += messages.MsgInterfaceNotOpened;
  } else if (*outcome.error == qm::LinkError::NoAnswer) {
    line += messages.MsgNoReply;
  } else {
    line += messages.MsgTransferError;
  }
  if (!outcome.versionText.empty()) line += " [V: " + outcome.versionText + "]";
  return line;
}

bool PrintResults(const qmctl::Command& command, const std::vector<qm::JobOutcome>& outcomes) {
  bool allSucceeded = true;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    std::puts(ResultLine(command.interfaces[i], outcomes[i]).c_str());
    allSucceeded = allSucceeded && outcomes[i].succeeded();
  }
  std::fflush(stdout);
  return allSucceeded;
}

int Transfer(const qmctl::Command& command, const qmctl::TransferRequest& request,
             std::chrono::milliseconds busyWait) {
  using Stored = qmctl::StoredConfiguration;
  const auto folder = qm::ProgramFolder();
  qm::TransferImage image;
  if (command.verb == qmctl::Command::Verb::Send) {
    // Read and let go before the transfer, so that other sends and the program may open it.
    Stored(folder, command.configuration, Stored::WhenMissing::Fail,
           qm::Configuration::Access::Reading, busyWait)
        .BuildImage(command.part, command.language.has_value(), image);
    return PrintResults(command, qmctl::RunTransfer(request, image, g_shared, stdout)) ? kSucceeded
                                                                                       : kFailed;
  }
  // An existing configuration is held through the read, so that nobody changes it underneath; a
  // new one is made only once the read has succeeded. Either way a failed read changes nothing.
  std::optional<Stored> configuration;
  if (Stored::Exists(folder, command.configuration))
    configuration.emplace(folder, command.configuration, Stored::WhenMissing::Fail,
                          qm::Configuration::Access::Exclusive, busyWait);
  if (!PrintResults(command, qmctl::RunTransfer(request, image, g_shared, stdout))) return kFailed;
  if (configuration) {
    configuration->StoreImage(request.mode, image);
  } else {
    Stored::CreateFromImage(folder, command.configuration, request.mode, image);
  }
  return kSucceeded;
}

int Refused(const qmctl::Command& command, const qm::ExchangeError& error) {
  std::fprintf(stderr, "qmctl: %s: %s\n", command.configuration.c_str(), error.message.c_str());
  return kFailed;
}

int Exchange(const qmctl::Command& command, std::chrono::milliseconds busyWait) {
  const auto folder = qm::ProgramFolder();
  const std::filesystem::path file = command.file;
  const char* name = command.configuration.c_str();
  if (command.verb == qmctl::Command::Verb::Import) {
    // Read and checked before the configuration is opened, or made, so that a refused file leaves
    // no trace.
    const auto entries = qm::ReadPhonebookFile(file);
    if (const auto* refused = std::get_if<qm::ExchangeError>(&entries))
      return Refused(command, *refused);
    const auto& checked = std::get<std::vector<qm::PhonebookEntry>>(entries);
    qmctl::StoredConfiguration configuration(folder, command.configuration,
                                             qmctl::StoredConfiguration::WhenMissing::Create,
                                             qm::Configuration::Access::Exclusive, busyWait);
    if (const auto failure = qm::ReplacePhonebook(configuration.Phonebook(), checked))
      return Refused(command, *failure);
    std::printf("%s: %zu entries imported from %s\n", name, checked.size(), file.c_str());
    return kSucceeded;
  }
  qmctl::StoredConfiguration configuration(folder, command.configuration,
                                           qmctl::StoredConfiguration::WhenMissing::Fail,
                                           qm::Configuration::Access::Reading, busyWait);
  const auto exported = qm::ExportPhonebook(configuration.Phonebook(), file);
  if (const auto* refused = std::get_if<qm::ExchangeError>(&exported))
    return Refused(command, *refused);
  if (std::get<int>(exported) == 0) {
    std::printf("%s: the phonebook is empty, no file written\n", name);
  } else {
    std::printf("%s: %d entries exported to %s\n", name, std::get<int>(exported), file.c_str());
  }
  return kSucceeded;
}

int ListInterfaces() {
  for (const qm::InterfaceEntry& entry : qmctl::SurveyInterfaces(stderr).entries)
    std::puts(qmctl::InterfaceLine(entry).c_str());
  return kSucceeded;
}

bool NamesDeviceServer(const qmctl::Command& command) {
  for (const qmctl::Interface& interface : command.interfaces)
    if (interface.kind == qmctl::Interface::Kind::Ip && interface.address.empty()) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  qmctl::Command command;
  qmctl::TransferRequest request;
  std::chrono::milliseconds busyWait{};
  try {
    command = qmctl::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (command.verb == qmctl::Command::Verb::Interfaces) return ListInterfaces();
    if (NamesDeviceServer(command))
      qmctl::ResolveDeviceServers(command.interfaces, qmctl::SurveyInterfaces(stderr).entries);
    request = {.interfaces = command.interfaces,
               .mode = ModeFor(command.verb, command.part),
               .withEntries = command.verb == qmctl::Command::Verb::Send,
               .timing = qmctl::LinkTimingFromEnvironment(),
               .listenPort = qmctl::ListenPort()};
    busyWait = qmctl::BusyWait();
  } catch (const qmctl::UsageError& error) {
    std::fprintf(stderr, "qmctl: %s\nTry 'qmctl --help'.\n", error.what());
    return kUsageError;
  }
  if (command.verb == qmctl::Command::Verb::Help) {
    std::fputs(qmctl::UsageText(qm::ProgramFolder()).c_str(), stdout);
    return kSucceeded;
  }

  // The messages follow --language; a tool for the shell speaks English otherwise, like its help.
  // The language also goes to the QM with a send when it was given.
  qm::SetCurrentLanguage(command.language.value_or(qm::Language::English));
  try {
    if (command.verb == qmctl::Command::Verb::Import ||
        command.verb == qmctl::Command::Verb::Export)
      return Exchange(command, busyWait);
    std::signal(SIGINT, Cancel);
    std::signal(SIGTERM, Cancel);
    return Transfer(command, request, busyWait);
  } catch (const qm::UserError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "qmctl: %s\n", error.what());
    return kFailed;
  }
}
