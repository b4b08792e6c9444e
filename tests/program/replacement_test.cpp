// End to end: how the real binary replaces Myfile.txt, or writes into what
// stands at that name, and how it fails when it cannot.

#include <fcntl.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mount.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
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
#include <sstream>
#include <thread>

#include "flight/func.h"
#include "harness/big_text.h"
#include "harness/program_run.h"
#include "program/expected_text.h"

namespace {

TEST(Program, ReplacesALongerOldFileEntirely) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", std::string(100000, 'x') + "\n");
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", dir).status, 0);
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable);
}

#if !defined(_WIN32)
TEST(Program, KeepsPermissionsOfAnOldFileAndGivesANewOneTheUmask) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  fs::permissions(dir / "Myfile.txt", fs::perms(0640));
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", dir).status, 0);
  EXPECT_EQ(fs::status(dir / "Myfile.txt").permissions(), fs::perms(0640));

  ScratchDirectory fresh;
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", fresh).status, 0);
  EXPECT_EQ(fs::status(fresh / "Myfile.txt").permissions(),
            fs::perms(0666 & ~mask));
}

TEST(Program, WritesThroughASymbolicLink) {
  const std::string long_name(250, 'n');
  struct Case {
    const char* what;
    std::string link;    // where Myfile.txt points
    bool target_exists;  // false: the link dangles, and the table is made
  } cases[] = {
      {"link into a subdirectory", "tables/flight.txt", true},
      {"link to a name of 250 characters", long_name, true},
      {"dangling link", "tables/new.txt", false},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    fs::create_directory(dir / "tables");
    if (c.target_exists) WriteFile(dir / c.link, kOldTable);
    fs::create_symlink(c.link, dir / "Myfile.txt");
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_TRUE(fs::is_symlink(dir / "Myfile.txt")) << c.what;
    EXPECT_EQ(ReadFile(dir / c.link), kReferenceTable) << c.what;
    EXPECT_EQ(dir.Listing().size(), c.link.starts_with("tables/") ? 2u : 3u)
        << c.what;
    EXPECT_EQ(ScratchDirectory::ListingOf(dir / "tables").size(),
              c.link.starts_with("tables/") ? 1u : 0u)
        << c.what;
  }
}

// A device or a FIFO behind the name is written into where it is, as a
// plain open would, and stays what it was.
TEST(Program, WritesSpecialFilesInPlace) {
  struct Case {
    const char* what;
    const char* node;  // the special file's name
    mode_t type;       // S_IFCHR or S_IFIFO
  } cases[] = {
      {"a character device (null)", "Myfile.txt", S_IFCHR},
      {"a link to a character device", "null", S_IFCHR},
      {"a FIFO with a reader", "Myfile.txt", S_IFIFO},
      {"a link to a FIFO with a reader", "pipe", S_IFIFO},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const fs::path node = dir / c.node;
    if (mknod(node.c_str(), c.type | 0666, makedev(1, 3)) != 0) {
      std::printf("skipped %s: mknod refused\n", c.what);
      continue;
    }
    if (std::string(c.node) != "Myfile.txt")
      fs::create_symlink(c.node, dir / "Myfile.txt");
    // The reader opens the FIFO whenever it gets to it; the program waits.
    std::string read_back;
    std::thread reader;
    if (c.type == S_IFIFO)
      reader = std::thread([&] { read_back = ReadFile(node); });
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    struct stat info;
    ASSERT_EQ(lstat(node.c_str(), &info), 0) << c.what;
    EXPECT_EQ(info.st_mode & S_IFMT, c.type) << c.what;
    if (c.type == S_IFCHR) {
      EXPECT_EQ(info.st_rdev, makedev(1, 3)) << c.what;
    } else {
      EXPECT_EQ(read_back, kReferenceTable) << c.what;
    }
    EXPECT_EQ(dir.Listing().size(),
              std::string(c.node) == "Myfile.txt" ? 1u : 2u)
        << c.what;
  }
}

