// Storing what a read brought back: all or nothing, in the open configuration and as a new one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/configuration_image.h"
#include "core/i18n/languages.h"
#include "tests/support/phonebook_fill.h"
#include "tests/support/temp_folder.h"

namespace qm {
namespace {

using fixture::Entries;

// What a configuration holds, all three files.
struct Content {
  Entries entries;
  TextLines texts;
  OptionsRecord options;
  // Options are compared flag by flag over their three fields.
  bool operator==(const Content& other) const {
    return entries == other.entries && texts == other.texts &&
           options.searchHelp == other.options.searchHelp &&
           options.callConfirmation == other.options.callConfirmation &&
           options.scrolling == other.options.scrolling;
  }
};

// Reads from a configuration already open, without closing it.
Content Read(Configuration& configuration) {
  return {fixture::PhonebookRows(configuration.Phonebook()), ReadTextRows(configuration.Texts()),
          configuration.ReadOptions()};
}

Content Read(const std::filesystem::path& folder, const std::string& name) {
  // Opens its own Configuration, so the check sees the files as a later open does. It is used
  // after the writing configuration's scope has ended.
  Configuration configuration(folder, name);
  return Read(configuration);
}

std::string Padded(const std::string& text, size_t size) {
  std::string padded = text;
  // resize adds blanks when the text is shorter and cuts it when it is longer.
  padded.resize(size, ' ');
  return padded;
}

// An image as a QM sends it: names and numbers padded with blanks, lines padded to 20.
TransferImage Received(int entries, const std::string& tag) {
  TransferImage image;
  // Entries and Lines are filled from index 1. For example, Received(3, "NEW") gives names NEW1001
  // to NEW1003 padded to 18, and numbers 1 to 3 padded to 20.
  image.EntryCount = static_cast<uint8_t>(entries);
  for (int k = 1; k <= entries; ++k)
    image.Entries[k] = {Padded(tag + std::to_string(1000 + k), 18), Padded(std::to_string(k), 20)};
  // Every line is the same text with two leading blanks plus padding; the store trims it to NEW
  // LINE, as the first test expects.
  for (int k = 1; k <= kImageLines; ++k) image.Lines[k] = Padded("  " + tag + " LINE", 20);
  image.SearchHelp = true;
  image.DialConfirm = false;
  image.Scroll = true;
  return image;
}

class ReceivedImage : public ::testing::Test {
 protected:
  // A configuration "OLD" with two entries, its texts and options.
  void SetUp() override {
    // Only callConfirmation is set, so the old options differ from the received ones (searchHelp
    // and scrolling on, confirmation off) in all three flags.
    Configuration::Create(m_folder.path(), "OLD", {.callConfirmation = true});
    Configuration configuration(m_folder.path(), "OLD");
    fixture::FillPhonebook(configuration.Phonebook(), {{"ANNA", "1"}, {"BERT", "2"}});
    for (int row = 1; row <= kTextRows; ++row)
      StoreTextRow(configuration.Texts(), row, "OLD " + std::to_string(row));
    // m_before is the content every store is compared against, whether it must change or stay.
    m_before = Read(configuration);
  }

