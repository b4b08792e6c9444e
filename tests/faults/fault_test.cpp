// Faults while the table is being written, end to end on the real binary:
// the disk filling up, and the program being stopped by a signal. The old
// table must survive each one untouched, and no temporary file may be left,
// not even after SIGKILL, which nothing can catch.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "harness/big_text.h"
#include "harness/program_run.h"

namespace {

const std::string kOldTable = "an older table\nthat must survive\n";

// The processors the program plans its threads for, whatever this machine
// has.
const char* const kOneProcessor = "TRAJECTORY_TEST_PROCESSORS=1";
const char* const kSixProcessors = "TRAJECTORY_TEST_PROCESSORS=6";

// A file system without unnamed files, made so by a preloaded library.
const std::vector<std::string> kWithoutUnnamedFiles = {
    "LD_PRELOAD=" NO_UNNAMED_FILES, "ASAN_OPTIONS=verify_asan_link_order=0"};

// A table of about 200 MB, so the program is still writing when stopped.
const char* const kLargeTable = "10\n45\n3e-7\n";

// Waits until the program has a file in `dir` open that holds at least
// `bytes` (its new table, which has no name yet), so that it is in the middle
// of the table; false if that does not happen in time.
bool WaitForNewTable(pid_t pid, const ScratchDirectory& dir,
                     std::uintmax_t bytes) {
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  const std::string inside = dir.path().string() + "/";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code gone;
    for (const auto& entry : fs::directory_iterator(descriptors, gone)) {
      const fs::path file = fs::read_symlink(entry.path(), gone);
      if (!gone && file.string().starts_with(inside) &&
          fs::file_size(entry.path(), gone) >= bytes && !gone)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// About 9.8 MB of table whose rows are longer than the shortest (the tiny
// horizontal positions need exponents), and whose lower bound is 8.6 MB.
const char* const kLongRowsTable = "10\n89.9999\n1e-5\n";

// A file-size limit above the table's lower bound but below its size: the
// table is begun and fails part way. SIGXFSZ as the shell leaves it.
TEST(Faults, FileSizeLimitInTheMiddleOfTheTable) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  const ProgramRun run =
      RunProgram(kLongRowsTable, dir, {.limits = {{RLIMIT_FSIZE, 9000000}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "trajectory: cannot write Myfile.txt: File too large\n");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// A small file system of its own over a scratch directory, for as long as it
// lives; mounting needs root (or its capability).
class SmallFileSystem {
 public:
  SmallFileSystem(const ScratchDirectory& dir, const char* size)
      : path_(dir.path()) {
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path path_;
  bool mounted_;
};

// A table that cannot fit is refused before its first byte; one that fits
// by its lower bound but not by its size fails part way. Either way the old
// table stands and nothing else is left.
TEST(Faults, TableThatDoesNotFit) {
  struct Case {
    const char* what;
    const char* file_system_size;  // nullptr: the scratch directory as is
    std::vector<std::pair<int, rlim_t>> limits;
    const char* input;
    const char* reason;
  } cases[] = {
      {"small file system",
       "1m",
       {},
       "10\n45\n1e-5\n",
       "the table needs at least 6.1 MB and the file system has 1.0 MB free"},
      {"file-size limit",
       nullptr,
       {{RLIMIT_FSIZE, 1 << 20}},
       "10\n45\n1e-5\n",
       "the table needs at least 6.1 MB and the file-size limit is 1.0 MB"},
      {"file system full part way",
       "9m",
       {},
       kLongRowsTable,
       "No space left on device"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    std::optional<SmallFileSystem> small;
    if (c.file_system_size) {
      small.emplace(dir, c.file_system_size);
      if (!small->mounted()) {
        std::printf("skipped %s: cannot mount a tmpfs here\n", c.what);
        continue;
      }
    }
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run = RunProgram(c.input, dir, {.limits = c.limits});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err, std::string("trajectory: cannot write Myfile.txt: ") +
                           c.reason + "\n")
        << c.what;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.what;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
  }
}

// Whether this process has CAP_SYS_RESOURCE, by /proc/self/status.
bool HasSysResource() {
  std::istringstream status(ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("CapEff:"))
      return (std::stoull(line.substr(7), nullptr, 16) >> 24) & 1;
  return false;
}

// A file system that keeps half its blocks for root: whoever has
// CAP_SYS_RESOURCE (root, unless it was taken away) may fill them, as the
// kernel lets him; anyone else is refused before the first byte.
TEST(Faults, OnlyRootMayUseTheBlocksKeptForIt) {
  const std::optional<User> user = UnprivilegedUser();
  if (geteuid() != 0 || !user) GTEST_SKIP() << "needs root and another user";
  const char* const refused =
      "trajectory: cannot write Myfile.txt: the table needs at least 6.1 MB "
      "and the file system has ";
  // Without Linux's calls the program cannot ask for the capability and
  // takes root for it, as ext2's default reserved user is root.
  const bool root_may = TRAJECTORY_LINUX_CALLS ? HasSysResource() : true;
  if (!root_may)
    std::printf("root has no CAP_SYS_RESOURCE here: refused as well\n");
  ScratchDirectory images;
  struct Case {
    const char* what;
    std::optional<User> runner;  // empty: root
    int status;
    const char* refusal_start;
  } cases[] = {
      {"root", {}, root_may ? 0 : 1, root_may ? "" : refused},
      {"another user", user, 1, refused},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const std::string image = (images / "image").string();
    const std::string make = "truncate -s 12M '" + image +
                             "' && mkfs.ext2 -q -F -m 50 '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image +
                             "' '" + dir.path().string() + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) {
      fs::remove(image);
      GTEST_SKIP() << "cannot make and mount an ext2 image here";
    }
    const fs::path work = dir / "work";
    fs::create_directory(work);
    ASSERT_EQ(chown(work.c_str(), user->uid, user->gid), 0);
    const ProgramRun run = RunProgram(
        "10\n45\n1e-5\n", dir, {.user = c.runner, .working_directory = work});
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_TRUE(run.err.starts_with(c.refusal_start))
        << c.what << ": " << run.err;
    if (c.status == 0) {
      EXPECT_GT(fs::file_size(work / "Myfile.txt"), 6000000u) << c.what;
    } else {
      EXPECT_EQ(ScratchDirectory::ListingOf(work), std::vector<std::string>{})
          << c.what;
    }
    umount2(dir.path().c_str(), MNT_DETACH);
    fs::remove(image);
  }
}

// Runs in one directory at the same time each replace the table the others
// left; none may fail for it, and nothing else may be left.
TEST(Faults, ConcurrentRunsInOneDirectory) {
  constexpr int kAtOnce = 8, kRounds = 25;
  ScratchDirectory dir, io;
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", io).status, 0);
  const std::string table = ReadFile(io / "Myfile.txt");
  fs::remove(io / "Myfile.txt");
  WriteFile(io / "in", "10\n45\n0.1\n");
  const std::string in = (io / "in").string(), binary = TRAJECTORY_BINARY;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> runs;
    for (int i = 0; i < kAtOnce; ++i) {
      const std::string err = (io / ("err" + std::to_string(i))).string();
      const pid_t child = fork();
      if (child == 0) {
        const int input = open(in.c_str(), O_RDONLY);
        const int output = open("/dev/null", O_WRONLY);
        const int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input < 0 || output < 0 || error < 0 || dup2(input, 0) < 0 ||
            dup2(output, 1) < 0 || dup2(error, 2) < 0 ||
            chdir(dir.path().c_str()) != 0)
          _exit(127);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      runs.push_back(child);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      int status = 0;
      waitpid(runs[i], &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ++failed;
        std::printf("%s", ReadFile(io / ("err" + std::to_string(i))).c_str());
      }
    }
  }
  EXPECT_EQ(failed, 0) << "of " << kAtOnce * kRounds << " runs";
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), table);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// The options that load the library moving files under the program at
// `step`, and the rest of its settings.
RunOptions MovedAt(const char* step, std::vector<std::string> settings = {}) {
  settings.push_back(std::string("MOVE_AT=") + step);
  settings.push_back("LD_PRELOAD=" MOVE_DURING_COMMIT);
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return {.environment = std::move(settings)};
}

// The new file's name linked as the target just before the rename, as
// someone who may link it could do: the rename of one name over another of
// the same file does nothing and succeeds, and the hidden name must not be
// left behind for it. The target must then hold the new table: when another
// file took its place meanwhile, the run fails and leaves nothing.
TEST(Faults, NoHiddenNameIsLeftWhenTheTargetIsAlreadyTheNewFile) {
  const std::string moved_in = "the table that came meanwhile\n";
  struct Case {
    const char* what;
    bool old_file;
    bool replaced_after;  // another file renamed over the target after
  } cases[] = {
      {"an old table", true, false},
      {"no old table", false, false},
      {"another file over the target right after", true, true},
  };
  for (const Case& c : cases) {
    ScratchDirectory plain, dir;
    ASSERT_EQ(RunProgram("10\n45\n0.1\n", plain).status, 0);
    if (c.old_file) WriteFile(dir / "Myfile.txt", kOldTable);
    std::vector<std::string> settings;
    if (c.replaced_after) {
      WriteFile(dir / "next", moved_in);
      settings = {"MOVE_FROM=" + (dir / "next").string(),
                  "MOVE_TO=" + (dir / "Myfile.txt").string()};
    }
    const ProgramRun run =
        RunProgram("10\n45\n0.1\n", dir, MovedAt("rename", settings));
    EXPECT_EQ(run.status, c.replaced_after ? 1 : 0) << c.what;
    EXPECT_EQ(run.err, c.replaced_after
                           ? "trajectory: cannot write Myfile.txt: it changed "
                             "while it was being written\n"
                           : "")
        << c.what;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"),
              c.replaced_after ? moved_in : ReadFile(plain / "Myfile.txt"))
        << c.what;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
  }
}

// The extended attributes of a file, each as "name=value", sorted; the
// ACL's value is left out.
std::vector<std::string> ExtendedAttributesOf(const fs::path& file) {
  char names[4096];
  const ssize_t size = listxattr(file.c_str(), names, sizeof names);
  std::vector<std::string> found;
  for (ssize_t at = 0; at < size;) {
    const std::string name(names + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[256] = {};
    const ssize_t got = getxattr(file.c_str(), name.c_str(), value, 255);
    found.push_back(name.starts_with("system.")
                        ? name
                        : name + "=" + std::string(value, got > 0 ? got : 0));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Another file renamed over the name while the new table is synced: the
// name is walked again, and the new table takes what that file has, and
// nothing that the first old file had and it has not.
TEST(Faults, AFileMovedInMeanwhileGivesItsOwnAttributes) {
  using Attributes = std::vector<std::pair<std::string, std::string>>;
  const std::optional<User> other = UnprivilegedUser();
  struct Case {
    const char* what;
    Attributes first, moved_in;
    bool first_acl;  // the first old file has an ACL naming `other`
    std::vector<std::string> kept;
  } cases[] = {
      {"an attribute of the first file only",
       {{"user.first", "1"}},
       {},
       false,
       {}},
      {"other attributes",
       {{"user.first", "1"}},
       {{"user.second", "2"}},
       false,
       {"user.second=2"}},
      {"one attribute, another value",
       {{"user.note", "a"}},
       {{"user.note", "b"}},
       false,
       {"user.note=b"}},
      {"an ACL of the first file only", {}, {}, true, {}},
  };
  for (const Case& c : cases) {
    ScratchDirectory plain, dir;
    ASSERT_EQ(RunProgram("10\n45\n0.1\n", plain).status, 0);
    const fs::path old = dir / "Myfile.txt", next = dir / "next";
    WriteFile(old, kOldTable);
    WriteFile(next, "the table that came meanwhile\n");
    bool supported = true;
    for (const auto& [name, value] : c.first)
      supported &= setxattr(old.c_str(), name.c_str(), value.data(),
                            value.size(), 0) == 0;
    for (const auto& [name, value] : c.moved_in)
      supported &= setxattr(next.c_str(), name.c_str(), value.data(),
                            value.size(), 0) == 0;
    if (c.first_acl)
      supported &=
          other && std::system(("setfacl -m u:" + std::to_string(other->uid) +
                                ":r '" + old.string() + "' 2>/dev/null")
                                   .c_str()) == 0;
    if (!supported) {
      std::printf("skipped %s: attributes or ACLs refused here\n", c.what);
      continue;
    }
    const ProgramRun run = RunProgram(
        "10\n45\n0.1\n", dir,
        MovedAt("file-sync",
                {"MOVE_FROM=" + next.string(), "MOVE_TO=" + old.string()}));
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(ReadFile(old), ReadFile(plain / "Myfile.txt")) << c.what;
    EXPECT_EQ(ExtendedAttributesOf(old), c.kept) << c.what;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
  }
}

// The old table removed while the new one is written or synced: the new
// file was made for it, and has been or would be given its owner, mode and
// ACL, which a new file would not get, so the run stops, and leaves nothing
// of its own. (Where the old file is read by name, the generic POSIX paths,
// one removed before the commit is not there to read at all.)
TEST(Faults, AnOldTableRemovedMeanwhileStopsTheRun) {
  enum class When { kWhileWritten, kAtTheNewFilesSync };
  struct Case {
    const char* what;
    When when;
  } cases[] = {
      {"removed while the table is written", When::kWhileWritten},
      {"moved away at the new file's sync", When::kAtTheNewFilesSync},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const fs::path old = dir / "Myfile.txt", away = dir / "away.txt";
    WriteFile(old, kOldTable);
    fs::permissions(old, fs::perms(0640));
    ProgramRun run;
    if (c.when == When::kWhileWritten) {
      const StartedProgram program = StartProgram(kLargeTable, dir);
      ASSERT_TRUE(WaitForNewTable(program.pid, dir, 1 << 20)) << c.what;
      fs::rename(old, away);
      run = FinishProgram(program);
    } else {
      run = RunProgram("10\n45\n0.1\n", dir,
                       MovedAt("file-sync", {"MOVE_FROM=" + old.string(),
                                             "MOVE_TO=" + away.string()}));
    }
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err,
              "trajectory: cannot write Myfile.txt: it was removed while it "
              "was being written\n")
        << c.what;
    EXPECT_EQ(ReadFile(away), kOldTable) << c.what;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"away.txt"}) << c.what;
  }
}

// The old table's mode changed while the new one is written: the new table
// takes the mode the old one has at the end, not the one it had at the
// start.
TEST(Faults, AModeChangedMeanwhileIsTheOneKept) {
  ScratchDirectory dir;
  const fs::path old = dir / "Myfile.txt";
  WriteFile(old, kOldTable);
  fs::permissions(old, fs::perms(0644));
  const StartedProgram program = StartProgram(kLargeTable, dir);
  ASSERT_TRUE(WaitForNewTable(program.pid, dir, 1 << 20));
  fs::permissions(old, fs::perms(0600));
  const ProgramRun run = FinishProgram(program);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::status(old).permissions(), fs::perms(0600));
  EXPECT_NE(ReadFile(old), kOldTable);
}

// Another file renamed over the name in a sticky, world-writable directory
// while the new table is synced: the walk made again judges it as the first
// one was judged, and another user's file is refused, left as it is.
TEST(Faults, AFileMovedInMeanwhileIsJudgedByTheSharedDirectoryRule) {
  const std::optional<User> other = UnprivilegedUser();
  if (geteuid() != 0 || !other)
    GTEST_SKIP() << "needs root and another user to own the files";
  const std::string moved_in = "the table that came meanwhile\n";
  struct Case {
    const char* what;
    User owner;  // of the file moved in
    bool refused;
  } cases[] = {
      {"another user's file", *other, true},
      {"one's own file", {geteuid(), getegid()}, false},
  };
  for (const Case& c : cases) {
    ScratchDirectory plain, dir;
    ASSERT_EQ(RunProgram("10\n45\n0.1\n", plain).status, 0);
    const fs::path old = dir / "Myfile.txt", next = dir / "next";
    WriteFile(old, kOldTable);
    WriteFile(next, moved_in);
    ASSERT_EQ(chmod(next.c_str(), 0666), 0);
    ASSERT_EQ(chown(next.c_str(), c.owner.uid, c.owner.gid), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const ProgramRun run = RunProgram(
        "10\n45\n0.1\n", dir,
        MovedAt("file-sync",
                {"MOVE_FROM=" + next.string(), "MOVE_TO=" + old.string()}));
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
    if (c.refused) {
      EXPECT_EQ(run.status, 1) << c.what;
      EXPECT_EQ(run.err,
                "trajectory: cannot write Myfile.txt: Permission denied: "
                "Myfile.txt belongs to another user of a shared directory\n")
          << c.what;
      EXPECT_EQ(ReadFile(old), moved_in) << c.what;
    } else {
      EXPECT_EQ(run.status, 0) << c.what;
      EXPECT_EQ(run.err, "") << c.what;
      EXPECT_EQ(ReadFile(old), ReadFile(plain / "Myfile.txt")) << c.what;
    }
  }
}

// Under limits that leave no room for threads, the table is made by fewer
// of them, or by one, and is the same as one thread makes. The program is
// told to plan for six processors, so that it tries its pipeline however
// many this machine has.
TEST(Faults, TooFewThreadsStillWriteTheTable) {
  if (kAddressSanitizer)
    GTEST_SKIP()
        << "the sanitizers need threads and address space of their own";
  const char* const input = "10\n45\n1e-5\n";  // enough rows for threads
  ScratchDirectory alone;
  ASSERT_EQ(RunProgram(input, alone, {.environment = {kOneProcessor}}).status,
            0);
  const std::string table = ReadFile(alone / "Myfile.txt");
  const std::optional<User> user = UnprivilegedUser();
  struct Case {
    const char* what;
    RunOptions options;
  } cases[] = {
      // As by ulimit -v 40000: room for the program and a thread or two.
      {"address space of 40 MB",
       {.environment = {kSixProcessors}, .limits = {{RLIMIT_AS, 40960000}}}},
      // One process for the user, and every thread counts as one.
      {"one process",
       {.environment = {kSixProcessors},
        .user = user,
        .limits = {{RLIMIT_NPROC, 1}}}},
  };
  for (const Case& c : cases) {
    if (c.options.user && !user) continue;
    ScratchDirectory dir;
    if (c.options.user) {
      ASSERT_EQ(chown(dir.path().c_str(), user->uid, user->gid), 0);
    }
    const ProgramRun run = RunProgram(input, dir, c.options);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_TRUE(SameText(ReadFile(dir / "Myfile.txt"), table)) << c.what;
  }
}

// Under an address-space limit that leaves room for one thread's buffer but
// not for the pool's blocks, or for those but for no thread's stack, the
// program planned for six processors makes the table alone, as one thread
// does under the same limit. Limits under which one thread cannot make it
// either say nothing here; which those are depends on the libraries.
TEST(Faults, NoRoomForThePoolStillWritesTheTable) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
  const char* const input = "10\n45\n1e-5\n";  // enough rows for threads
  ScratchDirectory plain;
  ASSERT_EQ(RunProgram(input, plain).status, 0);
  const std::string table = ReadFile(plain / "Myfile.txt");
  int compared = 0;
  for (rlim_t kilobytes = 6000; kilobytes <= 12000; kilobytes += 250) {
    const std::pair<int, rlim_t> limit{RLIMIT_AS, kilobytes * 1024};
    ScratchDirectory alone;
    const ProgramRun one = RunProgram(
        input, alone, {.environment = {kOneProcessor}, .limits = {limit}});
    if (one.status != 0) continue;  // too little even for one thread
    ++compared;
    ScratchDirectory dir;
    const ProgramRun run = RunProgram(
        input, dir, {.environment = {kSixProcessors}, .limits = {limit}});
    const std::string what = "ulimit -v " + std::to_string(kilobytes);
    EXPECT_EQ(run.status, 0) << what;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_TRUE(SameText(ReadFile(dir / "Myfile.txt"), table)) << what;
  }
  if (compared == 0)
    std::printf("skipped: one thread needs more than 12000 kB here\n");
}
// A clean-up signal at each moment of a run that replaces the table and
// then the convergence report, by SIGINT, SIGTERM and SIGHUP: the run ends
// by that signal (status 128+n) wherever it comes, nothing more is done
// after it, nothing is said, and no hidden file is left. Before the table's
// rename (from the moment the new file takes its hidden name) the old table
// stands; from the rename to the directory's sync the signal is remembered
// and acted on once the sync is done, the new table standing; after the
// sync, and while the report is put in place, the report's own temporary
// file is removed (before its rename) or the new report stands (after).
TEST(Faults, SignalAtEachMomentOfTheReplacements) {
  enum class Table { kOld, kNew };
  enum class Report { kNone, kNew };
  struct Case {
    const char* step;  // where signal_during_commit raises it
    Table table;
    Report report;
    bool summary = true;  // the summary may have been written before it
  } cases[] = {
      // Before the table's rename.
      {"name", Table::kOld, Report::kNone, false},
      {"file-sync", Table::kOld, Report::kNone, false},
      // Between the table's rename and the directory's sync.
      {"rename", Table::kNew, Report::kNone, false},
      {"directory-sync", Table::kNew, Report::kNone, false},
      // After the sync: the summary, and the report's replacement.
      {"summary", Table::kNew, Report::kNone, false},
      {"name#2", Table::kNew, Report::kNone},
      {"file-sync#2", Table::kNew, Report::kNone},
      {"rename#2", Table::kNew, Report::kNew},
      {"directory-sync#2", Table::kNew, Report::kNew},
  };
  ScratchDirectory plain;
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", plain,
                       {.arguments = {"--convergence=report.txt"}})
                .status,
            0);
  for (const Case& c : cases) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string what =
          std::string(c.step) + " " + sigabbrev_np(signal_number);
      ScratchDirectory dir;
      WriteFile(dir / "Myfile.txt", kOldTable);
      const ProgramRun run = RunProgram(
          "10\n45\n0.1\n", dir,
          {.environment = {"LD_PRELOAD=" SIGNAL_DURING_COMMIT,
                           std::string("RAISE_AT=") + c.step,
                           "RAISE_SIGNAL=" + std::to_string(signal_number),
                           "ASAN_OPTIONS=verify_asan_link_order=0"},
           .arguments = {"--summary", "--convergence=report.txt"}});
      EXPECT_EQ(run.status, 128 + signal_number) << what;
      EXPECT_EQ(run.err, "") << what;
      EXPECT_EQ(
          ReadFile(dir / "Myfile.txt"),
          c.table == Table::kNew ? ReadFile(plain / "Myfile.txt") : kOldTable)
          << what;
      if (c.report == Report::kNew) {
        EXPECT_EQ(ReadFile(dir / "report.txt"), ReadFile(plain / "report.txt"))
            << what;
        EXPECT_EQ(dir.Listing(),
                  (std::vector<std::string>{"Myfile.txt", "report.txt"}))
            << what;
      } else {
        EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"})
            << what;
      }
      // Nothing runs after the signal: no summary after one in the table's
      // commit.
      if (!c.summary) {
        EXPECT_EQ(run.out.find("flight time"), std::string::npos) << what;
      }
    }
  }
}

