// The link walk on its own, in scratch directories: where it ends, and what
// it refuses. No table is written here.

#include "system/posix/link_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/program_run.h"
#include "system/posix/shared_directory.h"

namespace {

std::string Reason(std::errc code) {
  return WriteError(std::make_error_code(code)).reason;
}

const std::string kRefusedLink =
    "Permission denied: the symbolic link evil belongs to another user of a "
    "shared directory";

enum class Kind { kAbsent, kRegular, kDirectory };

// Where a walk should end: a directory (relative to the scratch directory)
// and a name, what is there; or the refusal.
struct Expected {
  std::string directory;
  std::string name;
  Kind kind;
  std::string refusal;  // when not empty, the walk must fail so
};

// Walks `path` from `start` and checks where it ended.
void ExpectWalk(const ScratchDirectory& dir, const fs::path& start,
                const std::string& path, const Expected& expected,
                const std::string& what) {
  const Descriptor from(open(start.c_str(), O_PATH | O_DIRECTORY));
  ASSERT_TRUE(from) << what;
  WalkEnd end;
  const WriteError error = WalkToFile(from.get(), path, end);
  if (!expected.refusal.empty()) {
    EXPECT_EQ(error.reason, expected.refusal) << what;
    return;
  }
  ASSERT_EQ(error.reason, "") << what;
  struct stat got, want;
  ASSERT_TRUE(end.directory) << what;
  ASSERT_EQ(fstat(end.directory.get(), &got), 0) << what;
  ASSERT_EQ(stat((dir.path() / expected.directory).c_str(), &want), 0) << what;
  EXPECT_EQ(got.st_ino, want.st_ino) << what;
  EXPECT_EQ(end.name, expected.name) << what;
  switch (expected.kind) {
    case Kind::kAbsent:
      EXPECT_FALSE(end.exists()) << what;
      break;
    case Kind::kRegular:
      ASSERT_TRUE(end.exists()) << what;
      EXPECT_TRUE(S_ISREG(end.info.st_mode)) << what;
      break;
    case Kind::kDirectory:
      ASSERT_TRUE(end.exists()) << what;
      EXPECT_TRUE(S_ISDIR(end.info.st_mode)) << what;
      break;
  }
}

// A chain of `length` links, name0 -> name1 -> ... -> sub/f.
void MakeChain(const ScratchDirectory& dir, const std::string& name,
               int length) {
  for (int i = 0; i < length; ++i)
    fs::create_symlink(i + 1 < length ? name + std::to_string(i + 1) : "sub/f",
                       dir / (name + std::to_string(i)));
}

// A text of about `size` characters that leads from the scratch directory
// back to it: "sub/../sub/../...".
std::string LongWayAround(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "sub/../";
  return text;
}

TEST(LinkWalk, EndsWhereTheKernelsWalkWould) {
  ScratchDirectory dir;
  fs::create_directories(dir / "sub" / "deeper");
  WriteFile(dir / "f", "f");
  WriteFile(dir / "sub" / "f", "sub/f");
  fs::create_symlink("sub/f", dir / "relative");
  fs::create_symlink(dir / "sub" / "f", dir / "absolute");
  fs::create_symlink("sub/none", dir / "dangling");
  fs::create_symlink("sub/deeper", dir / "down");
  fs::create_symlink("sub/", dir / "slash");
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  MakeChain(dir, "forty", 40);
  MakeChain(dir, "forty-one", 41);
  // Three links whose texts together pass PATH_MAX and lead back here.
  fs::create_symlink(LongWayAround(3000) + "far2", dir / "far1");
  fs::create_symlink(LongWayAround(3000) + "far3", dir / "far2");
  fs::create_symlink(LongWayAround(3000) + "sub/f", dir / "far3");
  const std::string root_way = "/../../.." + dir.path().string() + "/f";
  struct Case {
    const char* what;
    std::string path;
    Expected expected;
  } cases[] = {
      {"a file", "f", {".", "f", Kind::kRegular, ""}},
      {"an absent name", "new", {".", "new", Kind::kAbsent, ""}},
      {"a relative link", "relative", {"sub", "f", Kind::kRegular, ""}},
      {"an absolute link", "absolute", {"sub", "f", Kind::kRegular, ""}},
      {"a dangling link", "dangling", {"sub", "none", Kind::kAbsent, ""}},
      {"'..' from where a link led",
       "down/../f",
       {"sub", "f", Kind::kRegular, ""}},
      {"'..' at the root stays there",
       root_way,
       {".", "f", Kind::kRegular, ""}},
      {"a link ending in a slash", "slash", {"sub", ".", Kind::kDirectory, ""}},
      {"a directory", "sub", {".", "sub", Kind::kDirectory, ""}},
      {"40 links in a chain", "forty0", {"sub", "f", Kind::kRegular, ""}},
      {"41 links in a chain",
       "forty-one0",
       {"", "", Kind::kAbsent,
        Reason(std::errc::too_many_symbolic_link_levels)}},
      {"a loop",
       "loop1",
       {"", "", Kind::kAbsent,
        Reason(std::errc::too_many_symbolic_link_levels)}},
      {"links whose texts pass PATH_MAX",
       "far1",
       {"sub", "f", Kind::kRegular, ""}},
      {"a file on the way",
       "f/x",
       {"", "", Kind::kAbsent, Reason(std::errc::not_a_directory)}},
      {"an absent directory on the way",
       "none/x",
       {"", "", Kind::kAbsent, Reason(std::errc::no_such_file_or_directory)}},
      {"a component too long to open",
       std::string(300, 'n') + "/x",
       {"", "", Kind::kAbsent, Reason(std::errc::filename_too_long)}},
      {"an empty path",
       "",
       {"", "", Kind::kAbsent, Reason(std::errc::no_such_file_or_directory)}},
  };
  for (const Case& c : cases)
    ExpectWalk(dir, dir.path(), c.path, c.expected, c.what);
}

// A link of /proc that stands for an open regular file or directory is
// walked by its text, and the walk must end at that very file; a directory
// is walked on from itself. A file that has lost its name, or whose name now
// leads elsewhere ("f (deleted)" made by someone else), is refused.
TEST(LinkWalk, ProcLinksEndAtTheFileTheyStandFor) {
  if (access("/proc/self/fd", X_OK) != 0) GTEST_SKIP() << "no /proc here";
  if (!TRAJECTORY_LINUX_CALLS)
    GTEST_SKIP() << "the walk knows the links of /proc for what they are only "
                    "with Linux's own calls";
  ScratchDirectory dir;
  fs::create_directories(dir / "sub");
  fs::create_directories(dir / "gone");
  fs::create_directories(dir / "gone (deleted)");
  for (const char* name :
       {"f", "deleted", "deleted (deleted)", "sub/f", "gone (deleted)/f"})
    WriteFile(dir / name, name);
  const auto open_held = [&](const char* name, int flags) {
    return Descriptor(open((dir / name).c_str(), flags | O_CLOEXEC));
  };
  const Descriptor named = open_held("f", O_RDONLY);
  const Descriptor deleted = open_held("deleted", O_RDONLY);
  const Descriptor into_sub = open_held("sub", O_PATH | O_DIRECTORY);
  const Descriptor into_gone = open_held("gone", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(named && deleted && into_sub && into_gone);
  fs::remove(dir / "deleted");
  fs::remove(dir / "gone");
  const auto fd_path = [](const Descriptor& held, const std::string& rest) {
    return "/proc/self/fd/" + std::to_string(held.get()) + rest;
  };
  const std::string no_name =
      "No such file or directory: the file it stands for has no name";
  struct Case {
    const char* what;
    std::string path;
    const Descriptor* directory;  // where the walk must end
    std::string name;
    Kind kind;
    std::string refusal;  // when not empty, the walk must fail so
  } cases[] = {
      {"a file that has its name", fd_path(named, ""), nullptr, "f",
       Kind::kRegular, ""},
      {"a deleted file, and another file under the name /proc shows",
       fd_path(deleted, ""), nullptr, "", Kind::kAbsent, no_name},
      {"a directory, and a file in it", fd_path(into_sub, "/f"), &into_sub, "f",
       Kind::kRegular, ""},
      {"a deleted directory, and another under the name /proc shows",
       fd_path(into_gone, "/f"), &into_gone, "f", Kind::kAbsent, ""},
  };
  for (const Case& c : cases) {
    WalkEnd end;
    const WriteError error = WalkToFile(AT_FDCWD, c.path, end);
    if (!c.refusal.empty()) {
      EXPECT_EQ(error.reason, c.refusal) << c.what;
      continue;
    }
    ASSERT_EQ(error.reason, "") << c.what;
    ASSERT_TRUE(end.directory) << c.what;
    struct stat got, want;
    ASSERT_EQ(fstat(end.directory.get(), &got), 0) << c.what;
    ASSERT_EQ(c.directory ? fstat(c.directory->get(), &want)
                          : stat(dir.path().c_str(), &want),
              0)
        << c.what;
    EXPECT_EQ(got.st_ino, want.st_ino) << c.what;
    EXPECT_EQ(end.name, c.name) << c.what;
    EXPECT_EQ(end.exists(), c.kind == Kind::kRegular) << c.what;
  }
}

// Runs the walk of `path` from `start` as `user` in a child, and returns
// the errno of its refusal (0 when it passed).
int WalkAs(const User& user, const fs::path& start, const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (!BecomeUser(user)) _exit(255);
    const Descriptor from(open(start.c_str(), O_PATH | O_DIRECTORY));
    WalkEnd end;
    errno = 0;
    const bool refused = static_cast<bool>(WalkToFile(from.get(), path, end));
    _exit(refused ? (errno ? errno : 254) : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(LinkWalk, ADirectoryThatCannotBeSearchedIsARefusal) {
  const std::optional<User> user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "no unprivileged user to walk as";
  ScratchDirectory dir;
  fs::create_directory(dir / "locked");
  WriteFile(dir / "locked" / "f", "f");
  fs::permissions(dir / "locked", fs::perms(0600));
  fs::permissions(dir.path(), fs::perms(0755));
  EXPECT_EQ(WalkAs(*user, dir.path(), "locked/f"), EACCES);
  EXPECT_EQ(WalkAs(*user, dir.path(), "absent"), 0);
}

// The link rule is kept at every hop, however the walk got there: the
// first link, a directory on the way, the last one, one reached after a
// way longer than PATH_MAX.
TEST(LinkWalk, KeepsTheLinkRuleAtEveryHop) {
  const std::optional<User> other = UnprivilegedUser();
  if (geteuid() != 0 || !other)
    GTEST_SKIP() << "needs root and another user to own the links";
  ScratchDirectory dir;
  const fs::path shared = dir / "shared";
  fs::create_directories(dir / "sub");
  fs::create_directories(shared / "adir");
  WriteFile(dir / "sub" / "f", "f");
  WriteFile(shared / "adir" / "f", "f");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(dir / "sub" / "f", shared / "evil");
  fs::create_symlink(dir / "sub", shared / "evildir");
  fs::create_symlink(dir / "sub" / "f", shared / "mine");
  ASSERT_EQ(lchown((shared / "evil").c_str(), other->uid, other->gid), 0);
  ASSERT_EQ(lchown((shared / "evildir").c_str(), other->uid, other->gid), 0);
  // One's own link, with a second name that anyone may have given it there.
  fs::create_symlink(dir / "sub" / "f", shared / "twice");
  ASSERT_EQ(linkat(AT_FDCWD, (shared / "twice").c_str(), AT_FDCWD,
                   (shared / "twice again").c_str(), 0),
            0);
  fs::create_symlink("shared/evil", dir / "to_evil");
  fs::create_symlink(LongWayAround(3000) + "far2", dir / "far1");
  fs::create_symlink(LongWayAround(3000) + "shared/evil", dir / "far2");
  const std::string refused_dir =
      "Permission denied: the symbolic link evildir belongs to another user "
      "of a shared directory";
  struct Case {
    const char* what;
    std::string path;
    Expected expected;
  } cases[] = {
      {"another user's link as the name",
       "shared/evil",
       {"", "", Kind::kAbsent, kRefusedLink}},
      {"another user's link reached through one's own",
       "to_evil",
       {"", "", Kind::kAbsent, kRefusedLink}},
      {"another user's link as a directory on the way",
       "shared/evildir/f",
       {"", "", Kind::kAbsent, refused_dir}},
      {"another user's link past PATH_MAX",
       "far1",
       {"", "", Kind::kAbsent, kRefusedLink}},
      {"one's own link", "shared/mine", {"sub", "f", Kind::kRegular, ""}},
      {"one's own link with a second name",
       "shared/twice",
       {"", "", Kind::kAbsent,
        "Permission denied: the symbolic link twice has more than one name "
        "in a shared directory"}},
      {"a directory of another user is no link",
       "shared/adir/f",
       {"shared/adir", "f", Kind::kRegular, ""}},
  };
  for (const Case& c : cases)
    ExpectWalk(dir, dir.path(), c.path, c.expected, c.what);

  // The directory's owner may link; without the sticky bit, anyone may.
  ASSERT_EQ(chown(shared.c_str(), other->uid, other->gid), 0);
  ExpectWalk(dir, dir.path(), "shared/evil", {"sub", "f", Kind::kRegular, ""},
             "the directory owner's link");
  ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ExpectWalk(dir, dir.path(), "shared/evil", {"sub", "f", Kind::kRegular, ""},
             "another user's link, directory not sticky");
}

// The rule of a shared directory, judged on statuses alone: who owns the
// thing and the directory, how many names the thing has, how the directory
// may be written, and the level.
TEST(SharedDirectory, JudgesWhatAnotherUserMayHavePlanted) {
  const uid_t me = geteuid(), owner = me + 1, other = me + 2;
  using enum InSharedDirectory;
  struct Case {
    const char* what;
    mode_t directory_mode;
    uid_t thing_owner;
    nlink_t names;
    int level;
    InSharedDirectory judged;
  } cases[] = {
      {"one's own, one name", 01777, me, 1, 1, kSafe},
      {"the directory owner's, one name", 01777, owner, 1, 1, kSafe},
      {"another user's", 01777, other, 1, 1, kAnotherUsers},
      {"one's own with a second name", 01777, me, 2, 1, kMoreThanOneName},
      {"the directory owner's with a second name", 01777, owner, 2, 1,
       kMoreThanOneName},
      {"another user's with a second name", 01777, other, 2, 1, kAnotherUsers},
      {"another user's, directory not sticky", 0777, other, 2, 2, kSafe},
      {"another user's, sticky, only the group writes, level 1", 01770, other,
       1, 1, kSafe},
      {"another user's, sticky, only the group writes, level 2", 01770, other,
       1, 2, kAnotherUsers},
      {"one's own with a second name, only the group writes, level 2", 01770,
       me, 2, 2, kMoreThanOneName},
      {"another user's, sticky, only the owner writes, level 2", 01755, other,
       2, 2, kSafe},
  };
  for (const Case& c : cases) {
    struct stat directory {
    }, thing{};
    directory.st_mode = S_IFDIR | c.directory_mode;
    directory.st_uid = owner;
    thing.st_mode = S_IFREG | 0666;
    thing.st_uid = c.thing_owner;
    thing.st_nlink = c.names;
    EXPECT_EQ(JudgeInSharedDirectory(directory, thing, c.level), c.judged)
        << c.what;
  }
}

// The kernel's level as its sysctl file says it, never below level 1.
TEST(SharedDirectory, ReadsTheKernelsLevelAndKeepsLevelOneAtLeast) {
  ScratchDirectory dir;
  struct Case {
    const char* text;  // nullptr: no such file
    int level;
  } cases[] = {
      {"2\n", 2}, {"1\n", 1}, {"0\n", 1}, {"", 1}, {"x\n", 1}, {nullptr, 1},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / "protected_regular";
    fs::remove(file);
    if (c.text != nullptr) WriteFile(file, c.text);
    EXPECT_EQ(ProtectionLevelIn(file.string()), c.level)
        << (c.text ? c.text : "no file");
  }
}

}  // namespace
