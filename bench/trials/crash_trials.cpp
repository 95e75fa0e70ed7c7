// Kills a process with SIGKILL at random moments while it changes a configuration, then opens the
// configuration as the program would and counts what each part holds: its content of before
// (old), of after (new), a mix of both or something else (mixed), or nothing that opens
// (unreadable). "After" is what an unkilled run of the same change leaves.
//
//   crash_trials [KIND ...] [--trials N] [--seed S]
//
// KIND: edits (grid-like edits through the core, one per file), row-edit and row-delete (one
// phonebook row changed or deleted), receive (qmctl receive from a
// simulated QM on a pseudo-terminal, killed anywhere in the run), store (storing a read image
// into an open configuration, killed within the store), create (a read into a configuration
// that does not exist yet, killed within its making), import (qmctl import of a csv file).
// Every mixed or unreadable outcome is kept under /tmp/crash-trials-findings with its seed and
// kill delay.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/configuration.h"
#include "core/configuration_image.h"
#include "core/i18n/user_error.h"
#include "tools/qm-sim/qm_sim.h"

// The process environment, copied by ExecQmctl into the environment it gives qmctl.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

// The one configuration name used in every folder, in every kind.
constexpr const char* kName = "TRIAL";
// The old and new phonebooks differ in length (12 against 20 entries), so an old phonebook can
// never compare equal to a new one.
constexpr int kOldEntries = 12;
constexpr int kNewEntries = 20;

// The enumerator order is the index into kOutcomeNames and into each Tally count array; all three
// must stay in the same order.
enum class Outcome { Old, New, Mixed, Unreadable };
constexpr std::array<const char*, 4> kOutcomeNames = {"old", "new", "mixed", "unreadable"};

// One configuration's readable content. Two contents are equal only when all three members are
// equal.
struct Content {
  // Entries are held in the order the table walk yields them.
  std::vector<qm::PhonebookEntry> entries;  // by name
  qm::TextLines texts;
  std::string options;  // "SCR" as 0/1
  // The defaulted comparison is member by member. A reordered or changed entry, text or option
  // flag makes two contents unequal.
  bool operator==(const Content&) const = default;
};

// What opening the configuration gives, or why it does not open; nullopt content when its
// options file is missing, i.e. there is no configuration of that name.
struct Opened {
  // opens stays true when no options file exists, which is how "no configuration" (content empty)
  // differs from "does not open" (opens false).
  bool opens = true;
  std::string why;
  std::optional<Content> content;
};

// Opens the configuration the way the program would and reads the whole phonebook, the text rows
// and three option flags. Only UserError is caught here; any other exception leaves this function.
Opened OpenConfiguration(const fs::path& folder) {
  Opened opened;
  // Without an options file the result is "opens, no content". For the create kind that is exactly
  // the old state.
  if (!fs::exists(qm::PathsFor(folder, kName).options)) return opened;
  try {
    qm::Configuration configuration(folder, kName);
    Content content;
    qm::Table& phonebook = configuration.Phonebook();
    // Walks the phonebook from its first row to its end, keeping each name and number pair in
    // table order.
    for (phonebook.First(); !phonebook.Eof(); phonebook.Next())
      content.entries.push_back({phonebook.FieldText(qm::Configuration::kNameField),
                                 phonebook.FieldText(qm::Configuration::kNumberField)});
    content.texts = qm::ReadTextRows(configuration.Texts());
    const qm::OptionsRecord options = configuration.ReadOptions();
    // The flags are written in the order search help, call confirmation, scrolling. All three true
    // gives "111".
    content.options = {options.searchHelp ? '1' : '0', options.callConfirmation ? '1' : '0',
                       options.scrolling ? '1' : '0'};
    opened.content = std::move(content);
  } catch (const qm::UserError& error) {
    opened.opens = false;
    opened.why = error.what();
  }
  return opened;
}