// A clean-up signal during the convergence study, after the table is in
// place and before the report is begun, ends the run by that signal with
// the new table standing and no report.
TEST(Faults, SignalDuringTheStudy) {
  // A study of some 50 million rows, most of a second (0.7 s here).
  const char* const kLongStudy = "10\n45\n1e-5\n";
  for (int signal_number : {SIGINT, SIGTERM}) {
    const std::string what = sigabbrev_np(signal_number);
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    struct stat old;
    ASSERT_EQ(stat((dir / "Myfile.txt").c_str(), &old), 0);
    const StartedProgram program = StartProgram(
        kLongStudy, dir, {.arguments = {"--convergence=report.txt"}});
    // The new table is in place once the name holds another file.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat now = old;
    while (std::chrono::steady_clock::now() < deadline &&
           (stat((dir / "Myfile.txt").c_str(), &now) != 0 ||
            now.st_ino == old.st_ino))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Past the directory's sync, well inside the study.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(program.pid, signal_number);
    const ProgramRun run = FinishProgram(program);
    EXPECT_NE(now.st_ino, old.st_ino) << what;
    EXPECT_EQ(run.status, 128 + signal_number) << what;
    EXPECT_GT(fs::file_size(dir / "Myfile.txt"), std::uintmax_t{5} << 20)
        << what;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << what;
  }
}

