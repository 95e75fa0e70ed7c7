// qmctl import and export: a configuration's phonebook exchanged with spreadsheet files saved by
// other programs (tests/core/spreadsheet/fixtures), as the program's buttons do.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/i18n/languages.h"
#include "core/spreadsheet/spreadsheet.h"
#include "tests/e2e/qmctl_harness.h"

namespace qmctl_test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Files from the directory named by QM_SPREADSHEET_FIXTURES.
fs::path Fixture(const std::string& name) {
  return fs::path(QM_SPREADSHEET_FIXTURES) / name;
}

// Only rows 0 and 19 are set and the rest keep their defaults, so an import that touched the texts
// would show.
qm::TextLines SomeTexts() {
  qm::TextLines texts;
  texts[0] = "HALLO";
  texts[19] = "ENDE";
  return texts;
}

// Already in name order, ALT before BLEIBT, which the export test uses as the expected row order.
const Entries kKept = {{"ALT", "0123"}, {"BLEIBT", "*#1"}};
// The entries expected after importing lower_names.xlsx, in name order; ü and ö stay lowercase
// while the other letters are capitals.
const Entries kLowerNames = {
    {"MüLLER HANS", "0711123456"}, {"SCHMIDT ANNA", "0891234"}, {"öZDEMIR ALI", "*#31"}};

// MakeKept builds configuration KEEP from kKept, SomeTexts and the options {true, false, true};
// ExpectKeptUnchanged checks the phonebook, the texts and the options file against them.
class QmctlExchange : public QmctlTest {
 protected:
  void MakeKept() { MakeConfiguration("KEEP", kKept, SomeTexts(), {true, false, true}); }
  void ExpectKeptUnchanged() {
    const Stored stored = StoredConfiguration("KEEP");
    EXPECT_EQ(stored.entries, kKept);
    EXPECT_EQ(stored.texts, SomeTexts());
    // One byte per option, 1 for true: {true, false, true} gives "\1\0\1"; the length is passed
    // because the literal holds a NUL.
    EXPECT_EQ(stored.options, std::string("\1\0\1", 3));
  }
};

TEST_F(QmctlExchange, ImportCreatesAMissingConfigurationWithTheEntriesOfTheSheet) {
  // The name is given in lower case, yet the configuration is created and read back as NEU.
  const Finished run = Qmctl({"import", "neu", Fixture("lower_names.xlsx").string()});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("NEU: 3 entries imported from "));
  const Stored stored = StoredConfiguration("NEU");
  EXPECT_EQ(stored.entries, kLowerNames);
  // A configuration made by an import gets empty texts and three zero option bytes.
  EXPECT_EQ(stored.texts, qm::TextLines());
  EXPECT_EQ(stored.options, std::string(3, '\0'));
}

TEST_F(QmctlExchange, ImportReplacesOnlyThePhonebook) {
  MakeKept();
  const Finished run = Qmctl({"import", "KEEP", Fixture("whole_numbers.ods").string()});

  EXPECT_EQ(run.status, 0) << run.err;
  const Stored stored = StoredConfiguration("KEEP");
  EXPECT_EQ(stored.entries, (Entries{{"BüRO", "711"}, {"ZENTRALE", "4930123456"}}));
  EXPECT_EQ(stored.texts, SomeTexts());
  EXPECT_EQ(stored.options, std::string("\1\0\1", 3));
}

// A fixture file and a substring that its refusal must put on stderr.
struct RefusedImport {
  const char* file;
  std::string message;
};

// gtest prints a parameter through this function, so the file name is shown instead of the
// struct's bytes.
void PrintTo(const RefusedImport& refused, std::ostream* out) {
  *out << refused.file;
}

const qm::MessageStrings& English() {
  return qm::MessagesFor(qm::Language::English);
}

class QmctlRefusedImport : public QmctlExchange,
                           public testing::WithParamInterface<RefusedImport> {};

// Each file is tried against the existing KEEP and against the missing NEW: each run must exit
// with 1, put the message on stderr and print nothing on stdout.
TEST_P(QmctlRefusedImport, ExitsWithTheMessageAndChangesNothing) {
  MakeKept();
  for (const char* name : {"KEEP", "NEW"}) {
    const Finished run = Qmctl({"import", name, Fixture(GetParam().file).string()});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_THAT(run.err, HasSubstr(GetParam().message)) << name;
    EXPECT_EQ(run.out, "") << name;
  }
  ExpectKeptUnchanged();
  EXPECT_FALSE(fs::exists(Home() / "NEW.QM")) << "a refused file makes no configuration";
}

