#pragma once

// The four user-interface languages: captions of the main window and the message strings.
// Texts are UTF-8 here; they become CP1252 only where they reach a file or a QM.

#include <atomic>
#include <cstdint>
#include <string>

namespace qm {

enum class Language : uint8_t { German = 0, English = 1, French = 2, Dutch = 3 };

// Any byte other than 1, 2 or 3 reads as German.
Language LanguageFromByte(uint8_t value);

struct MainWindowCaptions {
  std::string SprachePanel;
  std::string KonfigurationPanel;
  std::string Neu;
  std::string Oeffnen;
  std::string Hinweis;
  std::string Schnittstelle;
  std::string Empfangen;
  std::string Senden;
  std::string TelefonbuchPanel;
  std::string TelefonbuchUebertragen;
  std::string Suchhilfe;
  std::string scrollen;
  std::string Spracheinstellung;
  std::string Anwahlbestaetigung;
  std::string NameColumn;
  std::string TelefonnummerColumn;
  std::string TextePanel;
  std::string TexteUebertragen;
};

struct MessageStrings {
  std::string MsgOK;
  std::string MsgCancel;
  std::string MsgNewConfiguration;
  std::string MsgOpenConfiguration;
  std::string MsgExistingConfigurations;
  std::string MsgInvalidConfiguration;
  std::string MsgConfirmationTitle;
  std::string MsgDeleteEntry;
  std::string MsgNameEmpty;
  std::string MsgInvalidNumber;
  std::string MsgMaxEntries;
  std::string MsgExcelNotStarted;
  std::string MsgExcelColumns;
  std::string MsgTransferTitle;
  std::string MsgPleaseWait;
  std::string MsgWaitForConnection;
  std::string MsgInterfaceNotOpened;
  std::string MsgNoReply;
  std::string MsgTransferError;
  std::string MsgReadingParameters;
  std::string MsgReadingEntry;
  std::string MsgErasingEntries;
  std::string MsgWritingEntry;
  std::string MsgErasingReorgFlag;
  std::string MsgReadingText;
  std::string MsgReadingRow;
  std::string MsgWritingText;
  std::string MsgWritingRow;
  // A byte of a write had to be sent again: the job reads back what it wrote.
  std::string MsgCheckingWrites;
  std::string MsgQuestionTitle;
  std::string MsgDeleteExisting;
  std::string MsgSelectAll;
  std::string MsgDeleteAll;
  std::string MsgSelectFaulty;
  std::string MsgReadOperation;
  std::string MsgWriteOperation;
  // A name or text holds a character that the QM's code page (Windows-1252) cannot carry.
  std::string MsgInvalidCharacter;
  // Failures of the table store and of the program's small files; the path goes in the details.
  std::string MsgTableBusy;
  std::string MsgTableDamaged;
  std::string MsgTableForeign;
  std::string MsgTableReadOnly;
  std::string MsgTableError;
  std::string MsgFileMissing;
  std::string MsgFileTooShort;
  std::string MsgFileError;
};

const MainWindowCaptions& CaptionsFor(Language language);
const MessageStrings& MessagesFor(Language language);

// Process-wide current language, written only by the language handlers on the GUI thread and
// read by the transfer workers. Before the first language is applied, the messages are empty.
uint8_t LanguageIndex();
// Sets LanguageIndex and makes the language's strings the current messages, in one step for
// readers on other threads.
void SetCurrentLanguage(Language language);
const MessageStrings& Messages();

}  // namespace qm