// The same with no old table: a signal once the new table stands ends the
// run, and leaves the table with the mode a new file gets.
TEST(Faults, SignalAfterANewTableStandsKeepsItsMode) {
  const mode_t mask = umask(0);
  umask(mask);
  ScratchDirectory dir;
  const ProgramRun run = RunProgram(
      "10\n45\n0.1\n", dir,
      {.environment = {"LD_PRELOAD=" SIGNAL_DURING_COMMIT, "RAISE_AT=summary",
                       "RAISE_SIGNAL=" + std::to_string(SIGTERM),
                       "ASAN_OPTIONS=verify_asan_link_order=0"},
       .arguments = {"--summary"}});
  EXPECT_EQ(run.status, 128 + SIGTERM);
  struct stat info;
  ASSERT_EQ(stat((dir / "Myfile.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// Where the file system has no unnamed files, a hidden named one takes
// their place, and is gone after a table that is written.
TEST(Faults, FileSystemWithoutUnnamedFiles) {
  ScratchDirectory plain, dir;
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", plain).status, 0);
  WriteFile(dir / "Myfile.txt", kOldTable);
  const ProgramRun run =
      RunProgram("10\n45\n0.1\n", dir, {.environment = kWithoutUnnamedFiles});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), ReadFile(plain / "Myfile.txt"));
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// A hidden name that another run has taken by the time the new file is made
// under it is never written through: the file is made only where the name
// is free (O_EXCL), so the other run's file stays as it was, and the table
// is made under another name.
TEST(Faults, AHiddenNameTakenMeanwhileIsLeftToItsOwner) {
  ScratchDirectory plain, dir;
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", plain).status, 0);
  WriteFile(dir / "Myfile.txt", kOldTable);
  std::vector<std::string> environment = kWithoutUnnamedFiles;
  environment.push_back("TAKE_HIDDEN_NAME=1");
  const ProgramRun run =
      RunProgram("10\n45\n0.1\n", dir, {.environment = environment});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), ReadFile(plain / "Myfile.txt"));
  const std::vector<std::string> names = dir.Listing();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with(".trajectory-")) << names[0];
  EXPECT_EQ(ReadFile(dir / names[0]), "another run's file\n");
}

