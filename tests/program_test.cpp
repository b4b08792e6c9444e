// End to end: the real binary, its real standard input, a scratch directory.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // makedev on Linux
#endif
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "func.h"
#include "program_run.h"

namespace {

const std::string kPrompts =
    " enter V0 = "
    " enter an angle , 0 < angle <= 90, angle = "
    "\n enter step of time "
    "\n";

const std::string kReferenceTable = TextLines(
    "         0         0         0         0 \n"
    "  0.494975  0.396975   0.57582  0.496015 \n"
    "  0.895731  0.620385   1.06454  0.833823 \n"
    "   1.24132  0.715044   1.49215   1.04365 \n"
    "   1.54977  0.701528   1.87444   1.14362 \n"
    "   1.82964  0.591263   2.22075   1.14541 \n"
    "   2.08426  0.392949    2.5361    1.0578 \n"
    "   2.31423  0.115836   2.82283  0.889033 \n"
    "   2.51935  -0.22934   3.08203  0.647881 \n"
    "   2.69976 -0.630937   3.31453  0.343671 \n"
    "   2.85635  -1.07749   3.52138 -0.0141674 \n"
    "    2.9907  -1.55865   3.70401 -0.416642 \n"
    "   3.10492   -2.0657   3.86419 -0.855586 \n"
    "   3.20133  -2.59169   4.00388  -1.32388 \n"
    "   3.28228  -3.13129   4.12516  -1.81549 \n");

const std::string kOldTable = "an older table\nthat must survive\n";

// The rows of a table, each without its line end, which must be the
// platform's.
std::vector<std::string> TableRows(const std::string& table) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  for (std::size_t end;
       (end = table.find(kTextLineEnd, at)) != std::string::npos;
       at = end + kTextLineEnd.size())
    rows.push_back(table.substr(at, end - at));
  EXPECT_EQ(at, table.size()) << "the table's last line has no line end";
  return rows;
}

// The tables of a few flights on every system are the ones written on
// Linux (kept in tests/linux_tables), but for the line ends.
TEST(Program, TablesAreTheLinuxTablesButForTheLineEnds) {
  for (const char* answers : {"10 45 0.1", "50 60 0.5", "10 90 0.5"}) {
    std::string name = answers;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string linux_table =
        ReadFile(fs::path(LINUX_TABLES_DIRECTORY) / (name + ".txt"));
    ASSERT_FALSE(linux_table.empty()) << name;
    ScratchDirectory dir;
    ASSERT_EQ(RunProgram(std::string(answers) + "\n", dir).status, 0);
    const std::string table = ReadFile(dir / "Myfile.txt");
    EXPECT_EQ(table, TextLines(linux_table)) << answers;
    // A bare "\n" is a line end only where it is the platform's.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\r'),
              kTextLineEnd == "\r\n"
                  ? std::count(table.begin(), table.end(), '\n')
                  : 0)
        << answers;
  }
}

TEST(Program, WritesTheTableAndShowsOnlyThePrompts) {
  // The longest answer taken: 1000 characters.
  const std::string long_ten = std::string(998, '0') + "10 45 0.1\n";
  for (const std::string& input :
       {std::string("10\n45\n0.1\n"), std::string("10 45 0.1\n"),
        std::string("10\r\n45\r\n0.1\r\n"), std::string("  10\n\n45\t 0.1"),
        std::string("+10 45. .1e0\n"), std::string("10\v45\f0.1\n"),
        long_ten}) {
    ScratchDirectory dir;
    const ProgramRun run = RunProgram(input, dir);
    EXPECT_EQ(run.status, 0) << input;
    EXPECT_EQ(run.out, kPrompts) << input;
    EXPECT_EQ(run.err, "") << input;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable) << input;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
}

TEST(Program, VerticalThrowHasNoHorizontalMotion) {
  ScratchDirectory dir;
  ASSERT_EQ(RunProgram("10\n90\n0.5\n", dir).status, 0);
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"),
            TextLines("         0         0         0         0 \n"
                      "         0     -4.95         0   1.69157 \n"
                      "         0  -4.99925         0   1.05479 \n"
                      "         0  -7.49777         0 -0.893376 \n"
                      "         0  -10.5735         0  -3.40263 \n"));
}