INSTANTIATE_TEST_SUITE_P(
    Files, QmctlRefusedImport,
    testing::Values(RefusedImport{"a1_empty.xls", English().MsgExcelColumns},
                    RefusedImport{"invalid_number_row2.csv", English().MsgExcelColumns},
                    RefusedImport{"rows_201.xlsx", English().MsgExcelColumns},
                    RefusedImport{"outside_cp1252.xlsx", English().MsgInvalidCharacter},
                    // The reader's own words, after the file's name.
                    RefusedImport{"damaged_record_length.xls", "damaged_record_length.xls: "},
                    RefusedImport{"damaged_truncated.xlsx", "damaged_truncated.xlsx: "},
                    RefusedImport{"generate.py", English().MsgExcelNotStarted}),
    [](const auto& test) {
      // gtest names may only hold letters, digits and '_': "a1_empty.xls" becomes "a1_empty_xls".
      std::string name = test.param.file;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// The name "keep" resolves to KEEP. The written sheet is read back and must hold exactly one row
// per entry starting at row 1, with the name in column 1, the number in column 2 and no header.
TEST_F(QmctlExchange, ExportWritesTheEntriesInNameOrder) {
  MakeKept();
  const fs::path file = Home() / "telefonbuch.xlsx";
  const Finished run = Qmctl({"export", "keep", file.string()});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "KEEP: 2 entries exported to " + file.string() + "\n");
  // ASSERT, so value() is never read from a failed result.
  const qm::SheetResult<qm::SheetCells> written = qm::ReadActiveSheet(file);
  ASSERT_TRUE(written.ok()) << written.error().message;
  qm::SheetCells expected;
  for (size_t row = 0; row < kKept.size(); ++row) {
    expected.SetCell(static_cast<uint32_t>(row + 1), 1, kKept[row].first);
    expected.SetCell(static_cast<uint32_t>(row + 1), 2, kKept[row].second);
  }
  EXPECT_EQ(written.value().Cells(), expected.Cells());
  ExpectKeptUnchanged();
}

// Three refusals: an .xls target, a target in a missing folder, and a missing configuration. Each
// exits with 1, shows its message and leaves no file.
TEST_F(QmctlExchange, RefusedExportExitsWithTheMessageAndWritesNothing) {
  MakeKept();
  const struct {
    std::vector<std::string> arguments;
    std::string message;
    fs::path file;
  } cases[] = {
      {{"export", "KEEP", (Home() / "alt.xls").string()},
       English().MsgExcelNotStarted,
       Home() / "alt.xls"},
      {{"export", "KEEP", (Home() / "fehlt" / "neu.xlsx").string()},
       "fehlt/neu.xlsx",
       Home() / "fehlt" / "neu.xlsx"},
      {{"export", "MISSING", (Home() / "neu.csv").string()}, "MISSING: ", Home() / "neu.csv"},
  };
  // arguments[2] is the target path, shown when a case fails.
  for (const auto& [arguments, message, file] : cases) {
    const Finished run = Qmctl(arguments);
    EXPECT_EQ(run.status, 1) << arguments[2];
    EXPECT_THAT(run.err, HasSubstr(message));
    EXPECT_FALSE(fs::exists(file));
  }
  ExpectKeptUnchanged();
}

// An empty phonebook is not an error: qmctl exits with 0, and an existing file at the target keeps
// its bytes.
TEST_F(QmctlExchange, EmptyPhonebookWritesNoFileAndLeavesOneAlone) {
  MakeConfiguration("LEER", {}, {}, {});
  const fs::path file = Home() / "alt.csv";
  // Binary mode keeps "\r\n" as written, so the comparison is byte for byte.
  std::ofstream(file, std::ios::binary) << "ALT;1\r\n";

  const Finished run = Qmctl({"export", "LEER", file.string()});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "LEER: the phonebook is empty, no file written\n");
  EXPECT_EQ(ReadFile(file), "ALT;1\r\n");
}

// --language de switches the message to its German text.
TEST_F(QmctlExchange, MessagesFollowTheLanguage) {
  const Finished run =
      Qmctl({"import", "NEU", Fixture("outside_cp1252.csv").string(), "--language", "de"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr(qm::MessagesFor(qm::Language::German).MsgInvalidCharacter));
}

}  // namespace
}  // namespace qmctl_test