// Stopped in the middle of a table, by a signal it catches or by SIGKILL,
// which nothing can catch: the program ends by that signal, the old table
// stands and nothing else is left. The new table has no name yet, or, on a
// file system without unnamed files, a short hidden one that the program
// removes on every signal that ends a process and can be caught (SIGQUIT,
// SIGUSR1, a CPU-time limit's SIGXCPU, ...); and it is made by one thread or
// by the pipeline, whose other threads never take the signal. A signal the
// caller ignores (`trap '' HUP`) stays ignored: the table is written.
TEST(Faults, StoppedInTheMiddleOfTheTable) {
  struct Case {
    int signal_number;
    bool named;  // the file system has no unnamed files
    const char* processors;
    bool ignored = false;  // the caller ignores the signal
  } cases[] = {
      {SIGINT, false, kOneProcessor},      {SIGTERM, false, kOneProcessor},
      {SIGHUP, false, kOneProcessor},      {SIGKILL, false, kOneProcessor},
      {SIGINT, true, kOneProcessor},       {SIGTERM, true, kOneProcessor},
      {SIGHUP, true, kOneProcessor},       {SIGINT, false, kSixProcessors},
      {SIGTERM, false, kSixProcessors},    {SIGKILL, false, kSixProcessors},
      {SIGHUP, true, kSixProcessors},      {SIGQUIT, true, kOneProcessor},
      {SIGUSR1, true, kOneProcessor},      {SIGALRM, true, kSixProcessors},
      {SIGXCPU, true, kOneProcessor},      {SIGUSR2, false, kSixProcessors},
      {SIGHUP, true, kOneProcessor, true},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(sigabbrev_np(c.signal_number)) +
                             (c.named ? ", named" : ", unnamed") + ", " +
                             c.processors + (c.ignored ? ", ignored" : "");
    // No core file from SIGQUIT and the like in the directory watched.
    RunOptions options{.environment = {c.processors},
                       .limits = {{RLIMIT_CORE, 0}}};
    std::string preload;
    if (c.named) preload = NO_UNNAMED_FILES;
    if (c.ignored) {
      preload +=
          (preload.empty() ? "" : ":") + std::string(SIGNAL_DURING_COMMIT);
      options.environment.push_back("IGNORE_SIGNAL=" +
                                    std::to_string(c.signal_number));
    }
    if (!preload.empty()) {
      options.environment.push_back("LD_PRELOAD=" + preload);
      options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const StartedProgram program = StartProgram(kLargeTable, dir, options);
    ASSERT_TRUE(WaitForNewTable(program.pid, dir, 1 << 20)) << what;
    // Without Linux's own calls there are no unnamed files at all.
    const bool named = c.named || !TRAJECTORY_LINUX_CALLS;
    const std::vector<std::string> names = dir.Listing();
    if (named) {
      ASSERT_EQ(names.size(), 2u) << what;
      EXPECT_TRUE(names[0].starts_with(".trajectory-")) << names[0];
      EXPECT_EQ(names[0].size(), 20u) << names[0];
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"Myfile.txt"}) << what;
    }
    kill(program.pid, c.signal_number);
    const ProgramRun run = FinishProgram(program);
    if (c.ignored) {
      // The whole new table, far more than was there when the signal came.
      EXPECT_EQ(run.status, 0) << what;
      EXPECT_EQ(run.err, "") << what;
      EXPECT_GT(fs::file_size(dir / "Myfile.txt"), std::uintmax_t{100} << 20)
          << what;
      EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << what;
      continue;
    }
    EXPECT_EQ(run.status, 128 + c.signal_number) << what;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << what;
    if (named && c.signal_number == SIGKILL) {
      // Nothing can remove a named file after SIGKILL: it is left, hidden.
      EXPECT_EQ(dir.Listing(), names) << what;
    } else {
      EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << what;
    }
  }
}

}  // namespace