// A FIFO whose reader goes away before the end fails the write, as any
// write error does, rather than killing the program.
TEST(Program, AReaderThatGoesAwayFailsTheWrite) {
  ScratchDirectory dir;
  ASSERT_EQ(mkfifo((dir / "Myfile.txt").c_str(), 0600), 0);
  std::thread reader([&] {
    std::ifstream in(dir / "Myfile.txt", std::ios::binary);
    char start[1000];
    in.read(start, sizeof start);
  });
  // 14431 rows, about 600 kB: far more than the pipe holds.
  const ProgramRun run = RunProgram("10 45 1e-4\n", dir);
  reader.join();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "trajectory: cannot write Myfile.txt: Broken pipe\n");
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// A link to /dev/stdout streams the table into whatever standard output is,
// here a pipe, after the prompts.
TEST(Program, StreamsTheTableIntoStandardOutputThroughALink) {
  if (!TRAJECTORY_LINUX_CALLS)
    GTEST_SKIP() << "Linux's /dev/stdout reaches a pipe only through /proc, "
                    "which the generic POSIX paths do not use";
  ScratchDirectory dir;
  fs::create_symlink("/dev/stdout", dir / "Myfile.txt");
  const std::string command = "cd '" + dir.path().string() +
                              "' && printf '10 45 0.1\\n' | '" +
                              TRAJECTORY_BINARY + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string shown;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    shown.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(shown, kPrompts + kReferenceTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  EXPECT_TRUE(fs::is_symlink(dir / "Myfile.txt"));
}

// Standard output a regular file, and Myfile.txt a link to it: the table
// goes after what is there, through standard output, as `>> log` or
// `> log` in the shell would put it. Standard output open only for reading
// (`1< log`) is no output file: the file is replaced as any other, and the
// prompts that could not be written are lost.
TEST(Program, WritesThroughStandardOutputWhenItIsTheTarget) {
  struct Case {
    const char* redirection;
    std::string log_after;
  } cases[] = {
      {">>", "earlier lines\n" + kPrompts + kReferenceTable},
      {">", kPrompts + kReferenceTable},
      {"1<", kReferenceTable},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "log", "earlier lines\n");
    fs::create_symlink("/dev/stdout", dir / "Myfile.txt");
    const std::string command =
        "cd '" + dir.path().string() + "' && printf '10 45 0.1\\n' | '" +
        TRAJECTORY_BINARY + "' " + c.redirection + " log";
    EXPECT_EQ(std::system(command.c_str()), 0) << c.redirection;
    EXPECT_EQ(ReadFile(dir / "log"), c.log_after) << c.redirection;
    EXPECT_TRUE(fs::is_symlink(dir / "Myfile.txt")) << c.redirection;
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"Myfile.txt", "log"}))
        << c.redirection;
  }
}

