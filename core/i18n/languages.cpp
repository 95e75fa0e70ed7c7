/*
 * Holds the fixed captions and message texts of four languages and picks the set for a Language.
 * TextsFor maps each enum value to one static table, and CaptionsFor and MessagesFor read any
 * language directly. SetCurrentLanguage publishes one table through the atomic g_current pointer,
 * and Messages and LanguageIndex read that pointer. Until the first SetCurrentLanguage call,
 * Messages returns the default-built kNoMessages and LanguageIndex returns 0. LanguageFromByte
 * turns a stored byte into a Language, with German as the fallback for every unknown value.
 */
#include "core/i18n/languages.h"

namespace qm {
namespace {

// One record per language binds the enum value to its captions and messages. TextsFor hands out
// all three together, and g_current can point at a single object.
struct LanguageTexts {
  // The value LanguageIndex reports is read through the same pointer as the messages, so the two
  // always describe the same table.
  Language language;
  // Main-window labels, reached through CaptionsFor for any language whether or not it is applied.
  MainWindowCaptions captions;
  // Message texts, reached through Messages for the applied language or through MessagesFor for
  // any language.
  MessageStrings messages;
};

// Letter for letter, odd spellings included; leading and trailing blanks matter, because the
// progress texts are glued to numbers ("Zeile " + 3).
const LanguageTexts kGerman{
    Language::German,
    {
        .SprachePanel = "Sprache",
        .KonfigurationPanel = "Konfiguration",
        .Neu = "Neu",
        .Oeffnen = "Öffnen",
        .Hinweis =
            "Legen Sie eine neue Konfiguration an oder öffnen Sie eine bestehende Konfiguration !",
        .Schnittstelle = "Schnittstelle wählen",
        .Empfangen = "Daten vom QM zum PC übertragen",
        .Senden = "Daten vom PC zum QM übertragen",
        .TelefonbuchPanel = "Telefonbuch",
        .TelefonbuchUebertragen = "Telefonbuch übertragen",
        .Suchhilfe = "Suchhilfe",
        .scrollen = "Scrollen A->Z  Z->A",
        .Spracheinstellung = "Spracheinstellung übernehmen",
        .Anwahlbestaetigung = "Anwahlbestätigung",
        .NameColumn = "Name",
        .TelefonnummerColumn = "Telefonnummer",
        .TextePanel = "Variable Texte",
        .TexteUebertragen = "Variable Texte übertragen",
    },
    {
        .MsgOK = "OK",
        .MsgCancel = "Abbrechen",
        .MsgNewConfiguration = "Neue Konfiguration anlegen",
        .MsgOpenConfiguration = "Bestehende Konfiguration oeffnen",
        .MsgExistingConfigurations = "Bestehende Konfigurationen",
        .MsgInvalidConfiguration = "Ungültige Konfigurationsdatei",
        .MsgConfirmationTitle = "Bestaetigung",
        .MsgDeleteEntry = "Telefonbucheintrag loeschen?",
        .MsgNameEmpty = "Das Feld Name darf nicht leer sein.",
        .MsgInvalidNumber = "Ungültige Telefonnummer.",
        .MsgMaxEntries = "Maximal 200 Eintraege erlaubt.",
        .MsgExcelNotStarted = "Excel konnte nicht gestartet werden!",
        .MsgExcelColumns =
            "Achtung! 1.Spalte=Name, 2.Spalte=Telefonnummer, Zellenformatierung=Text",
        .MsgTransferTitle = "Datenübertragung",
        .MsgPleaseWait = "Bitte warten ...",
        .MsgWaitForConnection = "Warte auf Verbindung zum QM ...",
        .MsgInterfaceNotOpened = "FEHLER: Schnittstelle kann nicht geöffnet werden.",
        .MsgNoReply = "FEHLER: QM anwortet nicht.",
        .MsgTransferError = "FEHLER: Fehlerhafte Datenübertragung.",
        .MsgReadingParameters = "Lese Parameter ...",
        .MsgReadingEntry = "Lese Telefonbuch-Eintrag # ",
        .MsgErasingEntries = "Lösche alte Telefonbucheinträge ...",
        .MsgWritingEntry = "Schreibe Telefonbuch-Eintrag # ",
        .MsgErasingReorgFlag = "Lösche Reorganisationsflag ...",
        .MsgReadingText = "Lese Text ",
        .MsgReadingRow = "Zeile ",
        .MsgWritingText = "Schreibe Text ",
        .MsgWritingRow = " Zeile ",
        .MsgCheckingWrites = "Prüfe geschriebene Daten ...",
        .MsgQuestionTitle = "Frage",
        .MsgDeleteExisting = "vorhandenes Telefonbuch und Texte löschen?",
        .MsgSelectAll = "alle auswählen",
        .MsgDeleteAll = "alle löschen",
        .MsgSelectFaulty = "fehlerhafte Ports auswählen",
        .MsgReadOperation = "Lese-Operation:",
        .MsgWriteOperation = "Schreib-Operation:",
        .MsgInvalidCharacter = "Der Text enthält ein ungültiges Zeichen.",
        .MsgTableBusy = "Die Tabelle wird gerade von einem anderen Programm benutzt.",
        .MsgTableDamaged = "Die Tabelle ist beschädigt.",
        .MsgTableForeign = "Die Datei ist keine Tabelle dieses Programms.",
        .MsgTableReadOnly = "Die Tabelle ist schreibgeschützt.",
        .MsgTableError = "Die Tabelle konnte nicht gelesen oder geschrieben werden.",
        .MsgFileMissing = "Die Datei ist nicht vorhanden.",
        .MsgFileTooShort = "Die Datei ist zu kurz.",
        .MsgFileError = "Lesen oder Schreiben auf dem Datenträger ist fehlgeschlagen.",
    }};

// Designated initializers must follow the declaration order of MainWindowCaptions and
// MessageStrings, or the table does not compile. A member left out gets its default value, so a
// text added to a struct but not to a table is not reported.
const LanguageTexts kEnglish{
    Language::English,
    {
        .SprachePanel = "Language",
        .KonfigurationPanel = "Configuration",
        .Neu = "New",
        .Oeffnen = "Open",
        .Hinweis = "Create a new configuration or open an existing one !",
        .Schnittstelle = "Select interface",
        .Empfangen = "Transmit data from QM to PC",
        .Senden = "Transmit data from PC to QM",
        .TelefonbuchPanel = "Phone directory",
        .TelefonbuchUebertragen = "Transmit phone directory",
        .Suchhilfe = "Search assistance",
        .scrollen = "Roll over A->Z  Z->A",
        .Spracheinstellung = "Language update",
        .Anwahlbestaetigung = "Call confirmation",
        .NameColumn = "Name",
        .TelefonnummerColumn = "Phone number",
        .TextePanel = "Variable Texts",
        .TexteUebertragen = "Transmit variable texts",
    },
    {
        .MsgOK = "OK",
        .MsgCancel = "Cancel",
        .MsgNewConfiguration = "Create a new configuration",
        .MsgOpenConfiguration = "Open an existing configuration",
        .MsgExistingConfigurations = "Existing configurations",
        .MsgInvalidConfiguration = "Configuration file is invalid.",
        .MsgConfirmationTitle = "Confirmation",
        .MsgDeleteEntry = "Delete entry?",
        .MsgNameEmpty = "It is not allowed that the field name is empty.",
        .MsgInvalidNumber = "Phone number ist not valid.",
        .MsgMaxEntries = "The phone directory has a maximum capacity of 200 entries.",
        .MsgExcelNotStarted = "Excel could not be started!",
        .MsgExcelColumns =
            "Attention! 1.Column=Name, 2.Column=Phone number, Cell formatting is Text.",
        .MsgTransferTitle = "Data transmission",
        .MsgPleaseWait = "Please wait ...",
        .MsgWaitForConnection = "Waiting for connection to QM ...",
        .MsgInterfaceNotOpened = "ERROR: Interface could not be opened.",
        .MsgNoReply = "ERROR: QM does not reply.",
        .MsgTransferError = "ERROR: Transmission error.",
        .MsgReadingParameters = "Reading parameters ...",
        .MsgReadingEntry = "Reading directory entry # ",
        .MsgErasingEntries = "Erasing old directory entries ...",
        .MsgWritingEntry = "Writing directory entry # ",
        .MsgErasingReorgFlag = "Erasing reorganisation flag ...",
        .MsgReadingText = "Reading text ",
        .MsgReadingRow = "row ",
        .MsgWritingText = "Writing text ",
        .MsgWritingRow = " row ",
        .MsgCheckingWrites = "Checking the data written ...",
        .MsgQuestionTitle = "Question",
        .MsgDeleteExisting = "do you want to delete existing directory and texts?",
        .MsgSelectAll = "select all",
        .MsgDeleteAll = "delete all",
        .MsgSelectFaulty = "select incorrect Interface",
        .MsgReadOperation = "Read operation:",
        .MsgWriteOperation = "Write operation:",
        .MsgInvalidCharacter = "The text contains an invalid character.",
        .MsgTableBusy = "The table is in use by another program.",
        .MsgTableDamaged = "The table is damaged.",
        .MsgTableForeign = "The file is not a table of this program.",
        .MsgTableReadOnly = "The table is read-only.",
        .MsgTableError = "The table could not be read or written.",
        .MsgFileMissing = "The file does not exist.",
        .MsgFileTooShort = "The file is too short.",
        .MsgFileError = "Reading from or writing to the disk failed.",
    }};

// MsgMaxEntries states the limit of 200 as fixed text in every table. Changing the phonebook limit
// means editing all four tables by hand.
const LanguageTexts kFrench{
    Language::French,
    {
        .SprachePanel = "Langue",
        .KonfigurationPanel = "Configuration",
        .Neu = "Nouvelle",
        .Oeffnen = "Ouvrir",
        .Hinweis = "Créer une nouvelle configuration ou ouvrir une configuration existante!",
        .Schnittstelle = "Choisir une interface",
        .Empfangen = "Transmettre les données du QM au PC",
        .Senden = "Transmettre les données du PC au QM",
        .TelefonbuchPanel = "Annuaire téléphonique",
        .TelefonbuchUebertragen = "Transmettre annuaire téléphonique",
        .Suchhilfe = "Index téléphonique",
        .scrollen = "Défilement en boucle A->Z  Z->A",
        .Spracheinstellung = "Actualiser la langue d'affichage",
        .Anwahlbestaetigung = "Confirmation d'appel",
        .NameColumn = "Nom",
        .TelefonnummerColumn = "Numéro de téléphone",
        .TextePanel = "Textes modifiables",
        .TexteUebertragen = "Transmettre textes modifiables",
    },
    {
        .MsgOK = "OK",
        .MsgCancel = "Annuler",
        .MsgNewConfiguration = "Créer une nouvelle configuration",
        .MsgOpenConfiguration = "Ouvrir une configuration existante",
        .MsgExistingConfigurations = "Configurations existantes",
        .MsgInvalidConfiguration = "Le fichier de configuration n'est pas valide.",
        .MsgConfirmationTitle = "Confirmation",
        .MsgDeleteEntry = "Supprimer l'entrée?",
        .MsgNameEmpty = "Un nom est obligatoire.",
        .MsgInvalidNumber = "Le numéro est invalide.",
        .MsgMaxEntries = "L'annuaire téléphonique a une capacitée de 200 entrées maximum.",
        .MsgExcelNotStarted = "Excel n'a pas démarré!",
        .MsgExcelColumns =
            "Attention! 1.Colonne=Nom, 2.Colonne=numéro de téléphone, Format des cellules=Texte",
        .MsgTransferTitle = "Transfert de données",
        .MsgPleaseWait = "Veuillez patienter ...",
        .MsgWaitForConnection = "Attente d'une connection au QM ...",
        .MsgInterfaceNotOpened = "ERREUR: Impossible d'ouvrir l'interface.",
        .MsgNoReply = "ERREUR: Le QM ne répond pas.",
        .MsgTransferError = "ERREUR: Erreur lors du transfert des données.",
        .MsgReadingParameters = "Lecture des paramètres ...",
        .MsgReadingEntry = "Annuaire téléphonique: lecture de l'entrée no. ",
        .MsgErasingEntries = "Annuaire téléphonique: suppression des anciennes entrées  ...",
        .MsgWritingEntry = "Annuaire téléphonique: écriture de l'entrée no. ",
        .MsgErasingReorgFlag = "Annuaire téléphonique: suppression du bit de réorganisation ...",
        .MsgReadingText = "Lecture du texte ",
        .MsgReadingRow = " ligne ",
        .MsgWritingText = "Ecriture du texte ",
        .MsgWritingRow = " ligne ",
        .MsgCheckingWrites = "Vérification des données écrites ...",
        .MsgQuestionTitle = "Question",
        .MsgDeleteExisting = "Supprimer l'annuaire téléphonique et les textes existants?",
        .MsgSelectAll = "Sélectionner le tout",
        .MsgDeleteAll = "Supprimer le tout",
        .MsgSelectFaulty = "Sélectionner les interfaces défectueuses",
        .MsgReadOperation = "Opération de lecture:",
        .MsgWriteOperation = "Opération d'écriture:",
        .MsgInvalidCharacter = "Le texte contient un caractère invalide.",
        .MsgTableBusy = "La table est utilisée par un autre programme.",
        .MsgTableDamaged = "La table est endommagée.",
        .MsgTableForeign = "Le fichier n'est pas une table de ce programme.",
        .MsgTableReadOnly = "La table est protégée en écriture.",
        .MsgTableError = "La table n'a pas pu être lue ou écrite.",
        .MsgFileMissing = "Le fichier n'existe pas.",
        .MsgFileTooShort = "Le fichier est trop court.",
        .MsgFileError = "La lecture ou l'écriture sur le disque a échoué.",
    }};

// Selected by Language::Dutch in TextsFor and by byte 3 in LanguageFromByte. Adding another
// language needs a table, a case in TextsFor and a byte in LanguageFromByte; without them it falls
// back to German.
const LanguageTexts kDutch{
    Language::Dutch,
    {
        .SprachePanel = "Taal",
        .KonfigurationPanel = "Configuratie",
        .Neu = "Nieuw",
        .Oeffnen = "Openen",
        .Hinweis = "Begin een nieuwe configuratie of open een bestaande configuratie !",
        .Schnittstelle = "Interface kiezen",
        .Empfangen = "Data van QM naar PC zenden",
        .Senden = "Data van PC naar QM zenden",
        .TelefonbuchPanel = "Telefoonboek",
        .TelefonbuchUebertragen = "Telefoonboek zenden",
        .Suchhilfe = "Zoek hulp",
        .scrollen = "Bladeren A->Z  Z->A",
        .Spracheinstellung = "Taal aanpassen",
        .Anwahlbestaetigung = "Verbindingsbevestiging",
        .NameColumn = "Naam",
        .TelefonnummerColumn = "Telefoonnummer",
        .TextePanel = "Variabele Teksten",
        .TexteUebertragen = "Variabele Teksten zenden",
    },
    {
        .MsgOK = "OK",
        .MsgCancel = "Afbreken",
        .MsgNewConfiguration = "Nieuwe configuratie openen",
        .MsgOpenConfiguration = "Bestaande configuratie openen",
        .MsgExistingConfigurations = "Bestaande configuratie",
        .MsgInvalidConfiguration = "Ongeldige configuratiedata",
        .MsgConfirmationTitle = "Bevestiging",
        .MsgDeleteEntry = "Telefoonboek verwijderen?",
        .MsgNameEmpty = "Het veld Naam mag niet leeg zijn.",
        .MsgInvalidNumber = "Ongeldig telefoonnummer.",
        .MsgMaxEntries = "Maximaal 200 namen toegestaan.",
        .MsgExcelNotStarted = "Excel kan niet worden opgestart!",
        .MsgExcelColumns = "Attentie! 1.Kolom=Naam, 2.Kolom=Telefoonnummer, Cel eigenschap=Tekst",
        .MsgTransferTitle = "Dataoverdracht",
        .MsgPleaseWait = "Wachten a.u.b. ...",
        .MsgWaitForConnection = "Wacht op verbinding met QM ...",
        .MsgInterfaceNotOpened = "FOUT: Interface kan niet worden geopend.",
        .MsgNoReply = "FOUT: QM antwoord niet.",
        .MsgTransferError = "FOUT: Fout in dataoverdracht.",
        .MsgReadingParameters = "Lees Parameter ...",
        .MsgReadingEntry = "Lees Telefoonboek-Invoer # ",
        .MsgErasingEntries = "Verwijder oude telefoonboek ...",
        .MsgWritingEntry = "Schrijf telefoonboek # ",
        .MsgErasingReorgFlag = "Verwijder reorganisatieflag ...",
        .MsgReadingText = "Lees Tekst ",
        .MsgReadingRow = "Rij ",
        .MsgWritingText = "Schrijf Tekst ",
        .MsgWritingRow = " Rij ",
        .MsgCheckingWrites = "Controleer geschreven gegevens ...",
        .MsgQuestionTitle = "Vraag",
        .MsgDeleteExisting = "beschikbare telefoonboek en tekst verwijderen?",
        .MsgSelectAll = "alle kiezen",
        .MsgDeleteAll = "alle verwijderen",
        .MsgSelectFaulty = "foute poorten uitkiezen",
        .MsgReadOperation = "Lees-operatie:",
        .MsgWriteOperation = "Schrijf-operatie:",
        .MsgInvalidCharacter = "De tekst bevat een ongeldig teken.",
        .MsgTableBusy = "De tabel wordt door een ander programma gebruikt.",
        .MsgTableDamaged = "De tabel is beschadigd.",
        .MsgTableForeign = "Het bestand is geen tabel van dit programma.",
        .MsgTableReadOnly = "De tabel is schrijfbeveiligd.",
        .MsgTableError = "De tabel kon niet worden gelezen of geschreven.",
        .MsgFileMissing = "Het bestand bestaat niet.",
        .MsgFileTooShort = "Het bestand is te kort.",
        .MsgFileError = "Lezen van of schrijven naar de schijf is mislukt.",
    }};
// Returned by Messages before any language is applied. Every member holds its default value, and
// as a static object it stays valid for references taken from it.
const MessageStrings kNoMessages{};

// Each case returns a namespace-scope object with static storage duration, so the references
// passed on by CaptionsFor, MessagesFor and Messages stay valid for the whole run.
const LanguageTexts& TextsFor(Language language) {
  switch (language) {
    case Language::English:
      return kEnglish;
    case Language::French:
      return kFrench;
    case Language::Dutch:
      return kDutch;
    // German only breaks here. It shares the final return with any value not named in a case, such
    // as a Language made by casting 7.
    case Language::German:
      break;
  }
  return kGerman;
}

// Index and messages change together through one pointer, so a worker never sees the index of
// one language with the texts of another. Null until the first language is applied.
std::atomic<const LanguageTexts*> g_current{nullptr};

}  // namespace

// Never fails, so any stored byte yields a language. For example, 2 gives French, while 0 and 200
// both give German.
Language LanguageFromByte(uint8_t value) {
  switch (value) {
    case 1:
      return Language::English;
    case 2:
      return Language::French;
    case 3:
      return Language::Dutch;
    default:
      return Language::German;
  }
}

// Does not look at g_current, so it works before any SetCurrentLanguage call and for languages
// other than the applied one.
const MainWindowCaptions& CaptionsFor(Language language) {
  return TextsFor(language).captions;
}

// Like CaptionsFor, it reads the chosen language's table directly and ignores the applied one.
const MessageStrings& MessagesFor(Language language) {
  return TextsFor(language).messages;
}

// Gives the numeric value of the applied language's enumerator. The result is 0 when none is
// applied, so 0 alone cannot tell "unset" from a language whose enumerator is 0.
uint8_t LanguageIndex() {
  // One load serves both the null test and the field read, so a store from another thread in
  // between cannot mix two tables.
  const LanguageTexts* current = g_current.load();
  return current ? static_cast<uint8_t>(current->language) : 0;
}

// Publishes a pointer to a static table; nothing is owned or freed, so it may be called again at
// any time. Readers see the new table on their next load.
void SetCurrentLanguage(Language language) {
  g_current.store(&TextsFor(language));
}

// The returned reference points into the table that was current at the load. A caller keeping it
// still reads that language after a later switch.
const MessageStrings& Messages() {
  // Loads once for the same reason as LanguageIndex, so the null test and the returned messages
  // refer to one pointer value.
  const LanguageTexts* current = g_current.load();
  return current ? current->messages : kNoMessages;
}

}  // namespace qm
