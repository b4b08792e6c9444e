// What Windows has of its own: the table's line ends, a read-only old file,
// an old file's attributes, the devices NUL and CON, the plot scripts found
// from the program's own folder, and its version information.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "harness/program_run.h"
#include "system/file_replacement.h"

namespace {

const std::string kOldTable = "an older table\r\nthat must survive\r\n";

DWORD AttributesOf(const fs::path& path) {
  return GetFileAttributesW(path.c_str());
}

TEST(Windows, TableLinesEndInCarriageReturnAndLineFeed) {
  ScratchDirectory dir;
  ASSERT_EQ(RunProgram("10 90 0.5\n", dir).status, 0);
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"),
            "         0         0         0         0 \r\n"
            "         0     -4.95         0   1.69157 \r\n"
            "         0  -4.99925         0   1.05479 \r\n"
            "         0  -7.49777         0 -0.893376 \r\n"
            "         0  -10.5735         0  -3.40263 \r\n");
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// Answers through a pipe, in pieces and with Windows's line ends, are read
// as from a file; the writer closing the pipe ends the input.
TEST(Windows, AnswersThroughAPipe) {
  for (const bool complete : {true, false}) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    ScratchDirectory dir;
    const StartedProgram program =
        StartProgram("", dir, {.input_handle = read_end});
    CloseHandle(read_end);
    for (const std::string& part :
         {std::string("10\r\n4"),
          std::string(complete ? "5\r\n0.1\r\n" : "5\r\n")}) {
      Sleep(100);
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(write_end, part.data(),
                            static_cast<DWORD>(part.size()), &written,
                            nullptr));
    }
    CloseHandle(write_end);
    const ProgramRun run = FinishProgram(program);
    if (complete) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, "trajectory: time step: no answer (end of input)\n");
      EXPECT_TRUE(dir.Listing().empty());
    }
  }
}