  TempFolder m_folder;
  Content m_before;
};

TEST_F(ReceivedImage, EachReadReplacesItsPartAndLeavesTheOther) {
  const TransferImage image = Received(3, "NEW");
  Entries receivedEntries;
  for (int k = 1; k <= 3; ++k)
    receivedEntries.emplace_back(image.Entries[k].name, image.Entries[k].number);
  TextLines receivedTexts;
  // All rows are expected as NEW LINE, the image's line without its outer blanks.
  receivedTexts.fill("NEW LINE");
  // callConfirmation keeps its default here, matching the image's DialConfirm of false.
  const OptionsRecord receivedOptions{.searchHelp = true, .scrolling = true};

  const struct {
    TransferMode mode;
    bool phonebook;
    bool texts;
  } cases[] = {{TransferMode::ReadAll, true, true},
               {TransferMode::ReadPhonebook, true, false},
               {TransferMode::ReadTexts, false, true}};
  for (const auto& c : cases) {
    // SetUp is rerun so each mode starts from the OLD content, not from the previous case's
    // result.
    SetUp();
    SCOPED_TRACE(static_cast<int>(c.mode));
    {
      Configuration configuration(m_folder.path(), "OLD");
      // skipValidation is passed by reference; no store in this test sets it.
      bool skipValidation = false;
      StoreReceivedImage(configuration, c.mode, image, skipValidation);
      EXPECT_FALSE(skipValidation);
    }
    const Content after = Read(m_folder.path(), "OLD");
    // Names and numbers keep the QM's blanks; lines lose their outer ones.
    EXPECT_EQ(after.entries, c.phonebook ? receivedEntries : m_before.entries);
    EXPECT_EQ(after.texts, c.texts ? receivedTexts : m_before.texts);
    // The options go with the phonebook: ReadTexts keeps the old options, while ReadAll and
    // ReadPhonebook take the image's.
    const OptionsRecord expected = c.phonebook ? receivedOptions : m_before.options;
    EXPECT_EQ(after.options.searchHelp, expected.searchHelp);
    EXPECT_EQ(after.options.callConfirmation, expected.callConfirmation);
    EXPECT_EQ(after.options.scrolling, expected.scrolling);
  }
}

TEST_F(ReceivedImage, RefusedStoresChangeNothing) {
  // More than the 200 entries a configuration may hold, refused before anything is written.
  {
    Configuration configuration(m_folder.path(), "OLD");
    bool skipValidation = false;
    try {
      // 230 entries exceed the 200 limit. The store must throw MsgMaxEntries, and both the
      // still-open object and a fresh open must read m_before.
      StoreReceivedImage(configuration, TransferMode::ReadAll, Received(230, "NEW"),
                         skipValidation);
      ADD_FAILURE() << "230 entries stored";
    } catch (const UserError& error) {
      EXPECT_EQ(error.what(), Messages().MsgMaxEntries);
    }
    EXPECT_FALSE(skipValidation);
    EXPECT_EQ(Read(configuration), m_before);
  }
  EXPECT_EQ(Read(m_folder.path(), "OLD"), m_before);

  // A texts file that refuses its new rows, after the phonebook's rows went in within the same
  // transaction: both roll back, and the options file stays too.
  {
    sqlite3* db = nullptr;
    // The texts file is opened directly with SQLite to add a BEFORE INSERT trigger on table Texte;
    // RAISE(ABORT) fails each insert there.
    ASSERT_EQ(sqlite3_open(PathsFor(m_folder.path(), "OLD").texts.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON Texte "
                           "BEGIN SELECT RAISE(ABORT, 'disk is full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  {
    Configuration configuration(m_folder.path(), "OLD");
    bool skipValidation = false;
    // 150 entries pass the limit, so this time the failure comes from the database, and it must
    // still reach the caller as UserError.
    EXPECT_THROW(StoreReceivedImage(configuration, TransferMode::ReadAll, Received(150, "NEW"),
                                    skipValidation),
                 UserError);
    EXPECT_FALSE(skipValidation);
    EXPECT_EQ(Read(configuration), m_before);
  }
  EXPECT_EQ(Read(m_folder.path(), "OLD"), m_before);
}

TEST_F(ReceivedImage, ANewConfigurationAppearsWholeOrNotAtAll) {
  const TransferImage image = Received(5, "NEW");
  // ReadPhonebook fills only the phonebook, so the new configuration's texts read back empty while
  // its options come from the image.
  CreateFromReceivedImage(m_folder.path(), "FRESH", TransferMode::ReadPhonebook, image);
  const Content made = Read(m_folder.path(), "FRESH");
  EXPECT_EQ(made.entries.size(), 5u);
  EXPECT_EQ(made.texts, TextLines{});
  EXPECT_TRUE(made.options.searchHelp);

  // 201 entries are refused, and no file or folder with REFUSED in its name may remain anywhere
  // below the folder.
  EXPECT_THROW(CreateFromReceivedImage(m_folder.path(), "REFUSED", TransferMode::ReadAll,
                                       Received(201, "X")),
               UserError);
  for (const auto& file : std::filesystem::recursive_directory_iterator(m_folder.path()))
    EXPECT_EQ(file.path().filename().string().find("REFUSED"), std::string::npos) << file.path();
}

// A process killed at any moment of a store leaves the old content or the new one.
TEST_F(ReceivedImage, AKilledStoreLeavesOldOrNew) {
  const TransferImage image = Received(150, "NEW");
  const auto store = [&] {
    Configuration configuration(m_folder.path(), "OLD");
    bool skipValidation = false;
    StoreReceivedImage(configuration, TransferMode::ReadAll, image, skipValidation);
  };
  // The new content, and how long a store takes here.
  const TempFolder other;
  // The timed store runs on a copy, so m_folder keeps the old content for the trials.
  std::filesystem::copy(m_folder.path(), other.path(), std::filesystem::copy_options::recursive);
  const auto started = std::chrono::steady_clock::now();
  {
    Configuration configuration(other.path(), "OLD");
    bool skipValidation = false;
    StoreReceivedImage(configuration, TransferMode::ReadAll, image, skipValidation);
  }
  // took covers opening the configuration as well as the store, the same work each child does
  // before it may be killed.
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  const Content after = Read(other.path(), "OLD");

  // A fixed seed repeats the same kill moments on every run.
  std::mt19937 random(20261213);
  int old = 0;
  int renewed = 0;
  for (int trial = 0; trial < 25; ++trial) {
    int ready[2];
    // The pipe makes the parent wait until the child is running, so the random delay counts from
    // the child's start, not from fork.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      const char go = 1;
      // The exit codes only end the child; the parent judges by the files, not by the status.
      if (write(ready[1], &go, 1) != 1) _exit(2);
      try {
        store();
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, took.count() * 3 / 2)(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    const Content now = Read(m_folder.path(), "OLD");
    // Any content other than the old must equal the new content exactly, and a mix fails the
    // trial.
    if (now == m_before) {
      ++old;
    } else {
      ASSERT_EQ(now, after) << "trial " << trial;
      ++renewed;
      // The next trial starts from the old content again.
      std::filesystem::remove_all(m_folder.path() / "Private");
      SetUp();
    }
  }
  // The counts are only recorded as properties; no split between old and new is required.
  RecordProperty("old", old);
  RecordProperty("new", renewed);
}

// Makes a small file system of its own at folder, in a mount namespace of this process (as root,
// or as an ordinary user through a user namespace). false when the system allows neither.
bool MountSmallFileSystem(const std::filesystem::path& folder, const char* size) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // Root needs only a new mount namespace. Another user first needs a new user namespace, which
  // lets it create the mount namespace too.
  if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  if (uid != 0) {
    const auto put = [](const char* file, const std::string& text) {
      const int fd = open(file, O_WRONLY);
      const bool written =
          fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return written;
    };
    // setgroups must be denied before gid_map may be written by an unprivileged process. Each map
    // makes id 0 inside stand for the caller's real id, one id long.
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  // Making every mount private keeps the tmpfs mounted below from propagating out of this
  // process's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // size caps the tmpfs; "1m" gives one mebibyte.
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

// Fills the file system of folder until only `left` bytes are free.
void LeaveFree(const std::filesystem::path& folder, uint64_t left) {
  struct statvfs space {};
  if (statvfs(folder.c_str(), &space) != 0) return;
  // f_bavail counts the blocks an unprivileged user may still use, in units of f_frsize; e.g. 200
  // blocks of 4096 bytes give 819200 bytes.
  const uint64_t free = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  if (free <= left) return;
  const int fd = open((folder / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
  std::vector<char> block(4096, 'x');
  // Only whole 4096-byte blocks that fit within free - left are written, so up to one block more
  // than left stays free; a short write ends the loop early.
  for (uint64_t written = 0; written + block.size() <= free - left; written += block.size())
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
  close(fd);
}

// A disk that fills up during the store, at different points of it: the configuration holds the
// old content or the new, and the store says which.
TEST_F(ReceivedImage, AFullDiskLeavesOldOrNew) {
  const TransferImage image = Received(150, "NEW");
  // The outcome comes back as an exit code, because the small file system exists only in the
  // child's namespace.
  enum Outcome { kKeptOld = 10, kStoredNew = 11, kMixed = 12, kNoNamespace = 13 };
  int refused = 0;
  int stored = 0;
  // Free space from none up to 256 KiB, so the disk runs out at different points of the store, or
  // not at all.
  for (const uint64_t left : {0, 4096, 8192, 16384, 32768, 65536, 262144}) {
    SCOPED_TRACE(left);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::filesystem::path disk = m_folder.path() / "disk";
      std::filesystem::create_directory(disk);
      // Each child mounts a fresh 1 MiB tmpfs on disk and builds OLD there; the mount ends with
      // the child, so every size starts alike.
      if (!MountSmallFileSystem(disk, "1m")) _exit(kNoNamespace);
      Content before;
      {
        Configuration::Create(disk, "OLD", {.callConfirmation = true});
        Configuration configuration(disk, "OLD");
        fixture::FillPhonebook(configuration.Phonebook(), {{"ANNA", "1"}, {"BERT", "2"}});
        for (int row = 1; row <= kTextRows; ++row)
          StoreTextRow(configuration.Texts(), row, "OLD " + std::to_string(row));
        before = Read(configuration);
      }
      // The configuration is built while there is room, then the disk is filled, so only the store
      // meets the shortage.
      LeaveFree(disk, left);
      bool done = true;
      try {
        Configuration configuration(disk, "OLD");
        bool skipValidation = false;
        StoreReceivedImage(configuration, TransferMode::ReadAll, image, skipValidation);
      } catch (const UserError&) {
        done = false;
      }
      // The filler is removed before reading back, so the read itself has room.
      std::filesystem::remove(disk / "filler");
      const Content after = Read(disk, "OLD");
      // A refused store must leave the old content. A store that returned must hold 150 entries,
      // the trimmed line and the image's searchHelp; anything else is kMixed.
      if (!done) _exit(after == before ? kKeptOld : kMixed);
      _exit(after.entries.size() == 150 && after.texts[0] == "NEW LINE" && after.options.searchHelp
                ? kStoredNew
                : kMixed);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // GTEST_SKIP in the parent ends the test as skipped when the child could get no namespace.
    if (WEXITSTATUS(status) == kNoNamespace)
      GTEST_SKIP() << "no mount namespace: needs root or unprivileged user namespaces";
    ASSERT_NE(WEXITSTATUS(status), kMixed);
    ASSERT_TRUE(WEXITSTATUS(status) == kKeptOld || WEXITSTATUS(status) == kStoredNew)
        << WEXITSTATUS(status);
    ++(WEXITSTATUS(status) == kKeptOld ? refused : stored);
  }
  // Both outcomes must occur across the seven sizes, which shows the sizes reach from too little
  // room to enough.
  EXPECT_GT(refused, 0) << "the disk never ran full";
  EXPECT_GT(stored, 0) << "the store never had room";
}

}  // namespace
}  // namespace qm