// For example, Numbered("OLD ENTRY ", 3) gives "OLD ENTRY 3", and Numbered("0301111", 3) gives
// "03011113".
std::string Numbered(const char* prefix, int k) {
  return prefix + std::to_string(k);
}

// Builds the "before" state that every trial of a kind except create starts from: 12 entries and
// every text row filled.
void MakeOldConfiguration(const fs::path& folder) {
  qm::Configuration::Create(folder, kName, {});
  qm::Configuration configuration(folder, kName);
  for (int k = 1; k <= kOldEntries; ++k)
    qm::AppendPhonebookEntry(configuration.Phonebook(), Numbered("OLD ENTRY ", k),
                             Numbered("0301111", k));
  for (int row = 1; row <= qm::kTextRows; ++row)
    qm::StoreTextRow(configuration.Texts(), row, Numbered("OLD TEXT ", row));
}

// The image that the store and create kinds write, and that the receive kind's simulated QM holds.
// Entries and lines are indexed from 1.
qm::TransferImage NewImage() {
  qm::TransferImage image;
  image.EntryCount = kNewEntries;
  for (int k = 1; k <= kNewEntries; ++k) {
    std::string name = Numbered("NEW ENTRY ", k), number = Numbered("0302222", k);
    // resize pads with spaces to the fixed field lengths, or cuts anything longer. For example,
    // "NEW ENTRY 1" is padded out to kNameLength.
    name.resize(qm::kNameLength, ' ');
    number.resize(qm::kNumberLength, ' ');
    image.Entries[k] = {name, number};
  }
  for (int k = 1; k <= qm::kImageLines; ++k) image.Lines[k] = Numbered("NEW LINE ", k);
  image.SearchHelp = true;
  image.DialConfirm = true;
  image.Scroll = true;
  return image;
}

// The same content as NewImage, loaded into a simulated QM's memory so that a receive reads what
// store and create write. Each option byte is set to 1.
qmsim::QmMemory NewQmMemory() {
  const qm::TransferImage image = NewImage();
  qmsim::QmMemory memory;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 1; k <= image.EntryCount; ++k)
    entries.push_back({image.Entries[k].name, image.Entries[k].number});
  memory.setPhonebook(entries);
  for (int k = 1; k <= qm::kImageLines; ++k) memory.setText(k, image.Lines[k]);
  memory.setByte(qmsim::kSearchHelpAddress, 1);
  memory.setByte(qmsim::kDialConfirmAddress, 1);
  memory.setByte(qmsim::kScrollAddress, 1);
  return memory;
}

// The process under trial: started in folder, it writes a byte to ready (when given) once it
// reaches the part to be killed in.
struct Started {
  // -1 until a child is forked. ForkChild returns the forked pid even when fork failed.
  pid_t pid = -1;
  // The moment the kill delay is counted from. For ForkChild it is when the ready byte (or end of
  // file) arrived; for ExecQmctl it is just before the fork.
  Clock::time_point from;
};

// A change as a child process of this one, without exec: body runs in the child after the
// ready byte.
using ChildBody = std::function<void(const fs::path& folder, int ready)>;