// A read-only file refuses a plain open for writing; so does the program,
// and the file stays as it was.
TEST(Windows, ReadOnlyOldFileIsRefused) {
  ScratchDirectory dir;
  const fs::path table = dir / "Myfile.txt";
  WriteFile(table, kOldTable);
  ASSERT_TRUE(SetFileAttributesW(table.c_str(), FILE_ATTRIBUTE_READONLY));
  const ProgramRun run = RunProgram("10 45 0.1\n", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "trajectory: cannot write Myfile.txt: Permission denied\n");
  EXPECT_EQ(ReadFile(table), kOldTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  SetFileAttributesW(table.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The new table takes the old one's place with the old one's attributes;
// a new one is a plain file, not a hidden one.
TEST(Windows, ReplacedFileKeepsItsAttributes) {
  ScratchDirectory dir;
  const fs::path table = dir / "Myfile.txt";
  WriteFile(table, kOldTable);
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesW(table.c_str(), kept));
  ASSERT_EQ(RunProgram("10 45 0.1\n", dir).status, 0);
  EXPECT_NE(ReadFile(table), kOldTable);
  EXPECT_TRUE(AttributesOf(table) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});

  ScratchDirectory fresh;
  ASSERT_EQ(RunProgram("10 45 0.1\n", fresh).status, 0);
  EXPECT_FALSE(AttributesOf(fresh / "Myfile.txt") & FILE_ATTRIBUTE_HIDDEN);
}

// ReplaceFileW failing after it has moved the old table away (made so by
// the replacement's test seam, TRAJECTORY_TEST_REPLACE_FILE_FAILS): the new
// table takes the name by a rename, so that the name is never left empty;
// and where even that fails (a directory has taken the name), the new table
// is all there is, and is kept under its hidden name, which is said.
TEST(Windows, ReplaceFileThatFailsAfterMovingTheOldTable) {
  const std::string kept_as =
      "; the old file is gone, and the new one is "
      "kept as ";
  for (const char* seam : {"moved", "name-taken"}) {
    const bool stranded = std::string(seam) == "name-taken";
    ScratchDirectory plain, dir;
    ASSERT_EQ(RunProgram("10 45 0.1\n", plain).status, 0);
    const fs::path table = dir / "Myfile.txt";
    WriteFile(table, kOldTable);
    const ProgramRun run = RunProgram(
        "10 45 0.1\n", dir,
        {.environment = {std::string("TRAJECTORY_TEST_REPLACE_FILE_FAILS=") +
                         seam}});
    const std::vector<std::string> names = dir.Listing();
    if (!stranded) {
      EXPECT_EQ(run.status, 0) << seam;
      EXPECT_EQ(run.err, "") << seam;
      EXPECT_EQ(ReadFile(table), ReadFile(plain / "Myfile.txt")) << seam;
      EXPECT_EQ(names, std::vector<std::string>{"Myfile.txt"}) << seam;
      continue;
    }
    EXPECT_EQ(run.status, 1) << seam;
    EXPECT_TRUE(run.err.starts_with("trajectory: cannot write Myfile.txt: "))
        << run.err;
    EXPECT_NE(run.err.find(kept_as), std::string::npos) << run.err;
    ASSERT_EQ(names.size(), 2u) << seam;
    EXPECT_TRUE(names[0].starts_with(".trajectory-")) << names[0];
    EXPECT_EQ(ReadFile(dir / names[0]), ReadFile(plain / "Myfile.txt")) << seam;
    EXPECT_TRUE(fs::is_directory(table)) << seam;
  }
}

// A device is written where it is, with no temporary file beside it.
TEST(Windows, DevicesAreWrittenInPlace) {
  ScratchDirectory dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  for (const char* device : {"NUL", "nul", "\\\\.\\NUL"}) {
    FileReplacement file;
    EXPECT_EQ(file.Open(device, 1000).reason, "") << device;
    EXPECT_FALSE(file.Write(std::string(5000, 'x'))) << device;
    EXPECT_EQ(file.Commit().reason, "") << device;
    EXPECT_TRUE(dir.Listing().empty()) << device;
  }
  fs::current_path(before);
}

// An abandoned replacement leaves nothing behind, and the old file as it
// was.
TEST(Windows, AbandonedReplacementLeavesNothing) {
  ScratchDirectory dir;
  const fs::path table = dir / "Myfile.txt";
  WriteFile(table, kOldTable);
  {
    FileReplacement file;
    ASSERT_FALSE(file.Open(table.string().c_str(), 10));
    ASSERT_FALSE(file.Write("a new table, never committed\r\n"));
    EXPECT_EQ(dir.Listing().size(), 2u);  // the hidden file beside it
  }
  EXPECT_EQ(ReadFile(table), kOldTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// Waits until `dir` holds a file other than Myfile.txt of at least `bytes`
// (the hidden new table), so that the program is in the middle of the
// table; false if that does not happen in time.
bool WaitForNewTable(const ScratchDirectory& dir, std::uintmax_t bytes) {
  for (int i = 0; i < 20000; ++i) {
    std::error_code gone;
    for (const auto& entry : fs::directory_iterator(dir.path(), gone))
      if (entry.path().filename() != "Myfile.txt" &&
          fs::file_size(entry.path(), gone) >= bytes && !gone)
        return true;
    Sleep(1);
  }
  return false;
}

// Ctrl-Break in the middle of a table ends the program as Ctrl-Break
// does, with the old table untouched and the hidden new one gone.
TEST(Windows, CtrlBreakInTheMiddleOfTheTable) {
  // The program must share a console with this test to get the event.
  // (AllocConsole fails with ERROR_ACCESS_DENIED where there is one.)
  if (!AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED)
    GTEST_SKIP() << "no console to send Ctrl-Break through (error "
                 << GetLastError() << ")";
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  const StartedProgram program =
      StartProgram("10 45 1e-6\n", dir, {.own_process_group = true});
  const bool midway = WaitForNewTable(dir, 1 << 20);
  const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, program.id);
  const DWORD error = GetLastError();
  if (!sent) TerminateProcess(program.process, 1);  // not worth waiting for
  const ProgramRun run = FinishProgram(program);
  ASSERT_TRUE(midway);
  if (!sent)
    GTEST_SKIP() << "Ctrl-Break could not be sent here (Wine refuses it: "
                 << "error " << error << ")";
  EXPECT_EQ(static_cast<DWORD>(run.status), STATUS_CONTROL_C_EXIT);
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// --help names the plot scripts where this copy's own folder has them,
// wherever it was unpacked or installed: the share\trajectory folder beside
// its bin folder (the zip and the installer), or in the program's folder
// itself (a build tree); where neither holds them, the first. The path,
// which has a blank here, is quoted as a command line takes it.
TEST(Windows, HelpNamesThePlotScriptsOfItsOwnFolder) {
  enum class Scripts { kBesideBin, kInProgramFolder, kNone };
  for (const Scripts scripts :
       {Scripts::kBesideBin, Scripts::kInProgramFolder, Scripts::kNone}) {
    ScratchDirectory dir, work;
    const fs::path top = dir / "trajectory 1.2";
    const fs::path bin = top / "bin";
    fs::create_directories(bin);
    fs::copy_file(TRAJECTORY_BINARY, bin / "trajectory.exe");
    const fs::path release_folder = top / "share" / "trajectory";
    const fs::path build_folder = bin / "share" / "trajectory";
    const fs::path named =
        scripts == Scripts::kInProgramFolder ? build_folder : release_folder;
    if (scripts != Scripts::kNone) {
      fs::create_directories(named);
      WriteFile(named / "trajectory.gp", ReadFile(PLOT_SCRIPT));
      WriteFile(named / "convergence.gp", ReadFile(CONVERGENCE_SCRIPT));
      WriteFile(named / "best_angle.gp", ReadFile(BEST_ANGLE_SCRIPT));
    }
    const ProgramRun run = RunProgram(
        "", work, {.arguments = {"--help"}, .binary = bin / "trajectory.exe"});
    EXPECT_EQ(run.status, 0);
    for (const char* script :
         {"trajectory.gp", "convergence.gp", "best_angle.gp"})
      EXPECT_NE(
          run.out.find("\n  gnuplot \"" + (named / script).string() + "\"\n"),
          std::string::npos)
          << script << " of case " << static_cast<int>(scripts) << " in\n"
          << run.out.substr(run.out.find("To plot"));
  }
  // The build's own copies, beside the program it built.
  EXPECT_TRUE(fs::is_regular_file(ShownPlotScript("trajectory.gp")));
  EXPECT_TRUE(fs::is_regular_file(ShownPlotScript("convergence.gp")));
  EXPECT_TRUE(fs::is_regular_file(ShownPlotScript("best_angle.gp")));
}

// The program's version information, as Explorer reads it: the version
// in numbers and in words, the product, the copyright and the licence.
TEST(Windows, ProgramCarriesItsVersionInformation) {
  const std::wstring binary = fs::absolute(TRAJECTORY_BINARY).wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(binary.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version information (error " << GetLastError()
                      << ")";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(binary.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\",
                             reinterpret_cast<void**>(&fixed), &length));
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(TRAJECTORY_VERSION, "%u.%u.%u", &major, &minor, &patch),
            3);
  EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
  const auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT characters = 0;
    const std::wstring key =
        std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(),
                        reinterpret_cast<void**>(&value), &characters))
      return std::string("(none)");
    return fs::path(std::wstring(value)).string();
  };
  EXPECT_EQ(text(L"ProductName"), "trajectory");
  EXPECT_EQ(text(L"ProductVersion"), TRAJECTORY_VERSION);
  EXPECT_EQ(text(L"FileVersion"), TRAJECTORY_VERSION);
  EXPECT_EQ(text(L"OriginalFilename"), "trajectory.exe");
  EXPECT_EQ(text(L"CompanyName"), "The trajectory authors");
  EXPECT_EQ(text(L"LegalCopyright"),
            "Copyright (C) 2026 The trajectory authors. MIT License.");
}

TEST(SkippedOnWindows, PosixCases) {
  GTEST_SKIP() << "symbolic links, devices and FIFOs, owners, modes, ACLs "
                  "and other users, links moved by an attacker, resource "
                  "limits, standard output closed or full, the question "
                  "before a large table (a file-size limit), out of memory, "
                  "a tmpfs, signals, a non-blocking standard input, the link "
                  "walk, pseudo-terminals, gnuplot and cmake --install are "
                  "tested on POSIX systems only";
}

}  // namespace
