// What makes the table durable, watched on the real binary: a preloaded
// library records every sync and rename the program makes, in order, and
// can make any one of them fail. A crash or a power cut can only show the
// old table or the whole new one if the new file is on disk before the
// rename names it, and the rename is on disk once the directory is synced.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "harness/program_run.h"

namespace {

const std::string kOldTable = "an older table\nthat must survive\n";

// One call the library recorded.
struct Call {
  std::string name;     // fsync, fdatasync, syncfs, fullfsync, rename, ...
  std::string kind;     // what was synced: file, directory, device, fifo
  std::string id;       // device:inode of it, or of the directory renamed in
  long long size = -1;  // of what was synced
  int links = -1;       // names of what was synced
  std::string to;       // the name renamed to
  std::string from;     // the name renamed from
  std::string moved;    // device:inode of the file renamed
  std::string outcome;  // ok, failed:errno, injected:errno

  bool IsRename() const { return name.starts_with("rename"); }
  bool IsSync() const {
    return name == "fsync" || name == "fdatasync" || name == "syncfs" ||
           name == "fullfsync";
  }
  // fchmod, fchown, fsetxattr, fremovexattr: a change beside the bytes.
  bool IsChange() const { return !IsRename() && !IsSync(); }
  bool Ok() const { return outcome == "ok"; }
  // A sync of `id` itself, or of its whole file system.
  bool Syncs(const std::string& what) const {
    if (!IsSync()) return false;
    if (name == "syncfs") return DeviceOf(id) == DeviceOf(what);
    return id == what;
  }
  static std::string DeviceOf(const std::string& id) {
    return id.substr(0, id.find(':'));
  }
};

std::vector<Call> ReadRecord(const fs::path& path) {
  std::vector<Call> calls;
  std::istringstream lines(ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Call call;
    words >> call.name;
    if (call.IsRename()) {
      std::string directory, from, moved_kind;
      words >> directory >> call.id >> call.to >> from >> call.from >>
          moved_kind >> call.moved >> call.outcome;
    } else {
      std::string size, links;
      words >> call.kind >> call.id >> size >> links >> call.outcome;
      call.size = std::stoll(size.substr(size.find('=') + 1));
      call.links = std::stoi(links.substr(links.find('=') + 1));
    }
    calls.push_back(call);
  }
  return calls;
}

std::string IdOf(const fs::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "absent";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// A recorded run: what the program did and said.
struct RecordedRun {
  ProgramRun run;
  std::vector<Call> calls;
};

struct Setting {
  bool named = false;                 // no unnamed files on the file system
  std::string fail = {};              // SYNC_FAIL, "kind:n:errno"
  const char* processors = "1";       // the threads are planned for
  std::string input = "10 45 0.1\n";  // the answers
  std::string before = {};            // SYNC_BEFORE, "kind:n:from:to"
};

RecordedRun RunRecorded(const ScratchDirectory& dir, const Setting& setting) {
  ScratchDirectory record;
  std::string preload = SYNC_RECORD_LIBRARY;
  if (setting.named) preload += std::string(":") + NO_UNNAMED_FILES;
  RunOptions options{
      .environment = {
          "LD_PRELOAD=" + preload,
          "ASAN_OPTIONS=verify_asan_link_order=0",
          "SYNC_RECORD=" + (record / "calls").string(),
          "SYNC_FAIL=" + setting.fail,
          "SYNC_BEFORE=" + setting.before,
          std::string("TRAJECTORY_TEST_PROCESSORS=") + setting.processors,
      }};
  RecordedRun recorded{RunProgram(setting.input, dir, options), {}};
  recorded.calls = ReadRecord(record / "calls");
  return recorded;
}

std::string Shown(const std::vector<Call>& calls) {
  std::string shown = "calls:\n";
  for (const Call& call : calls)
    shown += "  " + call.name + " " + call.kind + " " + call.id + " " +
             call.to + " " + call.from + " " + call.moved + " " + call.outcome +
             "\n";
  return shown;
}

// The first call from `from` on that `matches`, or npos.
std::size_t Find(const std::vector<Call>& calls,
                 const std::function<bool(const Call&)>& matches,
                 std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (matches(calls[i])) return i;
  return std::string::npos;
}

// Where a run that succeeded last changed the new file beside its bytes
// (its mode, owner, attributes), last synced it before the rename, renamed
// it over Myfile.txt and synced the directory after; npos for what it did
// not do.
struct Commit {
  std::size_t changed, file_synced, renamed, directory_synced;
};

// The last call before `end` that `matches`, or npos.
std::size_t FindLast(const std::vector<Call>& calls,
                     const std::function<bool(const Call&)>& matches,
                     std::size_t end) {
  for (std::size_t i = std::min(end, calls.size()); i-- > 0;)
    if (matches(calls[i])) return i;
  return std::string::npos;
}

Commit FindCommit(const std::vector<Call>& calls, const ScratchDirectory& dir) {
  const std::string table = IdOf(dir / "Myfile.txt");
  const std::string directory = IdOf(dir.path());
  const long long size =
      static_cast<long long>(fs::file_size(dir / "Myfile.txt"));
  Commit commit;
  commit.renamed = Find(calls, [&](const Call& call) {
    return call.IsRename() && call.Ok() && call.id == directory &&
           call.to == "Myfile.txt" && call.moved == table;
  });
  // The new file, with every byte of the table in it.
  commit.file_synced = FindLast(
      calls,
      [&](const Call& call) {
        return call.Syncs(table) && call.Ok() &&
               (call.name == "syncfs" || call.size == size);
      },
      commit.renamed);
  commit.changed = FindLast(
      calls,
      [&](const Call& call) {
        return call.IsChange() && call.Ok() && call.id == table;
      },
      commit.renamed);
  commit.directory_synced =
      commit.renamed == std::string::npos
          ? std::string::npos
          : Find(
                calls,
                [&](const Call& call) {
                  return call.Syncs(directory) && call.Ok();
                },
                commit.renamed + 1);
  return commit;
}

// The n-th call (from 1) of the same kind as calls[at], as SYNC_FAIL counts.
std::string Nth(const std::vector<Call>& calls, std::size_t at) {
  const auto same = [&](const Call& call) {
    return call.IsRename() ? calls[at].IsRename()
                           : call.IsSync() && calls[at].IsSync() &&
                                 call.kind == calls[at].kind;
  };
  const auto n = std::count_if(calls.begin(), calls.begin() + at + 1, same);
  return (calls[at].IsRename() ? "rename" : calls[at].kind) + ":" +
         std::to_string(n);
}

// The new file is synced with all its bytes, and after the last change of
// its mode, owner or attributes, before the rename makes it the table, and
// the directory after, so that the rename is on disk too: whether the table
// is new or replaces one, whether the new file has a name before the rename
// or not, whether one thread or the pipeline makes it, and when another run
// puts a table of another mode in place just as the new file is synced, so
// that the new file takes that mode and must be synced again.
TEST(Durability, NewFileSyncedBeforeTheRenameAndTheDirectoryAfter) {
  struct Case {
    const char* what;
    bool old_table;
    Setting setting;
    bool replaced_meanwhile = false;
  } cases[] = {
      {"a new table", false, {}},
      {"over an old table", true, {}},
      {"a named new file", true, {.named = true}},
      {"by the pipeline", true, {.processors = "6", .input = "10 45 1e-4\n"}},
      {"replaced meanwhile", true, {}, true},
      {"a named new file, replaced meanwhile", true, {.named = true}, true},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    if (c.old_table) WriteFile(dir / "Myfile.txt", kOldTable);
    Setting setting = c.setting;
    if (c.replaced_meanwhile) {
      WriteFile(dir / "other.txt", kOldTable);
      fs::permissions(dir / "other.txt", fs::perms(0600));
      setting.before = "file:1:" + (dir / "other.txt").string() + ":" +
                       (dir / "Myfile.txt").string();
    }
    const RecordedRun recorded = RunRecorded(dir, setting);
    ASSERT_EQ(recorded.run.status, 0) << c.what << "\n" << recorded.run.err;
    const Commit commit = FindCommit(recorded.calls, dir);
    const std::string shown = Shown(recorded.calls);
    ASSERT_NE(commit.renamed, std::string::npos) << c.what << "\n" << shown;
    ASSERT_NE(commit.file_synced, std::string::npos)
        << c.what << ": the new file was never synced whole\n"
        << shown;
    EXPECT_LT(commit.file_synced, commit.renamed)
        << c.what << ": synced only after the rename\n"
        << shown;
    if (c.old_table) {
      ASSERT_NE(commit.changed, std::string::npos)
          << c.what << ": the old file's mode was not set\n"
          << shown;
      EXPECT_LT(commit.changed, commit.file_synced)
          << c.what << ": changed after its last sync\n"
          << shown;
    }
    if (c.replaced_meanwhile) {
      EXPECT_EQ(fs::status(dir / "Myfile.txt").permissions(), fs::perms(0600))
          << c.what;
    }
    EXPECT_NE(commit.directory_synced, std::string::npos)
        << c.what << ": the directory was not synced after the rename\n"
        << shown;
    // Unnamed until it is first synced, where the file system allows (and
    // the build uses Linux's unnamed files at all), so that nothing of it
    // can be left behind until then.
    const std::size_t first_sync = Find(recorded.calls, [&](const Call& call) {
      return call.Syncs(IdOf(dir / "Myfile.txt"));
    });
    const bool named = c.setting.named || !TRAJECTORY_LINUX_CALLS;
    EXPECT_EQ(recorded.calls[first_sync].links, named ? 1 : 0) << c.what << "\n"
                                                               << shown;
    // Renamed from a short hidden name beside it.
    const std::string& from = recorded.calls[commit.renamed].from;
    EXPECT_TRUE(from.starts_with(".trajectory-")) << c.what << ": " << from;
    EXPECT_EQ(from.size(), 20u) << c.what << ": " << from;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
}

// A reader that opens Myfile.txt again and again while a table of some
// megabytes replaces it finds the old table or the whole new one, never
// part of either: each time the size and the first bytes of what it opened.
TEST(Durability, ReaderSeesTheOldTableOrTheWholeNewOne) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  struct Seen {
    off_t size;
    std::string start;
  };
  const auto look = [&] {
    Seen seen{-1, std::string(16, '\0')};
    const int fd = open((dir / "Myfile.txt").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0) {
      seen.size = info.st_size;
      seen.start.resize(std::max<ssize_t>(
          0, pread(fd, seen.start.data(), seen.start.size(), 0)));
    }
    if (fd >= 0) close(fd);
    return seen;
  };
  std::atomic<bool> done = false;
  std::atomic<int> old_looks = 0;
  std::vector<Seen> new_looks;
  std::thread reader([&] {
    while (!done) {
      const Seen seen = look();
      if (seen.size == off_t(kOldTable.size()) &&
          kOldTable.starts_with(seen.start))
        ++old_looks;
      else if (new_looks.size() < 1000000)
        new_looks.push_back(seen);
    }
  });
  while (old_looks == 0) std::this_thread::yield();
  // One thread writes, so that writing takes a while.
  const ProgramRun run = RunProgram(
      "10 45 1e-5\n", dir, {.environment = {"TRAJECTORY_TEST_PROCESSORS=1"}});
  done = true;
  reader.join();
  ASSERT_EQ(run.status, 0) << run.err;
  const Seen table = look();
  ASSERT_GT(table.size, 1000000);
  std::size_t partial = 0;
  for (const Seen& seen : new_looks)
    if (seen.size != table.size || seen.start != table.start) ++partial;
  EXPECT_EQ(partial, 0u) << "of " << new_looks.size()
                         << " looks at a new table, " << old_looks
                         << " at the old one";
}

// A sync of the new file or the rename that fails refuses the table: status
// 1, the reason said, the old table left as it was and nothing else. The
// call that fails is the one a run without faults makes at that point.
TEST(Durability, FailedSyncOrRenameLeavesTheOldTable) {
  enum Step { kFileSync, kRename };
  struct Case {
    const char* what;
    Step step;
    bool old_table, named;
    int error;
    const char* said;
  } cases[] = {
      {"file sync", kFileSync, true, false, EIO, "Input/output error"},
      {"file sync, named", kFileSync, true, true, EIO, "Input/output error"},
      {"file sync, no old table", kFileSync, false, false, EIO,
       "Input/output error"},
      {"file sync that the file system cannot make", kFileSync, true, false,
       EINVAL, "Invalid argument"},
      {"rename", kRename, true, false, ENOSPC, "No space left on device"},
      {"rename, named", kRename, true, true, EDQUOT, "Disk quota exceeded"},
  };
  for (const Case& c : cases) {
    ScratchDirectory clean;
    const RecordedRun first = RunRecorded(clean, {.named = c.named});
    ASSERT_EQ(first.run.status, 0) << c.what;
    const Commit commit = FindCommit(first.calls, clean);
    const std::size_t at =
        c.step == kFileSync ? commit.file_synced : commit.renamed;
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << Shown(first.calls);
    const std::string fail =
        Nth(first.calls, at) + ":" + std::to_string(c.error);

    ScratchDirectory dir;
    if (c.old_table) WriteFile(dir / "Myfile.txt", kOldTable);
    const RecordedRun failed =
        RunRecorded(dir, {.named = c.named, .fail = fail});
    EXPECT_EQ(failed.run.status, 1) << c.what << ", " << fail;
    EXPECT_EQ(
        failed.run.err,
        std::string("trajectory: cannot write Myfile.txt: ") + c.said + "\n")
        << c.what << ", " << fail;
    if (c.old_table) {
      EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.what;
      EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"})
          << c.what;
    } else {
      EXPECT_EQ(dir.Listing(), std::vector<std::string>{}) << c.what;
    }
  }
}

// Once the rename is made the new table stands; a sync of the directory that
// then fails is said as just that, with status 1.
TEST(Durability, FailedDirectorySyncAfterTheRenameIsSaid) {
  for (const bool named : {false, true}) {
    ScratchDirectory clean;
    const RecordedRun first = RunRecorded(clean, {.named = named});
    ASSERT_EQ(first.run.status, 0) << named;
    const Commit commit = FindCommit(first.calls, clean);
    ASSERT_NE(commit.directory_synced, std::string::npos) << Shown(first.calls);
    const std::string fail =
        Nth(first.calls, commit.directory_synced) + ":" + std::to_string(EIO);

    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const RecordedRun failed = RunRecorded(dir, {.named = named, .fail = fail});
    EXPECT_EQ(failed.run.status, 1) << fail;
    EXPECT_EQ(failed.run.err,
              "trajectory: Myfile.txt is replaced, but its directory could "
              "not be synced: Input/output error\n")
        << fail;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), ReadFile(clean / "Myfile.txt"))
        << fail;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << fail;
  }
}