// An old file that an open for writing would disturb is replaced without
// one: a program that is running, a file on the lower layer of an overlay
// (which a write would first copy up, here into too small a layer).
TEST(Program, ReplacesWithoutOpeningTheOldFileForWriting) {
  {
    ScratchDirectory dir;
    fs::copy_file("/bin/sleep", dir / "Myfile.txt");
    fs::permissions(dir / "Myfile.txt", fs::perms(0755));
    const std::string program = (dir / "Myfile.txt").string();
    const pid_t running = fork();
    if (running == 0) {
      execl(program.c_str(), program.c_str(), "30",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Running once its program is mapped: /proc shows it as its exe.
    for (int i = 0; i < 2000; ++i) {
      std::error_code gone;
      if (fs::read_symlink("/proc/" + std::to_string(running) + "/exe", gone) ==
          dir / "Myfile.txt")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    EXPECT_EQ(run.status, 0) << "a running program";
    EXPECT_EQ(run.err, "") << "a running program";
    EXPECT_TRUE(ReadFile(dir / "Myfile.txt") == kReferenceTable);
  }
  ScratchDirectory dir;
  for (const char* part : {"lower", "top", "merged"})
    fs::create_directory(dir / part);
  WriteFile(dir / "lower" / "Myfile.txt", std::string(3 << 20, 'x'));
  const std::string top = (dir / "top").string();
  if (mount("tmpfs", top.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  fs::create_directory(dir / "top" / "upper");
  fs::create_directory(dir / "top" / "work");
  const std::string options = "lowerdir=" + (dir / "lower").string() +
                              ",upperdir=" + top + "/upper,workdir=" + top +
                              "/work";
  const std::string merged = (dir / "merged").string();
  if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
    umount2(top.c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot mount an overlay here";
  }
  const ProgramRun run =
      RunProgram("10\n45\n0.1\n", dir, {.working_directory = dir / "merged"});
  EXPECT_EQ(run.status, 0) << "an overlay's lower layer";
  EXPECT_EQ(run.err, "") << "an overlay's lower layer";
  EXPECT_TRUE(ReadFile(dir / "merged" / "Myfile.txt") == kReferenceTable);
  umount2(merged.c_str(), MNT_DETACH);
  umount2(top.c_str(), MNT_DETACH);
}

#endif  // !defined(_WIN32)

TEST(Program, TargetThatIsADirectoryFailsLoudly) {
  ScratchDirectory dir;
  fs::create_directory(dir / "Myfile.txt");
  const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "trajectory: cannot write Myfile.txt: Is a directory\n");
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  EXPECT_TRUE(fs::is_directory(dir / "Myfile.txt"));
}

#if !defined(_WIN32)
TEST(Program, UnwritableTargetOrDirectoryFailsLoudly) {
  const std::optional<User> user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "no unprivileged user to run as";
  struct Case {
    const char* what;
    fs::perms file, directory;
  } cases[] = {{"read-only file", fs::perms(0444), fs::perms(0755)},
               {"read-only directory", fs::perms(0644), fs::perms(0555)},
               // Its owner may write there but not open it to sync it.
               {"write-only directory", fs::perms(0644), fs::perms(0333)}};
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    ASSERT_EQ(chown(dir.path().c_str(), user->uid, user->gid), 0);
    ASSERT_EQ(chown((dir / "Myfile.txt").c_str(), user->uid, user->gid), 0);
    fs::permissions(dir / "Myfile.txt", c.file);
    fs::permissions(dir.path(), c.directory);
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir, {.user = user});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err,
              "trajectory: cannot write Myfile.txt: Permission denied\n")
        << c.what;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.what;
    // Readable again, for an owner who is not root to list it.
    fs::permissions(dir.path(), fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
  }
}

// A table with other hard links is replaced by a new file: its other names
// keep the old table.
TEST(Program, OtherHardLinksKeepTheOldTable) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  fs::create_hard_link(dir / "Myfile.txt", dir / "other.txt");
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", dir).status, 0);
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable);
  EXPECT_EQ(ReadFile(dir / "other.txt"), kOldTable);
  EXPECT_EQ(fs::hard_link_count(dir / "other.txt"), 1u);
  EXPECT_EQ(dir.Listing(),
            (std::vector<std::string>{"Myfile.txt", "other.txt"}));
}

#if defined(__linux__)
// Nothing of a run outlives it, even where it replaced a big old table whose
// storage takes the kernel a while to free: once it has returned, no process
// of it is left (this test is made their reaper, so that one whose parent
// has gone comes to it rather than to init), none has the run's directory
// as its working directory, and none holds the old table.
TEST(Program, NothingOfTheRunOutlivesIt) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  fs::resize_file(dir / "Myfile.txt", std::uintmax_t{64} << 20);  // sparse
  struct stat old;
  ASSERT_EQ(stat((dir / "Myfile.txt").c_str(), &old), 0);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
  const std::vector<pid_t> left = ProcessesLeftBy(getpid(), dir.path());
  const std::vector<pid_t> holders = ProcessesHolding(old, dir.path());
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  EXPECT_EQ(left, std::vector<pid_t>{}) << "processes of the run left";
  EXPECT_EQ(holders, std::vector<pid_t>{}) << "the old table is still held";
  for (const pid_t process : left) {
    kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
  }
}
#endif  // defined(__linux__)

#endif  // !defined(_WIN32)

}  // namespace