// Forks a child that runs body with the pipe's write end, and blocks until the child writes its
// ready byte. If the child exits first, the read returns end of file and the wait also ends.
Started ForkChild(const fs::path& folder, const ChildBody& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) std::abort();
  const pid_t pid = ::fork();
  // The child ends with _exit, so it never returns into the parent's trial loop and never runs the
  // parent's exit handlers. Status is 0 when body returns and 1 on UserError.
  if (pid == 0) {
    ::close(pipeFds[0]);
    try {
      body(folder, pipeFds[1]);
    } catch (const qm::UserError& error) {
      std::fprintf(stderr, "child: %s\n", error.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char byte = 0;
  // The byte's value is never used: any one-byte read, or end of file, releases the parent.
  if (::read(pipeFds[0], &byte, 1) != 1) byte = 0;
  // The clock starts only after the read, so the kill delay covers the part after Ready and not
  // the child's setup.
  const Clock::time_point from = Clock::now();
  ::close(pipeFds[0]);
  return {pid, from};
}

// Marks the point from which the child may be killed. A failed write ends the child with status 3,
// which counts as failing on its own.
void Ready(int ready) {
  const char byte = 1;
  if (::write(ready, &byte, 1) != 1) ::_exit(3);
}

// Runs the qmctl binary with the given arguments, its home set to folder and its output discarded.
// The kill window here includes exec and qmctl's start-up.
Started ExecQmctl(const fs::path& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QMCTL_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // QM_DISPLAY_HOME is always set to the trial folder. Inherited QM_DISPLAY_HOME and QMCTL_
  // variables are dropped, so the caller's settings cannot redirect qmctl.
  std::vector<std::string> environment = {"QM_DISPLAY_HOME=" + folder.string()};
  for (char** variable = environ; *variable; ++variable) {
    const std::string text = *variable;
    if (!text.starts_with("QM_DISPLAY_HOME=") && !text.starts_with("QMCTL_"))
      environment.push_back(text);
  }
  // The char* lists point into argv and environment, which stay alive until the fork and exec have
  // happened. Each list ends with the null pointer that execve needs.
  const auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> argvList = pointers(argv), environmentList = pointers(environment);
  // The pointer lists are built before the fork. After the fork the child only calls open, dup2,
  // execve and _exit.
  const Clock::time_point from = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // qmctl's stdout and stderr go to /dev/null, so its messages do not mix into the trial report.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(argvList[0], argvList.data(), environmentList.data());
    ::_exit(127);
  }
  // A child whose execve fails exits with 127, which the calibration reports as a change that
  // fails unkilled.
  return {pid, from};
}

// One kind of change under trial. Each trial calls prepare on the fresh copy of the pristine
// folder, then start, then cleanup once the child has been reaped.
struct Kind {
  const char* name;
  const char* what;
  // Per file of the configuration (edits) or the configuration as a whole.
  bool perFile = false;
  // Runs on the trial's folder before start, for example to write an input file or to start a
  // simulator.
  std::function<void(const fs::path& folder)> prepare;
  // Starts the child and returns its pid and the moment the kill delay counts from.
  std::function<Started(const fs::path& folder)> start;
  // Runs after the child is reaped and before the configuration is opened for checking.
  std::function<void()> cleanup;
};

// Totals for one kind over all its trials.
struct Tally {
  std::map<std::string, std::array<int, 4>> counts;  // per part ("configuration" or per file)
  int killed = 0;                                    // ended by the signal, not on its own
  int failedAlone = 0;                               // ended on its own with a failure
  int leftovers = 0;  // trials that left files behind that the open did not clear away
  std::string leftExample;
  double seconds = 0;
};

// The old outcome is tested first, so a state equal to both old and new counts as old. Two empty
// contents compare equal, which is how "no configuration" matches the create kind's old state.
Outcome Compare(const std::optional<Content>& is, const std::optional<Content>& oldContent,
                const std::optional<Content>& newContent) {
  if (is == oldContent) return Outcome::Old;
  if (is == newContent) return Outcome::New;
  return Outcome::Mixed;
}

// For the edits, each file on its own: the phonebook's rows, the texts, the options.
std::map<std::string, Outcome> ComparePerFile(const Opened& opened,
                                              const std::optional<Content>& oldContent,
                                              const std::optional<Content>& newContent) {
  // One entry per file, keyed by a label that also names the file.
  std::map<std::string, Outcome> parts;
  // member picks one member of a Content. Each file is compared on that member alone, so a
  // phonebook can be new while the texts are still old.
  const auto part = [&](const char* name, auto member) {
    // Without an open or without content, every file counts as unreadable. Otherwise both
    // oldContent and newContent must hold a value, which holds for the edits kind.
    if (!opened.opens || !opened.content) {
      parts[name] = Outcome::Unreadable;
    } else if (member(*opened.content) == member(*oldContent)) {
      parts[name] = Outcome::Old;
    } else if (member(*opened.content) == member(*newContent)) {
      parts[name] = Outcome::New;
    } else {
      parts[name] = Outcome::Mixed;
    }
  };
  // These labels are the row names in the printed tally, sorted as map keys.
  part("N1.DB (phonebook)", [](const Content& c) { return c.entries; });
  part("N2.DB (texts)", [](const Content& c) { return c.texts; });
  part("N.QM (options)", [](const Content& c) { return c.options; });
  return parts;
}

// Files a killed change leaves that the next open does not clear away: hidden work files,
// journals, staged tables in "Private". The first one found, or empty.
std::string LeftBehind(const fs::path& folder) {
  // The iteration order is the directory's own, so which leftover is reported first can vary from
  // trial to trial.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    // Three kinds of file count: names starting with a dot, any file directly inside a folder
    // named Private, and names ending in -journal. For example: Private/x (512 bytes).
    if (entry.is_regular_file() &&
        (file.starts_with(".") || entry.path().parent_path().filename() == "Private" ||
         file.ends_with("-journal")))
      return fs::relative(entry.path(), folder).string() + " (" +
             std::to_string(entry.file_size()) + " bytes)";
  }
  return {};
}

