#pragma once

// Runs the real trajectory binary in a directory of its own, with a given
// standard input, and collects what it said and wrote. What is common to
// every system is here; starting the program is in program_run_posix.h and
// program_run_windows.h.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/number_text.h"

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Makes a fresh empty directory of the system's temporary directory, open
// to its owner alone.
inline fs::path MakeScratchDirectory();

// Removes `path` and everything under it, whatever modes a test left on
// the directories: each is first opened to its owner, so that one who is
// not root may search it and remove what it holds. Links are removed, not
// followed.
inline void RemoveTree(const fs::path& path) {
  std::error_code ignored;
  if (fs::is_directory(fs::symlink_status(path, ignored))) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, ignored), end; it != end;
         it.increment(ignored))
      entries.push_back(it->path());
    for (const fs::path& entry : entries) RemoveTree(entry);
  }
  fs::remove(path, ignored);
}

// The directory of a run's streams, beside the run's own directory `run`:
// see MakeStreamsDirectory.
inline fs::path StreamsDirectoryOf(const fs::path& run) {
  return run.parent_path() / (run.filename().string() + ".io");
}

// A fresh empty directory, removed with everything in it at the end, and
// with the streams of the runs made in it, should a test have stopped
// before it collected them.
class ScratchDirectory {
 public:
  ScratchDirectory() : path_(MakeScratchDirectory()) {}
  ~ScratchDirectory() {
    RemoveTree(path_);
    RemoveTree(StreamsDirectoryOf(path_));
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  // Names of everything in the directory, sorted.
  std::vector<std::string> Listing() const { return ListingOf(path_); }
  static std::vector<std::string> ListingOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// `text` with each "\n" turned into the platform's text line end, as the
// program writes its table.
inline std::string TextLines(std::string_view text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n')
      lines += kTextLineEnd;
    else
      lines += c;
  }
  return lines;
}

// A directory beside `directory` for a run's streams: "in", holding
// `input`, and later "out" and "err". Outside the run's own directory, so
// that they are not among what it writes.
inline fs::path MakeStreamsDirectory(const ScratchDirectory& directory,
                                     const std::string& input) {
  const fs::path io = StreamsDirectoryOf(directory.path());
  fs::create_directory(io);
  WriteFile(io / "in", input);
  return io;
}

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Whether these tests, and the program they run, are built with
// AddressSanitizer: it replaces the allocator and wants to be loaded first,
// reserves far more address space than a program needs, and its leak check
// needs a thread.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(_WIN32)
#include "harness/program_run_windows.h"
#else
#include "harness/program_run_posix.h"
#endif

// Starts the binary as StartProgram does, and waits for what it said.
inline ProgramRun RunProgram(const std::string& input,
                             const ScratchDirectory& directory,
                             const RunOptions& options = {}) {
  return FinishProgram(StartProgram(input, directory, options));
}
