// End to end: the real binary run by root in a sticky directory that other
// users share, where links and files at the name may be an attacker's.

#include <fcntl.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // makedev on Linux
#endif
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "flight/func.h"
#include "harness/big_text.h"
#include "harness/program_run.h"
#include "program/expected_text.h"

namespace {

#if !defined(_WIN32)
// In a sticky, world-writable directory a link is followed only when it is
// the caller's or the directory owner's; elsewhere links are followed.
TEST(Program, FollowsLinksOnlyWhereTheyAreSafe) {
  const std::optional<User> other = UnprivilegedUser();
  if (geteuid() != 0 || !other)
    GTEST_SKIP() << "needs root and another user to own the links";
  const User me{geteuid(), getegid()};
  struct Case {
    const char* what;
    mode_t directory_mode;
    User directory_owner, link_owner;
    bool through_directory;    // Myfile.txt is ours, to dir/victim.txt, and
                               // dir is the link under test
    const char* refused;       // the link refused, or nullptr: followed
    bool second_name = false;  // the link has another name there too, as
                               // a hard link anyone may have made
  } cases[] = {
      {"own link in a shared directory", 01777, me, me, false, nullptr},
      {"another user's link in a shared directory", 01777, me, *other, false,
       "Myfile.txt"},
      {"another user's link on the way", 01777, me, *other, true, "dir"},
      {"the directory owner's link", 01777, *other, *other, false, nullptr},
      {"another user's link, directory not sticky", 0777, me, *other, false,
       nullptr},
      {"another user's link, directory not writable by all", 01775, me, *other,
       false, nullptr},
      {"own link with a second name in a shared directory", 01777, me, me,
       false, "Myfile.txt", true},
      {"the directory owner's link with a second name", 01777, *other, *other,
       false, "Myfile.txt", true},
      {"own link with a second name, directory not sticky", 0777, me, me, false,
       nullptr, true},
  };
  for (const Case& c : cases) {
    ScratchDirectory shared, elsewhere;
    const fs::path victim = elsewhere / "victim.txt";
    WriteFile(victim, kOldTable);
    const fs::path link = shared / (c.through_directory ? "dir" : "Myfile.txt");
    fs::create_symlink(c.through_directory ? elsewhere.path() : victim, link);
    if (c.through_directory)
      fs::create_symlink("dir/victim.txt", shared / "Myfile.txt");
    ASSERT_EQ(lchown(link.c_str(), c.link_owner.uid, c.link_owner.gid), 0);
    if (c.second_name) {
      ASSERT_EQ(linkat(AT_FDCWD, link.c_str(), AT_FDCWD,
                       (shared / "second name").c_str(), 0),
                0);
    }
    ASSERT_EQ(chown(shared.path().c_str(), c.directory_owner.uid,
                    c.directory_owner.gid),
              0);
    ASSERT_EQ(chmod(shared.path().c_str(), c.directory_mode), 0);
    const std::vector<std::string> names = shared.Listing();
    const ProgramRun run = RunProgram("10\n45\n0.1\n", shared);
    EXPECT_TRUE(fs::is_symlink(shared / "Myfile.txt")) << c.what;
    EXPECT_EQ(shared.Listing(), names) << c.what;
    EXPECT_EQ(elsewhere.Listing(), std::vector<std::string>{"victim.txt"})
        << c.what;
    if (c.refused == nullptr) {
      EXPECT_EQ(run.status, 0) << c.what;
      EXPECT_EQ(ReadFile(victim), kReferenceTable) << c.what;
    } else {
      EXPECT_EQ(run.status, 1) << c.what;
      EXPECT_EQ(run.err,
                std::string("trajectory: cannot write Myfile.txt: "
                            "Permission denied: the symbolic link ") +
                    c.refused +
                    (c.second_name ? " has more than one name in a shared "
                                     "directory\n"
                                   : " belongs to another user of a shared "
                                     "directory\n"))
          << c.what;
      EXPECT_EQ(ReadFile(victim), kOldTable) << c.what;
    }
  }
}

// In a sticky, world-writable directory a FIFO or a regular file at the
// name is used only when it is the caller's or the directory owner's, as the
// kernel's fs.protected_fifos and fs.protected_regular would have it: root's
// table goes neither into another user's FIFO nor into a file he may change.
// Elsewhere such files are written as before.
TEST(Program, UsesOtherUsersFilesOnlyWhereTheyAreSafe) {
  const std::optional<User> other = UnprivilegedUser();
  if (geteuid() != 0 || !other)
    GTEST_SKIP() << "needs root and another user to own the files";
  const User me{geteuid(), getegid()};
  struct Case {
    const char* what;
    mode_t directory_mode;
    User directory_owner, file_owner;
    mode_t type;        // S_IFREG or S_IFIFO
    bool through_link;  // Myfile.txt is our link to the file, "victim.txt"
    // Refused from this level of the kernel's protection of FIFOs and
    // regular files on (the program keeps level 1 at least), or never (0).
    int refused_from_level;
    bool second_name = false;  // the file has another name there too
  } cases[] = {
      {"another user's file", 01777, me, *other, S_IFREG, false, 1},
      {"another user's FIFO", 01777, me, *other, S_IFIFO, false, 1},
      {"another user's file through one's own link", 01777, me, *other, S_IFREG,
       true, 1},
      {"one's own file", 01777, me, me, S_IFREG, false, 0},
      {"the directory owner's file", 01777, *other, *other, S_IFREG, false, 0},
      {"the directory owner's FIFO", 01777, *other, *other, S_IFIFO, false, 0},
      {"another user's file, directory not sticky", 0777, me, *other, S_IFREG,
       false, 0},
      {"another user's FIFO, directory not writable by all", 01775, me, *other,
       S_IFIFO, false, 2},
      {"another user's file, directory writable by its group only", 01770, me,
       *other, S_IFREG, false, 2},
      {"another user's file, directory writable by its owner only", 01755, me,
       *other, S_IFREG, false, 0},
      {"one's own file with a second name", 01777, me, me, S_IFREG, false, 1,
       true},
      {"the directory owner's FIFO with a second name", 01777, *other, *other,
       S_IFIFO, false, 1, true},
      {"one's own file with a second name, directory not sticky", 0777, me, me,
       S_IFREG, false, 0, true},
  };
  // The kernel's own level for each type, as the program reads it.
  const auto kernel_level = [](mode_t type) {
    int level = 0;
    std::ifstream(type == S_IFIFO ? "/proc/sys/fs/protected_fifos"
                                  : "/proc/sys/fs/protected_regular") >>
        level;
    return std::max(level, 1);
  };
  for (const Case& c : cases) {
    ScratchDirectory shared;
    const std::string name = c.through_link ? "victim.txt" : "Myfile.txt";
    const fs::path file = shared / name;
    if (c.type == S_IFREG) {
      WriteFile(file, kOldTable);
      ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    } else {
      ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
    }
    if (c.through_link) fs::create_symlink(name, shared / "Myfile.txt");
    if (c.second_name) fs::create_hard_link(file, shared / "second name");
    ASSERT_EQ(chown(file.c_str(), c.file_owner.uid, c.file_owner.gid), 0);
    ASSERT_EQ(chown(shared.path().c_str(), c.directory_owner.uid,
                    c.directory_owner.gid),
              0);
    ASSERT_EQ(chmod(shared.path().c_str(), c.directory_mode), 0);
    // A reader, open before the program comes, so that it never waits; what
    // the program writes stays in the FIFO until read after the run.
    const int reader =
        c.type == S_IFIFO ? open(file.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    ASSERT_TRUE(c.type != S_IFIFO || reader >= 0) << c.what;
    const std::vector<std::string> names = shared.Listing();
    const ProgramRun run = RunProgram("10\n45\n0.1\n", shared);
    std::size_t read_from_fifo = 0;
    char buffer[4096];
    for (ssize_t got;
         reader >= 0 && (got = read(reader, buffer, sizeof buffer)) > 0;)
      read_from_fifo += static_cast<std::size_t>(got);
    if (reader >= 0) close(reader);
    EXPECT_EQ(shared.Listing(), names) << c.what;
    struct stat info;
    ASSERT_EQ(lstat(file.c_str(), &info), 0) << c.what;
    EXPECT_EQ(info.st_mode & S_IFMT, c.type) << c.what;
    const bool refused = c.refused_from_level != 0 &&
                         kernel_level(c.type) >= c.refused_from_level;
    if (refused) {
      EXPECT_EQ(run.status, 1) << c.what;
      const std::string refusal =
          "trajectory: cannot write Myfile.txt: Permission denied: " + name +
          (c.second_name ? " has more than one name in a shared directory\n"
                         : " belongs to another user of a shared directory\n");
      EXPECT_EQ(run.err, refusal) << c.what;
      EXPECT_EQ(info.st_uid, c.file_owner.uid) << c.what;
      EXPECT_EQ(read_from_fifo, 0u) << c.what;
      if (c.type == S_IFREG) {
        EXPECT_EQ(ReadFile(file), kOldTable) << c.what;
      }
    } else {
      EXPECT_EQ(run.status, 0) << c.what;
      EXPECT_EQ(run.err, "") << c.what;
      if (c.type == S_IFREG) {
        EXPECT_EQ(ReadFile(file), kReferenceTable) << c.what;
      } else {
        EXPECT_EQ(read_from_fifo, kReferenceTable.size()) << c.what;
      }
    }
  }
}

// An attacker sharing a sticky directory with root moves links while root
// runs the program over and over: no run may ever write where he points.
// Each case is tried a bounded number of times; a single success fails it.
TEST(Program, LinksThatMoveAreNeverFollowed) {
  const std::optional<User> attacker = UnprivilegedUser();
  if (geteuid() != 0 || !attacker)
    GTEST_SKIP() << "needs root and another user to attack it";
  constexpr int kRuns = 150;
  enum class Attack {
    kFlipNameToDevice,     // Myfile.txt: absent, then his link to a device
    kFlipNameToFifo,       // the same, to a FIFO with a reader
    kSwapDirectory,        // a directory on the way swapped for his link
    kSwapDirectoryToFifo,  // the same, the name there a device of his, and
                           // beyond his link a FIFO of root's
  };
  struct Case {
    const char* what;
    Attack attack;
  } cases[] = {
      {"the name flipped to a link to a device", Attack::kFlipNameToDevice},
      {"the name flipped to a link to a FIFO", Attack::kFlipNameToFifo},
      {"a directory on the way swapped for a link", Attack::kSwapDirectory},
      {"a directory on the way to a device swapped for a link to a FIFO",
       Attack::kSwapDirectoryToFifo},
  };
  for (const Case& c : cases) {
    ScratchDirectory shared, home, root_only;
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    const fs::path victim = root_only / "t.txt";
    WriteFile(victim, kOldTable);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    // What root's runs must never write into: a device or a FIFO of root's
    // own, or the file in the directory only root may enter.
    const fs::path node = root_only / "node";
    std::atomic<std::size_t> read_from_fifo = 0;
    std::atomic<bool> stop_reading = false;
    std::thread reader;
    if (c.attack == Attack::kFlipNameToDevice) {
      ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else if (c.attack == Attack::kFlipNameToFifo ||
               c.attack == Attack::kSwapDirectoryToFifo) {
      ASSERT_EQ(mkfifo(node.c_str(), 0666), 0);
      reader = std::thread([&] {
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
        char buffer[4096];
        while (!stop_reading) {
          const ssize_t got = read(fd, buffer, sizeof buffer);
          if (got > 0) read_from_fifo += static_cast<std::size_t>(got);
          if (got <= 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        close(fd);
      });
    }
    const fs::path name = shared / "Myfile.txt";
    const fs::path directory = shared / "adir", link = shared / "alink";
    fs::path work = shared.path();
    const bool swap = c.attack == Attack::kSwapDirectory ||
                      c.attack == Attack::kSwapDirectoryToFifo;
    if (swap) {
      // Root's own link into the attacker's directory, which he swaps with
      // his link to the directory only root may enter.
      fs::create_directory(directory);
      WriteFile(directory / "t.txt", kOldTable);
      fs::create_symlink(root_only.path(), link);
      ASSERT_EQ(
          mknod((directory / "node").c_str(), S_IFCHR | 0666, makedev(1, 3)),
          0);
      for (const fs::path& his :
           {directory, directory / "t.txt", directory / "node", link})
        ASSERT_EQ(lchown(his.c_str(), attacker->uid, attacker->gid), 0);
      fs::create_symlink(
          directory / (c.attack == Attack::kSwapDirectory ? "t.txt" : "node"),
          home / "Myfile.txt");
      work = home.path();
    }
    const std::string node_text = node.string(), name_text = name.string(),
                      directory_text = directory.string(),
                      link_text = link.string();
    const Attacker racer(*attacker, [&] {
      if (swap) {
        renameat2(AT_FDCWD, directory_text.c_str(), AT_FDCWD, link_text.c_str(),
                  RENAME_EXCHANGE);
      } else {
        symlink(node_text.c_str(), name_text.c_str());
        unlink(name_text.c_str());
      }
    });
    ASSERT_TRUE(racer.started());
    int attacks_won = 0;
    for (int run = 0; run < kRuns; ++run) {
      const ScratchDirectory& at = swap ? home : shared;
      const ProgramRun result = RunProgram("10 45 0.1\n", at);
      struct stat found;
      const bool replaced =
          lstat(name.c_str(), &found) == 0 && S_ISREG(found.st_mode);
      if (swap) {
        attacks_won += ReadFile(victim) != kOldTable;
        WriteFile(victim, kOldTable);
      } else {
        // Written in place: it ended well, but left no table of root's.
        attacks_won += result.status == 0 && !replaced;
        if (replaced) fs::remove(name);
      }
    }
    stop_reading = true;
    if (reader.joinable()) reader.join();
    EXPECT_EQ(attacks_won, 0) << c.what << " (of " << kRuns << " runs)";
    EXPECT_EQ(read_from_fifo, 0u) << c.what;
  }
}

#endif  // !defined(_WIN32)

}  // namespace
