/*
 * Tests the language tables and the current language. SetCurrentLanguage decides what
 * LanguageIndex and Messages return, LanguageFromByte maps a stored byte to a Language, and
 * CaptionsFor and MessagesFor give each language's fixed texts. The tests check the state before
 * any language is applied and after each switch. They check the byte mapping, including values
 * outside 0 to 3, that every listed text is non-empty and encodable in CP1252, and a few exact
 * texts per language.
 */
#include "core/i18n/languages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "core/i18n/cp1252.h"

namespace qm {
namespace {

// The four languages whose tables the text checks walk through.
constexpr std::array kLanguages = {Language::German, Language::English, Language::French,
                                   Language::Dutch};

TEST(CurrentLanguage, MessagesAreEmptyUntilALanguageIsApplied) {
  // Other tests of this program switch languages; the threadsafe style runs the statement in a
  // new start of the program, where nothing has applied one yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_EXIT runs the block in a child and passes only on exit code 0. So the child reports a
  // single verdict: index 0 and both messages still empty. The empty pattern accepts any output.
  EXPECT_EXIT(
      {
        const bool unset =
            LanguageIndex() == 0 && Messages().MsgPleaseWait.empty() && Messages().MsgOK.empty();
        std::exit(unset ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CurrentLanguage, IndexAndMessagesFollowEverySwitch) {
  // Cancel texts in enum order. The index comes from the language's underlying value, so German
  // must be 0 and Dutch 3 for each text to match.
  const std::array<const char*, 4> cancel = {"Abbrechen", "Cancel", "Annuler", "Afbreken"};
  // Also switching back and to the language already current.
  for (const Language language : {Language::Dutch, Language::German, Language::German,
                                  Language::French, Language::English, Language::Dutch}) {
    SetCurrentLanguage(language);
    const auto index = static_cast<uint8_t>(language);
    EXPECT_EQ(LanguageIndex(), index);
    // Comparing addresses checks that Messages hands out the very table MessagesFor returns for
    // that language.
    EXPECT_EQ(&Messages(), &MessagesFor(language));
    EXPECT_EQ(Messages().MsgCancel, cancel[index]);
  }
}

// Any byte other than 1, 2 and 3 falls back to German, including 0, 4, 7 and 255; int() makes a
// failure print the byte as a number, not a character.
TEST(LanguageFromByte, OnlyOneTwoAndThreeAreNotGerman) {
  const struct {
    uint8_t value;
    Language language;
  } cases[] = {{0, Language::German},  {1, Language::English}, {2, Language::French},
               {3, Language::Dutch},   {4, Language::German},  {7, Language::German},
               {255, Language::German}};
  for (const auto& c : cases) EXPECT_EQ(LanguageFromByte(c.value), c.language) << int(c.value);
}

// A language whose listed text is empty, or holds a character CP1252 lacks, fails here, naming the
// field's position in its array and the language number.
TEST(LanguageTables, EveryTextIsPresentAndFitsTheCodePage) {
  using C = MainWindowCaptions;
  using M = MessageStrings;
  // Member pointers let one loop visit every listed caption and message field of each language; a
  // field left out of these arrays is not checked.
  const std::array captions = {
      &C::SprachePanel,      &C::KonfigurationPanel,     &C::Neu,        &C::Oeffnen,
      &C::Hinweis,           &C::Schnittstelle,          &C::Empfangen,  &C::Senden,
      &C::TelefonbuchPanel,  &C::TelefonbuchUebertragen, &C::Suchhilfe,  &C::scrollen,
      &C::Spracheinstellung, &C::Anwahlbestaetigung,     &C::NameColumn, &C::TelefonnummerColumn,
      &C::TextePanel,        &C::TexteUebertragen};
  const std::array messages = {&M::MsgOK,
                               &M::MsgCancel,
                               &M::MsgNewConfiguration,
                               &M::MsgOpenConfiguration,
                               &M::MsgExistingConfigurations,
                               &M::MsgInvalidConfiguration,
                               &M::MsgConfirmationTitle,
                               &M::MsgDeleteEntry,
                               &M::MsgNameEmpty,
                               &M::MsgInvalidNumber,
                               &M::MsgMaxEntries,
                               &M::MsgExcelNotStarted,
                               &M::MsgExcelColumns,
                               &M::MsgTransferTitle,
                               &M::MsgPleaseWait,
                               &M::MsgWaitForConnection,
                               &M::MsgInterfaceNotOpened,
                               &M::MsgNoReply,
                               &M::MsgTransferError,
                               &M::MsgReadingParameters,
                               &M::MsgReadingEntry,
                               &M::MsgErasingEntries,
                               &M::MsgWritingEntry,
                               &M::MsgErasingReorgFlag,
                               &M::MsgReadingText,
                               &M::MsgReadingRow,
                               &M::MsgWritingText,
                               &M::MsgWritingRow,
                               &M::MsgQuestionTitle,
                               &M::MsgDeleteExisting,
                               &M::MsgSelectAll,
                               &M::MsgDeleteAll,
                               &M::MsgSelectFaulty,
                               &M::MsgReadOperation,
                               &M::MsgWriteOperation,
                               &M::MsgInvalidCharacter,
                               &M::MsgTableBusy,
                               &M::MsgTableDamaged,
                               &M::MsgTableForeign,
                               &M::MsgTableReadOnly,
                               &M::MsgTableError,
                               &M::MsgFileMissing,
                               &M::MsgFileTooShort,
                               &M::MsgFileError};
  for (const Language language : kLanguages) {
    for (size_t i = 0; i < captions.size(); ++i) {
      // .* applies the member pointer to the current language's table, e.g. &C::Hinweis on
      // CaptionsFor(Language::French) gives the French hint.
      const std::string& text = CaptionsFor(language).*captions[i];
      EXPECT_FALSE(text.empty()) << "caption " << i << " of language " << int(language);
      EXPECT_TRUE(FitsCp1252(text)) << text;
    }
    for (size_t i = 0; i < messages.size(); ++i) {
      // Same walk for messages; i names the field by its place in the messages array above.
      const std::string& text = MessagesFor(language).*messages[i];
      EXPECT_FALSE(text.empty()) << "message " << i << " of language " << int(language);
      EXPECT_TRUE(FitsCp1252(text)) << text;
    }
  }
}

// Spot checks of exact texts per language. MsgOK must be the same "OK" in all four, while the
// other three fields differ between languages.
TEST(LanguageTables, EachLanguageHasItsOwnTexts) {
  const struct {
    Language language;
    const char* hinweis;
    const char* name;
    const char* confirmationTitle;
    const char* noReply;
  } cases[] = {
      {Language::German,
       "Legen Sie eine neue Konfiguration an oder öffnen Sie eine bestehende Konfiguration !",
       "Name", "Bestaetigung", "FEHLER: QM anwortet nicht."},
      {Language::English, "Create a new configuration or open an existing one !", "Name",
       "Confirmation", "ERROR: QM does not reply."},
      {Language::French, "Créer une nouvelle configuration ou ouvrir une configuration existante!",
       "Nom", "Confirmation", "ERREUR: Le QM ne répond pas."},
      {Language::Dutch, "Begin een nieuwe configuratie of open een bestaande configuratie !",
       "Naam", "Bevestiging", "FOUT: QM antwoord niet."},
  };
  for (const auto& c : cases) {
    // Tags every failure in this iteration with the language's number.
    SCOPED_TRACE(int(c.language));
    EXPECT_EQ(CaptionsFor(c.language).Hinweis, c.hinweis);
    EXPECT_EQ(CaptionsFor(c.language).NameColumn, c.name);
    EXPECT_EQ(MessagesFor(c.language).MsgConfirmationTitle, c.confirmationTitle);
    EXPECT_EQ(MessagesFor(c.language).MsgOK, "OK");
    EXPECT_EQ(MessagesFor(c.language).MsgNoReply, c.noReply);
  }
}

// Progress texts are glued to numbers, so their blanks are part of the text.
TEST(LanguageTables, ProgressTextsKeepTheirBlanks) {
  // Leading and trailing blanks differ between these texts and languages, and the French erasing
  // text keeps a double blank before the dots, so trimming any of them breaks the check.
  EXPECT_EQ(MessagesFor(Language::German).MsgReadingRow, "Zeile ");
  EXPECT_EQ(MessagesFor(Language::German).MsgWritingRow, " Zeile ");
  EXPECT_EQ(MessagesFor(Language::French).MsgReadingRow, " ligne ");
  EXPECT_EQ(MessagesFor(Language::English).MsgWritingEntry, "Writing directory entry # ");
  EXPECT_EQ(MessagesFor(Language::French).MsgErasingEntries,
            "Annuaire téléphonique: suppression des anciennes entrées  ...");
  EXPECT_EQ(CaptionsFor(Language::Dutch).scrollen, "Bladeren A->Z  Z->A");
}

}  // namespace
}  // namespace qm