// The explicit scheme is unstable at this step: its numbers overflow, and
// their exponents show the width rule.
TEST(Program, ExponentWidthFollowsTheEnvironment) {
  struct Case {
    std::vector<std::string> environment;
    const char* fourth_row;
  } cases[] = {
      {{}, " -9.38515e+006 -1.65327e+007   7.52398   7.64518 \n"},
      {{"PRINTF_EXPONENT_DIGITS=2"},
       " -9.38515e+06 -1.65327e+07   7.52398   7.64518 \n"},
      {{"PRINTF_EXPONENT_DIGITS=3"},
       " -9.38515e+006 -1.65327e+007   7.52398   7.64518 \n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    ASSERT_EQ(
        RunProgram("50\n60\n0.5\n", dir, {.environment = c.environment}).status,
        0);
    const std::vector<std::string> rows =
        TableRows(ReadFile(dir / "Myfile.txt"));
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[3] + "\n", c.fourth_row);
    EXPECT_EQ(rows.back(), "       nan       nan   9.59884  -30.5468 ");
  }
}

TEST(Program, RefusesBadAnswersAndLeavesTheOldFile) {
  const std::string first = " enter V0 = ";
  const std::string second =
      first + " enter an angle , 0 < angle <= 90, angle = ";
  const std::string third = second + "\n enter step of time ";
  const std::string kTooManyRows =
      "time step: too small for this flight: the table would have more than " +
      std::to_string(kMaxRows) + " rows";
  struct Case {
    std::string input;
    std::string shown;  // standard output up to the refusal
    std::string message;
  } cases[] = {
      {"abc\n45\n0.1\n", first, "launch speed: not a number"},
      {"", first, "launch speed: no answer (end of input)"},
      {"10\n", second, "launch angle: no answer (end of input)"},
      {"10\n45\n", third, "time step: no answer (end of input)"},
      {"-\n", first, "launch speed: not a number"},
      {"10abc\n45\n0.1\n", first, "launch speed: not a number"},
      {"1e999\n45\n0.1\n", first, "launch speed: out of the range of a double"},
      {"-1e999\n45\n0.1\n", first,
       "launch speed: out of the range of a double"},
      {"nan\n45\n0.1\n", first, "launch speed: not a number"},
      {"inf\n45\n0.1\n", first, "launch speed: not a number"},
      {"0x1p3\n45\n0.1\n", first, "launch speed: not a number"},
      {"10\n45\n+\n", third, "time step: not a number"},
      {"10\n45\n0.1.2\n", third, "time step: not a number"},
      {"10\n45\n1e\n", third, "time step: not a number"},
      {"-10\n45\n0.1\n", first, "launch speed: must be at least 0"},
      {"10\n120\n0.1\n", second,
       "launch angle: must be more than 0 and at most 90 degrees"},
      {"10\n-30\n0.1\n", second,
       "launch angle: must be more than 0 and at most 90 degrees"},
      {"10\n0\n0.1\n", second,
       "launch angle: must be more than 0 and at most 90 degrees"},
      {"10\n45\n0\n", third, "time step: must be more than 0"},
      {"10\n45\n-0.1\n", third, "time step: must be more than 0"},
      {"10\n45\n-1e999\n", third, "time step: out of the range of a double"},
      {"10\n45\n1e-10\n", third + "\n", kTooManyRows},
      {"1e308\n45\n1\n", third + "\n",
       "launch speed: too large: the flight time without drag, "
       "2·V0·sin(angle)/g, is beyond the range of a double"},
      {"1e307\n45\n1\n", third + "\n", kTooManyRows},
      {std::string(1001, '1') + "\n45\n0.1\n", first,
       "launch speed: too long (more than 1000 characters)"},
      {"10\n45\n" + std::string(5000, '0') + "\n", third,
       "time step: too long (more than 1000 characters)"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run = RunProgram(c.input, dir);
    EXPECT_EQ(run.status, 2) << c.input;
    EXPECT_EQ(run.out, c.shown) << c.input;
    EXPECT_EQ(run.err, std::string("trajectory: ") + c.message + "\n")
        << c.input;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.input;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.input;
  }
}

// Standard input, links, devices, FIFOs, owners, modes and other users
// as POSIX systems have them; Windows has its own cases in windows_test.cpp.
#if !defined(_WIN32)
TEST(Program, ReadErrorIsSaidAsSuch) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  const ProgramRun run = RunProgram("", dir, {.input_from = dir.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, " enter V0 = ");
  EXPECT_EQ(run.err,
            "trajectory: launch speed: cannot read standard input: Is a "
            "directory\n");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable);
}

