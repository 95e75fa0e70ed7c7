/*
 * Tests the SQLite-backed phonebook Table. It covers creating and opening the table, allowing one
 * holder at a time within a process and across processes, cutting posted values to field size,
 * insert hooks, validators and change listeners, and index order. It also covers cursor movement
 * and edit states, whole-table replacement, and error reports for files that cannot serve as the
 * table. The fixture creates a fresh table before each test, and each test opens its own Table
 * objects on that file. Some tests fork, so that a second process, a file size limit or a kill
 * acts in a child; the child reports back through pipes or its exit code.
 */
#include "core/table_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/configuration_store.h"
#include "tests/support/temp_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty phonebook table in ABC1.DB inside a new temporary folder. m_folder is
// declared before m_file, so its path exists when m_file is initialised.
class TableStore : public ::testing::Test {
 protected:
  // The creating Table is destroyed when SetUp returns, so each test starts with no holder on the
  // file.
  void SetUp() override {
    Table creator(m_file, "Telefonbuch");
    CreatePhonebookTable(creator);
  }

  TempFolder m_folder;
  fs::path m_file = m_folder.path() / "ABC1.DB";
};

void AddEntry(Table& table, const std::string& name, const std::string& number) {
  AppendPhonebookEntry(table, name, number);
}

// Walks from First to Eof in the active index order, collecting one field's text, and leaves the
// cursor at Eof.
std::vector<std::string> Walk(Table& table, const std::string& field) {
  std::vector<std::string> values;
  for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldText(field));
  return values;
}

// Binary mode keeps the bytes exactly as given; mode chooses between truncating and appending.
void WriteBytes(const fs::path& file, const std::string& bytes, std::ios::openmode mode) {
  std::ofstream(file, std::ios::binary | mode).write(bytes.data(), std::ssize(bytes));
}

// The inner scope closes the first Table before re-creation, because a holder blocks
// CreatePhonebookTable. Re-created, the table is empty: RecNo is -1 and both Bof and Eof are true.
TEST_F(TableStore, CreateReplacesAnExistingTableAndLeavesItClosed) {
  {
    Table table(m_file, "Telefonbuch");
    table.Open();
    AddEntry(table, "MEIER", "0123");
  }
  Table table(m_file, "Telefonbuch");
  CreatePhonebookTable(table);
  EXPECT_FALSE(table.IsOpen());
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_TRUE(table.Eof());
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(table.RecNo(), -1);
}

// While the first Table holds the file, a second one in the same process can neither open nor
// re-create it. Once the first closes, the second opens and sees the row the first added.
TEST_F(TableStore, SecondOpenerInThisProcessFails) {
  Table first(m_file, "Telefonbuch");
  first.Open();
  Table second(m_file, "Telefonbuch");
  EXPECT_THROW(second.Open(), UserError);
  EXPECT_FALSE(second.IsOpen());
  // Nor may the table be replaced under its holder.
  EXPECT_THROW(CreatePhonebookTable(second), UserError);
  AddEntry(first, "MEIER", "0123");

  first.Close();
  second.Open();
  EXPECT_EQ(second.RecordCount(), 1);
}