// A device written in place is synced once the table is in it, and a sync
// that fails is said, with status 1; the device stays what it was. (The
// null device cannot be synced at all, which is no error.)
TEST(Durability, DeviceWrittenInPlaceIsSynced) {
  for (const char* node : {"Myfile.txt", "null"}) {
    const auto make = [&](const ScratchDirectory& dir) {
      if (mknod((dir / node).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        return false;
      if (std::string(node) != "Myfile.txt")
        fs::create_symlink(node, dir / "Myfile.txt");
      return true;
    };
    ScratchDirectory clean;
    if (!make(clean)) GTEST_SKIP() << "mknod refused";
    const RecordedRun first = RunRecorded(clean, {});
    ASSERT_EQ(first.run.status, 0) << node;
    const std::size_t synced = Find(first.calls, [&](const Call& call) {
      return call.Syncs(IdOf(clean / node));
    });
    ASSERT_NE(synced, std::string::npos)
        << node << ": the device was not synced\n"
        << Shown(first.calls);
    EXPECT_EQ(std::count_if(first.calls.begin(), first.calls.end(),
                            [](const Call& call) { return call.IsRename(); }),
              0)
        << node << ": a device is written where it is\n"
        << Shown(first.calls);
    const std::string fail =
        Nth(first.calls, synced) + ":" + std::to_string(EIO);

    ScratchDirectory dir;
    ASSERT_TRUE(make(dir));
    const RecordedRun failed = RunRecorded(dir, {.fail = fail});
    EXPECT_EQ(failed.run.status, 1) << node;
    EXPECT_EQ(failed.run.err,
              "trajectory: cannot write Myfile.txt: Input/output error\n")
        << node;
    struct stat info;
    ASSERT_EQ(lstat((dir / node).c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << node;
    EXPECT_EQ(info.st_rdev, makedev(1, 3)) << node;
  }
}

}  // namespace