// Standard input that does not wait by itself (a pipe set non-blocking by
// whoever started the program) is waited for, not taken as an error.
TEST(Program, WaitsForANonBlockingStandardInput) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFD, FD_CLOEXEC), 0);  // the program's end only
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  ScratchDirectory dir;
  const StartedProgram program =
      StartProgram("", dir, {.input_descriptor = ends[0]});
  close(ends[0]);
  // A program that gave up early fails the writes rather than this test.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  for (const std::string part : {"10 4", "5 0.1\n"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(ends[1], part.data(), part.size()),
              static_cast<ssize_t>(part.size()));
  }
  close(ends[1]);
  signal(SIGPIPE, previous);
  const ProgramRun run = FinishProgram(program);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable);
}

#endif  // !defined(_WIN32)

// --help and --version answer on standard output and touch no file; any
// other argument is ignored, as it always was.
TEST(Program, HelpVersionAndOtherArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> said;  // parts of standard output
    bool writes_table;
  } cases[] = {
      {{"--help"},
       {"Usage: trajectory [--help | --version]", "launch speed in m/s",
        "in degrees", "time step in seconds", "Myfile.txt", "x1 y1",
        "PRINTF_EXPONENT_DIGITS", "Exit status:", "gnuplot"},
       false},
      {{"--version"}, {"trajectory " TRAJECTORY_VERSION "\n"}, false},
      {{"-x", "--version", "--help"},
       {"trajectory " TRAJECTORY_VERSION},
       false},
      {{"results", "-v"}, {kPrompts}, true},
      {{"--", "--help"}, {kPrompts}, true},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run =
        RunProgram("10 45 0.1\n", dir, {.arguments = c.arguments});
    EXPECT_EQ(run.status, 0) << c.arguments[0];
    EXPECT_EQ(run.err, "") << c.arguments[0];
    for (const std::string& part : c.said)
      EXPECT_NE(run.out.find(part), std::string::npos) << part;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"),
              c.writes_table ? kReferenceTable : kOldTable)
        << c.arguments[0];
  }
}

TEST(Program, RefusedAnswerCreatesNoFile) {
  ScratchDirectory dir;
  EXPECT_EQ(RunProgram("10\n45\n0\n", dir).status, 2);
  EXPECT_TRUE(dir.Listing().empty());
}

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

// A link to /dev/stdout streams the table into whatever standard output is,
// here a pipe, after the prompts.
TEST(Program, StreamsTheTableIntoStandardOutputThroughALink) {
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
    bool through_directory;  // Myfile.txt is ours, to dir/victim.txt, and
                             // dir is the link under test
    const char* refused;     // the link refused, or nullptr: followed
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
      EXPECT_EQ(run.err, std::string("trajectory: cannot write Myfile.txt: "
                                     "Permission denied: the symbolic link ") +
                             c.refused +
                             " belongs to another user of a shared directory\n")
          << c.what;
      EXPECT_EQ(ReadFile(victim), kOldTable) << c.what;
    }
  }
}

// The new table keeps the old one's owner and group where the caller may
// set them, and its mode; set-id bits only when both are kept.
TEST(Program, KeepsOwnerAndModeOfTheOldFile) {
  const std::optional<User> other = UnprivilegedUser();
  if (geteuid() != 0 || !other)
    GTEST_SKIP() << "needs root and another user to own the files";
  const User root{0, 0};
  struct Case {
    const char* what;
    std::optional<User> runner;  // empty: root
    User old_owner;
    mode_t old_mode;
    User new_owner;
    mode_t new_mode;
  } cases[] = {
      {"root replaces a user's private table", {}, *other, 0600, *other, 0600},
      {"root keeps set-id bits with owner and group",
       {},
       *other,
       06755,
       *other,
       06755},
      {"a user replaces root's table: his own, no set-id", other, root, 06777,
       *other, 0777},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const User& dir_owner = c.runner ? *c.runner : root;
    ASSERT_EQ(chown(dir.path().c_str(), dir_owner.uid, dir_owner.gid), 0);
    ASSERT_EQ(
        chown((dir / "Myfile.txt").c_str(), c.old_owner.uid, c.old_owner.gid),
        0);
    ASSERT_EQ(chmod((dir / "Myfile.txt").c_str(), c.old_mode), 0);
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir, {.user = c.runner});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    struct stat info;
    ASSERT_EQ(stat((dir / "Myfile.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.new_owner.uid) << c.what;
    EXPECT_EQ(info.st_gid, c.new_owner.gid) << c.what;
    EXPECT_EQ(info.st_mode & 07777, c.new_mode) << c.what;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable) << c.what;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
  }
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
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
  }
}

#endif  // !defined(_WIN32)

}  // namespace