// The two pipes form a lock-step handshake: the parent sends one byte, and the child tries Open
// and Close once and answers 'y' or 'n'. Exit code 2 means a pipe failure and 3 an unexpected
// exception.
TEST_F(TableStore, SecondOpenerInAnotherProcessFails) {
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // The child forks before this process opens the file, so it shares no SQLite state with it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child ends only through _exit, so no atexit handlers run and no output buffers copied from
  // the parent are flushed a second time.
  if (child == 0) {
    try {
      Table table(m_file, "Telefonbuch");
      char step = 0;
      for (int attempt = 0; attempt < 2; ++attempt) {
        if (read(toChild[0], &step, 1) != 1) _exit(2);
        char opened = 'y';
        try {
          table.Open();
          table.Close();
        } catch (const UserError&) {
          opened = 'n';
        }
        if (write(toParent[1], &opened, 1) != 1) _exit(2);
      }
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }

  Table table(m_file, "Telefonbuch");
  table.Open();
  char opened = 0;
  // In the first round the parent holds the table, so the child must be refused.
  ASSERT_EQ(write(toChild[1], "o", 1), 1);
  ASSERT_EQ(read(toParent[0], &opened, 1), 1);
  EXPECT_EQ(opened, 'n') << "opened while this process holds the table";

  // The second round follows Close, so the lock must be released by Close itself and not only when
  // the process exits.
  table.Close();
  ASSERT_EQ(write(toChild[1], "c", 1), 1);
  ASSERT_EQ(read(toParent[0], &opened, 1), 1);
  EXPECT_EQ(opened, 'y') << "refused after this process closed the table";

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Name keeps 18 characters and Telefonnummer keeps 20. The cut counts characters, not bytes: 20
// two-byte Ä (40 bytes) are stored as 18 Ä (36 bytes). A name of exactly 18 characters and an
// empty number stay unchanged.
TEST_F(TableStore, PostCutsValuesToTheFieldSize) {
  const std::string umlaut = "\xC3\x84";  // Ä, two bytes in UTF-8
  std::string umlauts20;
  std::string umlauts18;
  for (int i = 0; i < 20; ++i) umlauts20 += umlaut;
  for (int i = 0; i < 18; ++i) umlauts18 += umlaut;
  const struct {
    std::string name, number, storedName, storedNumber;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRST", "0123456789012345678901", "ABCDEFGHIJKLMNOPQR",
       "01234567890123456789"},
      {umlauts20, "**", umlauts18, "**"},
      {"EXACTLY18CHARACTER", "", "EXACTLY18CHARACTER", ""},
  };
  {
    // The rows are added in one scope and read back through a fresh Table, so the checks see what
    // reached the file.
    Table table(m_file, "Telefonbuch");
    table.Open();
    for (const auto& c : cases) AddEntry(table, c.name, c.number);
  }
  Table table(m_file, "Telefonbuch");
  table.Open();
  ASSERT_EQ(table.RecordCount(), 3);
  table.First();
  for (const auto& c : cases) {
    EXPECT_EQ(table.FieldText("Name"), c.storedName);
    EXPECT_EQ(table.FieldText("Telefonnummer"), c.storedNumber);
    table.Next();
  }
}

// A throwing before-insert hook must stop Append and Insert before anything changes: the state
// stays Browse, there are still two rows, the cursor stays on row 0, and no change is notified.
// With the hook cleared, Insert enters Insert state with an empty buffer and notifies.
TEST_F(TableStore, BeforeInsertHookRefusesAppendAndInsert) {
  Table table(m_file, "Telefonbuch");
  table.Open();
  AddEntry(table, "MEIER", "1");
  AddEntry(table, "HUBER", "2");
  table.First();
  int changes = 0;
  table.SetChangeListener([&] { ++changes; });
  table.SetBeforeInsert([] { throw UserError("full"); });

  EXPECT_THROW(table.Append(), UserError);
  EXPECT_THROW(table.Insert(), UserError);
  EXPECT_EQ(table.State(), TableState::Browse);
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(table.RecNo(), 0);
  EXPECT_EQ(changes, 0);

  table.SetBeforeInsert(nullptr);
  table.Insert();
  EXPECT_EQ(table.State(), TableState::Insert);
  EXPECT_EQ(table.FieldText("Name"), "");
  EXPECT_GT(changes, 0);
}

// A refused value never enters the buffer. In Browse the table stays in Browse, and in Edit the
// earlier accepted "GOOD" remains for Post to store.
TEST_F(TableStore, ValidatorRefusesAValueAndKeepsTheBuffer) {
  Table table(m_file, "Telefonbuch");
  table.Open();
  AddEntry(table, "MEIER", "1");
  table.SetValidator("Name", [](const std::string& value) {
    if (value == "BAD") throw UserError("bad name");
  });

  EXPECT_THROW(table.SetFieldText("Name", "BAD"), UserError);
  EXPECT_EQ(table.State(), TableState::Browse);

  table.SetFieldText("Name", "GOOD");
  EXPECT_EQ(table.State(), TableState::Edit);
  EXPECT_THROW(table.SetFieldText("Name", "BAD"), UserError);
  EXPECT_EQ(table.FieldText("Name"), "GOOD");
  table.Post();
  EXPECT_EQ(Walk(table, "Name"), std::vector<std::string>{"GOOD"});
}

// Names compare as Windows-1252 bytes, so the order is AAA (0x41), MEIER (0x4D), €URO (0x80),
// ÄRZTE (0xC4). The just-posted €URO row is therefore at RecNo 2.
TEST_F(TableStore, NameIndexOrdersByWindows1252NameThenId) {
  Table table(m_file, "Telefonbuch");
  table.Open();
  table.SetActiveIndex("Name");
  // In Windows-1252 the euro sign (0x80) sorts before Ä (0xC4); in UTF-8 it would sort after.
  AddEntry(table, "AAA", "1");
  AddEntry(table, "\xC3\x84RZTE", "2");
  AddEntry(table, "MEIER", "3");
  AddEntry(table,
           "\xE2\x82\xAC"
           "URO",
           "4");
  EXPECT_EQ(table.FieldText("Telefonnummer"), "4");
  EXPECT_EQ(table.RecNo(), 2) << "the posted row is current, in name order";

  table.First();
  table.SetFieldText("Name", "MEIER");  // row 1 now ties with row 3 and goes first by its ID
  // The renamed row has ID 1, which puts it before the other MEIER (ID 3), so the numbers read 1,
  // 3, 4, 2.
  table.Post();
  EXPECT_EQ(table.RecNo(), 0);
  EXPECT_EQ(Walk(table, "Telefonnummer"), (std::vector<std::string>{"1", "3", "4", "2"}));

  table.MoveTo(2);
  // Switching index keeps the cursor on the row with number "4", and the new index walks the rows
  // in the order they were added; an unknown index name is refused.
  table.SetActiveIndex("TelefonbuchIndex1");
  EXPECT_EQ(table.FieldText("Telefonnummer"), "4") << "the cursor stays on its row";
  EXPECT_EQ(Walk(table, "Telefonnummer"), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_THROW(table.SetActiveIndex("Nummer"), UserError);
}

// RecNo+1 equals each row's number. Prior on the first row stays there but sets Bof, and Next on
// the last row sets Eof. MoveBy clamps at either end and sets that end's flag, while First, Last
// and MoveTo clear both flags.
TEST_F(TableStore, CursorMovesAndStopsAtBothEnds) {
  Table table(m_file, "Telefonbuch");
  table.Open();
  for (const char* number : {"1", "2", "3", "4"}) AddEntry(table, "N", number);
  const struct {
    void (*move)(Table&);
    int recNo;
    bool bof, eof;
  } steps[] = {
      {[](Table& t) { t.First(); }, 0, false, false},
      {[](Table& t) { t.Prior(); }, 0, true, false},
      {[](Table& t) { t.MoveBy(2); }, 2, false, false},
      {[](Table& t) { t.Next(); }, 3, false, false},
      {[](Table& t) { t.Next(); }, 3, false, true},
      {[](Table& t) { t.MoveBy(-10); }, 0, true, false},
      {[](Table& t) { t.MoveTo(2); }, 2, false, false},
      {[](Table& t) { t.MoveBy(5); }, 3, false, true},
      {[](Table& t) { t.Last(); }, 3, false, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].move(table);
    EXPECT_EQ(table.RecNo(), steps[i].recNo) << "step " << i;
    EXPECT_EQ(table.Bof(), steps[i].bof) << "step " << i;
    EXPECT_EQ(table.Eof(), steps[i].eof) << "step " << i;
    EXPECT_EQ(table.FieldText("Telefonnummer"), std::to_string(steps[i].recNo + 1));
  }
}

// Moving off an appended row drops it if no field was set and posts it otherwise. Cancel discards
// an edit, and Close discards a pending insert.
TEST_F(TableStore, MovingPostsAChangedRowAndDropsAnUntouchedOne) {
  Table table(m_file, "Telefonbuch");
  table.Open();
  AddEntry(table, "A", "1");

  table.Append();
  table.First();
  EXPECT_EQ(table.RecordCount(), 1) << "an untouched new row is dropped";

  table.Append();
  table.SetFieldText("Name", "B");
  table.First();
  EXPECT_EQ(table.State(), TableState::Browse);
  EXPECT_EQ(Walk(table, "Name"), (std::vector<std::string>{"A", "B"}));

  table.First();
  table.SetFieldText("Name", "C");
  table.Cancel();
  table.Insert();
  table.SetFieldText("Name", "D");
  table.Close();
  table.Open();
  EXPECT_EQ(Walk(table, "Name"), (std::vector<std::string>{"A", "B"}))
      << "cancel and close drop the pending row";
}

// After Delete the following row becomes current. Both Delete and EmptyTable persist across
// reopening, and Delete on an empty table is refused.
TEST_F(TableStore, DeleteAndEmptyTableAreKeptAfterReopening) {
  Table table(m_file, "Telefonbuch");
  table.Open();
  for (const char* name : {"A", "B", "C"}) AddEntry(table, name, "");
  table.MoveTo(1);
  table.Delete();
  EXPECT_EQ(table.FieldText("Name"), "C") << "the next row takes the deleted one's place";
  table.Close();
  table.Open();
  EXPECT_EQ(Walk(table, "Name"), (std::vector<std::string>{"A", "C"}));

  table.EmptyTable();
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_THROW(table.Delete(), UserError);
  table.Close();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
}

using Rows = std::vector<std::vector<std::string>>;

// Collects the name and number of every row in the active index order.
Rows NamesAndNumbers(Table& table) {
  Rows rows;
  for (table.First(); !table.Eof(); table.Next())
    rows.push_back({table.FieldText("Name"), table.FieldText("Telefonnummer")});
  return rows;
}

// ReplaceRows is not stopped by the throwing hook or validator. It drops the pending Append and
// notifies the listener once. Values are cut to field size (25 'L' to 18, 25 '9' to 20). Under the
// Name index the order is the L row, ZETA, then ÄRGER, because Ä (0xC4) sorts after Z. An empty
// row list empties the table.
TEST_F(TableStore, ReplaceRowsStoresExactlyTheGivenRowsCutToTheirFields) {
  Table table(m_file, "Telefonbuch");
  table.Open();
  table.SetActiveIndex("Name");
  AddEntry(table, "ALT", "1");
  table.Append();
  table.SetBeforeInsert([] { throw UserError("no insert"); });
  table.SetValidator("Name", [](const std::string&) { throw UserError("no name"); });
  int notified = 0;
  table.SetChangeListener([&] { ++notified; });

  table.ReplaceRows(
      {"Name", "Telefonnummer"},
      {{"ZETA", ""}, {"ÄRGER", "0711"}, {std::string(25, 'L'), std::string(25, '9')}});

  const Rows expected = {
      {std::string(18, 'L'), std::string(20, '9')}, {"ZETA", ""}, {"ÄRGER", "0711"}};
  EXPECT_EQ(table.State(), TableState::Browse) << "the pending insert is dropped";
  EXPECT_EQ(table.RecNo(), 0);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(NamesAndNumbers(table), expected);
  table.Close();
  table.Open();
  table.SetActiveIndex("Name");
  EXPECT_EQ(NamesAndNumbers(table), expected);

  table.ReplaceRows({"Name", "Telefonnummer"}, {});
  EXPECT_EQ(table.RecordCount(), 0);
}

// Each call is refused: a row shorter than the field list, an unknown field, and the ID field.
// After each one the single existing row must read as before.
TEST_F(TableStore, ReplaceRowsRefusesRowsThatDoNotFitAndChangesNothing) {
  Table table(m_file, "Telefonbuch");
  table.Open();
  AddEntry(table, "ALT", "1");
  const std::pair<std::vector<std::string>, Rows> refused[] = {
      {{"Name", "Telefonnummer"}, {{"NEU", "2"}, {"OHNE NUMMER"}}},
      {{"Name", "Unbekannt"}, {{"NEU", "2"}}},
      {{"ID", "Name"}, {{"7", "NEU"}}},
  };
  for (const auto& [fields, rows] : refused) {
    EXPECT_THROW(table.ReplaceRows(fields, rows), UserError) << fields[1];
    EXPECT_EQ(NamesAndNumbers(table), (Rows{{"ALT", "1"}}));
  }
}

// A write that fails half-way, here at the file size limit, is rolled back whole.
TEST_F(TableStore, ReplaceRowsThatFailsHalfWayKeepsTheRowsOfBefore) {
  {
    Table table(m_file, "Telefonbuch");
    table.Open();
    AddEntry(table, "ALT", "1");
    AddEntry(table, "BLEIBT", "2");
  }
  // The child opens its own Table after the parent's scope has closed, so only the child holds the
  // file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      Table table(m_file, "Telefonbuch");
      table.Open();
      // SIGXFSZ is ignored, so exceeding the limit fails the write with an error instead of
      // killing the child. The limit is 4096 bytes above the current size, too small for 5000 full
      // rows.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(fs::file_size(m_file)) + 4096, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
      try {
        table.ReplaceRows({"Name", "Telefonnummer"},
                          Rows(5000, {std::string(18, 'N'), std::string(20, '1')}));
        _exit(3);
      } catch (const UserError&) {
      }
      // After the failed call the same open Table must still show the original two rows, not a
      // half-written set.
      _exit(NamesAndNumbers(table) == Rows{{"ALT", "1"}, {"BLEIBT", "2"}} ? 0 : 4);
    } catch (...) {
      _exit(5);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2 limit, 3 no failure, 4 rows changed, 5 other failure";

  // The parent reopens the file to check the rows stored on disk as well.
  Table table(m_file, "Telefonbuch");
  table.Open();
  EXPECT_EQ(NamesAndNumbers(table), (Rows{{"ALT", "1"}, {"BLEIBT", "2"}}));
}

// Builds one file for each way Open can fail: a SQLite file whose Telefonbuch table has other
// columns, 5000 bytes that are no database, and a phonebook whose Name index page is overwritten.
// It also adds a read-only phonebook, a missing file, and a table name the file lacks.
TEST_F(TableStore, OpenFailsOnFilesThatAreNotOurTable) {
  const fs::path foreign = m_folder.path() / "FOREIGN1.DB";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE Telefonbuch (ID INTEGER, Name TEXT)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  const fs::path garbage = m_folder.path() / "GARBAGE1.DB";
  WriteBytes(garbage, std::string(5000, '\x5A'), std::ios::trunc);

  // Only the page of the "Name" index is overwritten: the rows themselves still read well.
  const fs::path damaged = m_folder.path() / "DAMAGED1.DB";
  {
    Table table(damaged, "Telefonbuch");
    CreatePhonebookTable(table);
  }
  // Pages count from 1, so page n starts at byte (n-1)*pageSize; for example, root page 3 with
  // 4096-byte pages starts at 8192.
  ASSERT_EQ(sqlite3_open(damaged.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT rootpage, (SELECT page_size FROM pragma_page_size) "
                               "FROM sqlite_master WHERE name = 'Name'",
                               -1, &query, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  const int64_t pageSize = sqlite3_column_int64(query, 1);
  const int64_t indexPage = sqlite3_column_int64(query, 0);
  sqlite3_finalize(query);
  sqlite3_close(db);
  std::fstream(damaged, std::ios::binary | std::ios::in | std::ios::out)
      .seekp((indexPage - 1) * pageSize)
      .write(std::string(static_cast<size_t>(pageSize), '\xFF').data(), pageSize);

  const fs::path readOnly = m_folder.path() / "READONLY1.DB";
  {
    Table table(readOnly, "Telefonbuch");
    CreatePhonebookTable(table);
  }
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  using M = MessageStrings;
  const struct {
    fs::path file;
    std::string table, details;
    UserError::Key message;
  } cases[] = {
      {m_folder.path() / "MISSING1.DB", "Telefonbuch", "does not exist", &M::MsgFileMissing},
      {garbage, "Telefonbuch", "damaged", &M::MsgTableDamaged},
      {damaged, "Telefonbuch", "damaged", &M::MsgTableDamaged},
      {foreign, "Telefonbuch", "Not a table of this program", &M::MsgTableForeign},
      {m_file, "Texte", "\"Texte\" not found", &M::MsgTableForeign},
      {readOnly, "Telefonbuch", "write-protected", &M::MsgTableReadOnly},
  };
  // The expected text is read through the same member pointer from the French message set, so a
  // message from the wrong key or language fails.
  SetCurrentLanguage(Language::French);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.file == readOnly && geteuid() == 0) continue;  // root writes to write-protected files
    Table table(c.file, c.table);
    try {
      table.Open();
      ADD_FAILURE() << "opened";
    } catch (const UserError& error) {
      // A plain sentence in the current language; the store's words and the path below it.
      EXPECT_EQ(error.what(), MessagesFor(Language::French).*c.message);
      EXPECT_EQ(error.MessageKey(), c.message);
      EXPECT_NE(error.Details().find(c.details), std::string::npos) << error.Details();
      EXPECT_NE(error.Details().find(c.file.string()), std::string::npos) << error.Details();
    }
    // A failed Open must leave the table closed.
    EXPECT_FALSE(table.IsOpen());
  }
}

// The child posts up to 100000 rows, enough to still be writing when killed, and reports each
// row's ID and serial after AddEntry returns. After 40 reports the parent sends SIGKILL, so the
// child gets no chance to close anything. Every reported row must then read back with its number.
TEST_F(TableStore, KilledWriterLeavesEveryPostedRowReadable) {
  struct Posted {
    int64_t id;
    int32_t serial;
  };
  int reports[2];
  ASSERT_EQ(pipe(reports), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(reports[0]);
    try {
      Table table(m_file, "Telefonbuch");
      table.Open();
      for (int32_t serial = 0; serial < 100000; ++serial) {
        AddEntry(table, "ROW" + std::to_string(serial), std::to_string(serial));
        const Posted posted{std::stoll(table.FieldText("ID")), serial};
        if (write(reports[1], &posted, sizeof posted) != sizeof posted) _exit(2);
      }
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  close(reports[1]);

  std::map<int64_t, int32_t> posted;
  Posted report{};
  // Each report is a single write of sizeof(Posted) bytes, far below PIPE_BUF, so POSIX keeps it
  // whole in the pipe.
  while (posted.size() < 40 && read(reports[0], &report, sizeof report) == sizeof report)
    posted[report.id] = report.serial;
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(reports[0]);
  // A signalled exit proves the child was still writing when killed; a normal exit would mean no
  // write was interrupted.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
  ASSERT_EQ(posted.size(), 40u);

  Table table(m_file, "Telefonbuch");
  table.Open();
  std::map<int64_t, std::string> stored;
  for (table.First(); !table.Eof(); table.Next())
    stored[std::stoll(table.FieldText("ID"))] = table.FieldText("Telefonnummer");
  // A missing ID makes stored[id] an empty string, which then fails the comparison.
  for (const auto& [id, serial] : posted) EXPECT_EQ(stored[id], std::to_string(serial));
}

}  // namespace
}  // namespace qm