// Removes anything a previous trial left, so each trial starts from an empty folder.
fs::path FreshFolder(const fs::path& base, const std::string& tag) {
  const fs::path folder = base / tag;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// overwrite_existing lets a copy into a folder that already holds the same names replace them.
// Copying findings relies on this.
void CopyFolder(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Runs the change to its end a few times: what it leaves is "new"; how long it takes sets the
// range the kill is drawn from.
Micros Calibrate(const Kind& kind, const fs::path& base, const fs::path& pristine,
                 std::optional<Content>& newContent) {
  // The longest of three unkilled runs, measured from Started::from to the child being reaped.
  Micros longest{0};
  for (int run = 0; run < 3; ++run) {
    const fs::path folder = FreshFolder(base, "calibrate");
    CopyFolder(pristine, folder);
    kind.prepare(folder);
    const Started started = kind.start(folder);
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    // The time includes waiting for the reap, so the longest run sets the kill range with some
    // slack to spare.
    longest = std::max(longest, std::chrono::duration_cast<Micros>(Clock::now() - started.from));
    // Any run that is killed or exits non-zero ends the whole program, because without a sound
    // "new" state no outcome could be judged.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s: the change fails even unkilled (status %d)\n", kind.name, status);
      std::exit(1);
    }
    const Opened opened = OpenConfiguration(folder);
    if (!opened.opens || !opened.content) {
      std::fprintf(stderr, "%s: the unkilled change leaves no configuration: %s\n", kind.name,
                   opened.why.c_str());
      std::exit(1);
    }
    // Each run overwrites newContent, so the third run's result becomes "new".
    newContent = opened.content;
  }
  // Called only once after all three runs. For receive, each prepare call replaces the previous
  // simulator.
  kind.cleanup();
  return longest;
}

Tally RunKind(const Kind& kind, int trials, std::mt19937_64& random, const fs::path& base,
              unsigned long long seed) {
  // The pristine folder holds the "before" state that every trial copies.
  const fs::path pristine = FreshFolder(base, "pristine");
  // The create kind leaves pristine empty, so its old content is empty.
  if (std::string(kind.name) != "create") MakeOldConfiguration(pristine);
  const std::optional<Content> oldContent = OpenConfiguration(pristine).content;
  std::optional<Content> newContent;
  // The longest unkilled run plus a tenth. A longest run of 5000 us gives a range of 5500 us, so
  // some kills land after the change has already ended.
  const Micros range = Calibrate(kind, base, pristine, newContent) * 11 / 10;
  // Dividing the range by 1100 recovers the longest run in milliseconds: 5500 / 1100 = 5.0 ms. The
  // range itself is 5.5 ms.
  std::printf("%s: %s\n  an unkilled run takes up to %.1f ms; kills drawn from 0 to %.1f ms\n",
              kind.name, kind.what, static_cast<double>(range.count()) / 1100,
              static_cast<double>(range.count()) / 1000);
  std::fflush(stdout);

  Tally tally;
  // The bounds are inclusive, so delays run from 0 to range, both included.
  std::uniform_int_distribution<long long> delays(0, range.count());
  const auto begin = Clock::now();
  for (int trial = 0; trial < trials; ++trial) {
    const fs::path folder = FreshFolder(base, "trial");
    CopyFolder(pristine, folder);
    kind.prepare(folder);
    // Delays are drawn from the one generator shared across kinds. A kind's delays therefore
    // depend on the seed and on which kinds ran before it.
    const Micros delay{delays(random)};
    const Started started = kind.start(folder);
    // If the child ended before the delay runs out, it stays a zombie until waitpid, so the kill
    // cannot reach another process that has taken its pid.
    std::this_thread::sleep_until(started.from + delay);
    ::kill(started.pid, SIGKILL);
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    // A child that ended on its own with status 0 counts neither as killed nor as failed.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++tally.killed;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) ++tally.failedAlone;
    // cleanup runs before the check. For receive, this stops the simulated QM before the
    // configuration is read.
    kind.cleanup();

    // The configuration is opened before LeftBehind looks, so leftovers count only when even an
    // open leaves them.
    const Opened opened = OpenConfiguration(folder);
    // Only the first trial's leftover is kept as the example; the rest are only counted.
    if (const std::string left = LeftBehind(folder); !left.empty()) {
      if (tally.leftovers++ == 0) tally.leftExample = left;
    }
    std::map<std::string, Outcome> parts;
    // The edits kind is judged file by file. Every other kind is judged as one whole.
    if (kind.perFile) {
      parts = ComparePerFile(opened, oldContent, newContent);
    } else {
      // For a kind other than create, a missing options file gives empty content, which matches
      // neither old nor new and so counts as mixed.
      parts["configuration"] =
          opened.opens ? Compare(opened.content, oldContent, newContent) : Outcome::Unreadable;
    }
    // A trial is a finding when any part is mixed or unreadable.
    bool finding = false;
    for (const auto& [part, outcome] : parts) {
      ++tally.counts[part][static_cast<size_t>(outcome)];
      finding = finding || outcome == Outcome::Mixed || outcome == Outcome::Unreadable;
    }
    if (finding) {
      // Named by kind and trial number. A later run with the same name copies over an earlier
      // finding's files.
      const fs::path kept = fs::temp_directory_path() / "crash-trials-findings" /
                            (std::string(kind.name) + "-" + std::to_string(trial));
      fs::create_directories(kept);
      CopyFolder(folder, kept);
      std::printf("  finding: trial %d (seed %llu), killed after %lld us: %s -> %s\n", trial, seed,
                  static_cast<long long>(delay.count()), opened.why.c_str(), kept.c_str());
    }
  }
  tally.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return tally;
}

// One row per part, with the count of each outcome in enum order.
void Print(const Tally& tally, int trials) {
  for (const auto& [part, counts] : tally.counts) {
    std::printf("  %-20s", part.c_str());
    for (size_t i = 0; i < counts.size(); ++i) std::printf("  %s %3d", kOutcomeNames[i], counts[i]);
    std::printf("\n");
  }
  // The time per trial is the whole loop divided by the number of trials, so it includes copying,
  // preparing and checking.
  std::printf(
      "  %d of %d trials killed before their end, %d failed on their own; %.1f ms per trial "
      "(setup, run, check)\n"
      "  %d left files the next open does not clear away%s%s\n",
      tally.killed, trials, tally.failedAlone, tally.seconds * 1000 / trials, tally.leftovers,
      tally.leftovers ? ", e.g. " : "", tally.leftExample.c_str());
}

// qm must outlive the returned kinds, because the receive kind's prepare and cleanup reach the
// simulator through it.
std::vector<Kind> Kinds(std::unique_ptr<qmsim::Simulator>& qm) {
  std::vector<Kind> kinds;
  // The configuration opens before Ready, so the kill can only land during the three changes that
  // follow. New is one entry more and all options on.
  kinds.push_back({"edits", "append and post an entry, StoreTextRow 5, WriteOptions, in one open",
                   true, [](const fs::path&) {},
                   [](const fs::path& folder) {
                     return ForkChild(folder, [](const fs::path& at, int ready) {
                       // Opening happens before Ready, so the open itself is never the moment of
                       // the kill.
                       qm::Configuration configuration(at, kName);
                       Ready(ready);
                       qm::AppendPhonebookEntry(configuration.Phonebook(), "NEW ENTRY", "0302222");
                       qm::StoreTextRow(configuration.Texts(), 5, "NEW TEXT 5");
                       configuration.WriteOptions({true, true, true});
                     });
                   },
                   [] {}});
  kinds.push_back({"row-edit", "Edit, SetFieldText and Post of the third entry's number", false,
                   [](const fs::path&) {},
                   [](const fs::path& folder) {
                     return ForkChild(folder, [](const fs::path& at, int ready) {
                       qm::Configuration configuration(at, kName);
                       qm::Table& phonebook = configuration.Phonebook();
                       Ready(ready);
                       phonebook.First();
                       // MoveBy(2) from the first row reaches the third entry.
                       phonebook.MoveBy(2);
                       phonebook.Edit();
                       phonebook.SetFieldText(qm::Configuration::kNumberField, "0309999");
                       phonebook.Post();
                     });
                   },
                   [] {}});
  kinds.push_back({"row-delete", "Delete of the fifth entry", false, [](const fs::path&) {},
                   [](const fs::path& folder) {
                     return ForkChild(folder, [](const fs::path& at, int ready) {
                       qm::Configuration configuration(at, kName);
                       qm::Table& phonebook = configuration.Phonebook();
                       Ready(ready);
                       phonebook.First();
                       // MoveBy(4) from the first row reaches the fifth entry.
                       phonebook.MoveBy(4);
                       phonebook.Delete();
                     });
                   },
                   [] {}});
  // Each prepare starts a fresh simulated QM holding the new content. The ports file maps COM3 to
  // its pseudo-terminal, and cleanup destroys the simulator.
  kinds.push_back(
      {"receive", "qmctl receive TRIAL --from COM3, a simulated QM on a pseudo-terminal", false,
       [&qm](const fs::path& folder) {
         // Assigning a new simulator destroys the previous trial's simulator, if any.
         qm = std::make_unique<qmsim::Simulator>(NewQmMemory());
         std::string error;
         if (!qm->startPty({}, &error)) {
           std::fprintf(stderr, "receive: %s\n", error.c_str());
           std::exit(1);
         }
         // The ports file in the trial folder is how qmctl finds the pseudo-terminal behind the
         // name COM3.
         std::ofstream(folder / "QM_DISPLAY_128.ports") << "COM3=" << qm->ptyPath() << "\n";
       },
       [](const fs::path& folder) {
         return ExecQmctl(folder, {"receive", kName, "--from", "COM3"});
       },
       [&qm] { qm.reset(); }});
  kinds.push_back({"store", "StoreReceivedImage of a ReadAll into the open configuration", false,
                   [](const fs::path&) {},
                   [](const fs::path& folder) {
                     return ForkChild(folder, [](const fs::path& at, int ready) {
                       qm::Configuration configuration(at, kName);
                       bool skipValidation = false;
                       // The image is built before Ready, so only StoreReceivedImage itself falls
                       // inside the kill window.
                       const qm::TransferImage image = NewImage();
                       Ready(ready);
                       qm::StoreReceivedImage(configuration, qm::TransferMode::ReadAll, image,
                                              skipValidation);
                     });
                   },
                   [] {}});
  // Runs in the empty pristine copy. Its old state is "no configuration", and its new state is
  // what the unkilled create leaves.
  kinds.push_back({"create",
                   "CreateFromReceivedImage of a ReadAll; old: no configuration of that name",
                   false, [](const fs::path&) {},
                   [](const fs::path& folder) {
                     return ForkChild(folder, [](const fs::path& at, int ready) {
                       const qm::TransferImage image = NewImage();
                       Ready(ready);
                       qm::CreateFromReceivedImage(at, kName, qm::TransferMode::ReadAll, image);
                     });
                   },
                   [] {}});
  kinds.push_back({"import", "qmctl import TRIAL of a csv file written by printf", false,
                   [](const fs::path& folder) {
                     // Twenty CRLF-terminated lines, for example "Imported 1,03033331".
                     FILE* csv = std::fopen((folder / "new.csv").c_str(), "w");
                     for (int k = 1; k <= kNewEntries; ++k)
                       std::fprintf(csv, "Imported %d,0303333%d\r\n", k, k);
                     std::fclose(csv);
                   },
                   [](const fs::path& folder) {
                     // qmctl reads the csv from the trial folder, which prepare has just written.
                     return ExecQmctl(folder, {"import", kName, (folder / "new.csv").string()});
                   },
                   [] {}});
  return kinds;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 200;
  // Without --seed, the seed is random. It is printed at the start and in every findings line, so
  // the drawn delays can be repeated.
  unsigned long long seed = std::random_device()();
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option given as the last argument, without its value, falls through to the usage branch
    // because it starts with "-".
    if (argument == "--trials" && i + 1 < argc) {
      trials = std::atoi(argv[++i]);
    } else if (argument == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (!argument.starts_with("-")) {
      wanted.push_back(argument);
    } else {
      std::fprintf(
          stderr,
          "usage: crash_trials [edits|row-edit|row-delete|receive|store|create|import ...] "
          "[--trials N] [--seed S]\n");
      return 2;
    }
  }
  // One generator for all kinds, seeded once.
  std::mt19937_64 random(seed);
  std::unique_ptr<qmsim::Simulator> qm;
  const std::vector<Kind> kinds = Kinds(qm);

  // mkdtemp replaces the XXXXXX in place, giving this run a folder of its own.
  std::string pattern = (fs::temp_directory_path() / "crash_trials_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path base = pattern;
  // getloadavg fills the one-minute load average. It stays 0 if the call fails.
  double load[1] = {0};
  ::getloadavg(load, 1);
  std::printf("SIGKILL at a random moment, %d trials per kind, seed %llu (load average %.2f)\n",
              trials, seed, load[0]);
  std::printf("outcomes: old / new (both sound), mixed / unreadable (findings)\n\n");
  int findings = 0;
  for (const Kind& kind : kinds) {
    // Without named kinds every kind runs, in the order Kinds lists them.
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), kind.name) == wanted.end())
      continue;
    const Tally tally = RunKind(kind, trials, random, base, seed);
    Print(tally, trials);
    // Every mixed and unreadable count of every part adds to the findings.
    for (const auto& [part, counts] : tally.counts)
      findings += counts[static_cast<size_t>(Outcome::Mixed)] +
                  counts[static_cast<size_t>(Outcome::Unreadable)];
    std::fflush(stdout);
  }
  // The work folder is removed. Findings stay in their own folder under the temporary directory.
  fs::remove_all(base);
  ::getloadavg(load, 1);
  std::printf("\n%d findings (load average %.2f at the end)\n", findings, load[0]);
  // Exit status 1 means at least one finding.
  return findings == 0 ? 0 : 1;
}
