// The real binary on a pseudo-terminal: what a person at the console sees.
// The terminal echoes what is typed and turns each line end into "\r\n".

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "flight/best_angle.h"
#include "flight/func.h"
#include "harness/big_text.h"
#include "harness/program_run.h"

namespace {

const std::string kFirst = " enter V0 = ";
const std::string kSecond = " enter an angle , 0 < angle <= 90, angle = ";
const std::string kThird = " enter step of time ";
const std::string kLargeTable =
    " the table will take at least 60.6 GB; write it? [y/N] ";
const std::string kLargeTableRefused =
    "trajectory: table size: at least 60.6 GB, not written; take a larger "
    "time step, or answer y or run with --yes to write it\r\n";

TEST(Terminal, ShowsPromptsAndEchoAlone) {
  ScratchDirectory dir;
  const TerminalRun run = RunOnTerminal(
      {{kFirst, "10\n"}, {kSecond, "45\n"}, {kThird, "0.1\n"}}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.shown, kFirst + "10\r\n" + kSecond + "45\r\n\r\n" + kThird +
                           "0.1\r\n\r\n");
  ScratchDirectory scripted;
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", scripted).status, 0);
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), ReadFile(scripted / "Myfile.txt"));
}

// A refusal starts on a line of its own: after the prompt when nothing
// ended the line (end of input typed as Ctrl-D, or answers typed ahead),
// straight after the user's Enter otherwise.
TEST(Terminal, RefusalStartsOnItsOwnLine) {
  struct Case {
    const char* what;
    std::vector<Exchange> conversation;
    std::string shown;
  } cases[] = {
      {"end of input at the first prompt",
       {{kFirst, "\x04"}},
       kFirst + "\r\ntrajectory: launch speed: no answer (end of input)\r\n"},
      {"end of input after answers on the line",
       {{kFirst, "10 45\x04\x04"}},
       kFirst + "10 45" + kSecond + "\r\n" + kThird +
           "\r\ntrajectory: time step: no answer (end of input)\r\n"},
      {"letters, then Enter",
       {{kFirst, "abc\n"}},
       kFirst + "abc\r\ntrajectory: launch speed: not a number\r\n"},
      {"no to the large table",
       {{kFirst, "10 45 1e-9\n"}, {kLargeTable, "n\n"}},
       kFirst + "10 45 1e-9\r\n" + kSecond + "\r\n" + kThird + "\r\n" +
           kLargeTable + "n\r\n" + kLargeTableRefused},
      {"Enter alone at the large table's question",
       {{kFirst, "10 45 1e-9\n"}, {kLargeTable, "\n"}},
       kFirst + "10 45 1e-9\r\n" + kSecond + "\r\n" + kThird + "\r\n" +
           kLargeTable + "\r\n" + kLargeTableRefused},
      {"end of input at the large table's question",
       {{kFirst, "10 45 1e-9\n"}, {kLargeTable, "\x04"}},
       kFirst + "10 45 1e-9\r\n" + kSecond + "\r\n" + kThird + "\r\n" +
           kLargeTable + "\r\n" + kLargeTableRefused},
      {"a bad step typed ahead on the first line",
       {{kFirst, "10 45 -1\n"}},
       kFirst + "10 45 -1\r\n" + kSecond + "\r\n" + kThird +
           "\r\ntrajectory: time step: must be more than 0\r\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const TerminalRun run = RunOnTerminal(c.conversation, dir);
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_EQ(run.shown, c.shown) << c.what;
    EXPECT_TRUE(dir.Listing().empty()) << c.what;
  }
}

// A long table at a terminal shows a progress line, erased at the end; the
// table is the same as a scripted run writes. The table goes into a FIFO
// whose reader takes its time, so the run lasts well over a second.
TEST(Terminal, LongTableShowsProgressThenErasesIt) {
  ScratchDirectory scripted;
  ASSERT_EQ(RunProgram("10 45 1e-4\n", scripted).status, 0);
  const std::string table = ReadFile(scripted / "Myfile.txt");
  ASSERT_GT(table.size(), 500000u);

  ScratchDirectory dir;
  ASSERT_EQ(mkfifo((dir / "Myfile.txt").c_str(), 0600), 0);
  std::string read_back;
  std::thread slow_reader([&] {
    std::ifstream in(dir / "Myfile.txt", std::ios::binary);
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      read_back.append(chunk, static_cast<std::size_t>(in.gcount()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const TerminalRun run = RunOnTerminal({{kFirst, "10 45 1e-4\n"}}, dir);
  slow_reader.join();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(SameText(read_back, table));

  const std::string prompts =
      kFirst + "10 45 1e-4\r\n" + kSecond + "\r\n" + kThird + "\r\n";
  ASSERT_TRUE(run.shown.starts_with(prompts)) << run.shown;
  const std::string progress = run.shown.substr(prompts.size());
  EXPECT_NE(progress.find(" of 14431 rows"), std::string::npos) << progress;
  EXPECT_NE(progress.find(" s left"), std::string::npos) << progress;
  EXPECT_TRUE(progress.ends_with("\r\033[K")) << progress;
}

// Until the first rows are written there is nothing to estimate from: the
// line says it is waiting. Here the FIFO's reader opens it at once but
// reads nothing for two seconds.
TEST(Terminal, ProgressLineWaitsForTheFirstRows) {
  ScratchDirectory dir;
  ASSERT_EQ(mkfifo((dir / "Myfile.txt").c_str(), 0600), 0);
  std::size_t read_back = 0;
  std::thread late_reader([&] {
    std::ifstream in(dir / "Myfile.txt", std::ios::binary);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      read_back += static_cast<std::size_t>(in.gcount());
  });
  const TerminalRun run = RunOnTerminal({{kFirst, "10 45 1e-4\n"}}, dir);
  late_reader.join();
  EXPECT_EQ(run.status, 0);
  EXPECT_GT(read_back, 500000u);
  EXPECT_NE(run.shown.find("  0%  0 of 14431 rows  waiting"), std::string::npos)
      << run.shown;
  EXPECT_EQ(run.shown.find("nan"), std::string::npos) << run.shown;
}

// The best-angle search of a slow throw at the step where its flights come
// nearest the row bound: they step some 40 million rows, over a second, so
// that the search shows its progress line.
const std::string kLongSearch = "1 45 3.5e-7\n";
const Launch kLongSearchLaunch{1, 45, 3.5e-7, {}};

// The search shows a progress line of the rows its flights step, counted as
// their tables would have them, and erases it before the report.
TEST(Terminal, LongBestAngleSearchShowsProgressThenErasesIt) {
  ASSERT_LE(BestAngleRows(kLongSearchLaunch), kBestAngleRowBound);
  ScratchDirectory dir;
  const TerminalRun run =
      RunOnTerminal({{kFirst, kLongSearch}}, dir, {"--best-angle=angles.txt"});
  EXPECT_EQ(run.status, 0);
  const std::string prompts =
      kFirst + "1 45 3.5e-7\r\n" + kSecond + "\r\n" + kThird + "\r\n";
  ASSERT_TRUE(run.shown.starts_with(prompts)) << run.shown;
  const std::string progress = run.shown.substr(prompts.size());
  EXPECT_NE(
      progress.find(" of " + std::to_string(BestAngleRows(kLongSearchLaunch)) +
                    " rows stepped"),
      std::string::npos)
      << progress;
  EXPECT_NE(progress.find(" s left  "), std::string::npos) << progress;
  EXPECT_TRUE(progress.ends_with("\r\033[K")) << progress;
  EXPECT_NE(ReadFile(dir / "angles.txt").find("\n# best angle: explicit "),
            std::string::npos);
}

// Ctrl-C during the search ends the run by SIGINT with its progress line
// erased: the table written before it stands, an old report keeps its
// contents, and nothing else is left.
TEST(Terminal, CtrlCEndsABestAngleSearchCleanly) {
  ScratchDirectory dir;
  WriteFile(dir / "angles.txt", "an old report\n");
  const TerminalRun run =
      RunOnTerminal({{kFirst, kLongSearch}, {" rows stepped", "\x03"}}, dir,
                    {"--best-angle=angles.txt"});
  EXPECT_EQ(run.status, 128 + SIGINT);
  const std::size_t line = run.shown.rfind(" rows stepped");
  ASSERT_NE(line, std::string::npos) << run.shown;
  EXPECT_NE(run.shown.find("\r\033[K", line), std::string::npos)
      << run.shown.substr(line);
  EXPECT_EQ(ReadFile(dir / "angles.txt"), "an old report\n");
  EXPECT_EQ(dir.Listing(),
            (std::vector<std::string>{"Myfile.txt", "angles.txt"}));
  // The whole table: a row for each step of the drag-free flight.
  EXPECT_EQ(big_text::LinesIn(ReadFile(dir / "Myfile.txt")),
            static_cast<std::size_t>(func(1, 45, 3.5e-7).amountint));
}

}  // namespace
