#pragma once

// Runs the real trajectory binary in a directory of its own, with a given
// standard input, and collects what it said and wrote.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh empty directory, removed with everything in it at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "trajectory.XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add,
                    ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  // Names of everything in the directory, sorted.
  std::vector<std::string> Listing() const { return ListingOf(path_); }
  static std::vector<std::string> ListingOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct User {
  uid_t uid;
  gid_t gid;
};

// Permission checks bind every user but root. Run as root, the tests that
// need them run the program as "nobody"; otherwise as the user running them.
inline std::optional<User> unprivileged_user() {
  if (geteuid() != 0) return User{geteuid(), getegid()};
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return User{nobody->pw_uid, nobody->pw_gid};
}

// How to start the program beyond its input and directory.
struct RunOptions {
  std::vector<std::string> environment = {};  // "NAME=value", added to ours
  std::optional<User> user = {};  // run a reachable copy of the binary as them
  std::optional<rlim_t> file_size_limit = {};  // bytes, as by ulimit -f
};

// A started program: its process and the files its streams go to.
struct StartedProgram {
  pid_t pid;
  fs::path io;
};

// Starts the binary with `input` as its standard input (a file, so it ends
// where the text ends) and `directory` as its working directory.
inline StartedProgram start_program(const std::string& input,
                                    const ScratchDirectory& directory,
                                    const RunOptions& options = {}) {
  const fs::path io = directory.path().parent_path() /
                      (directory.path().filename().string() + ".io");
  fs::create_directory(io);
  write_file(io / "in", input);
  fs::path binary = TRAJECTORY_BINARY;
  if (options.user) {
    fs::permissions(io, fs::perms(0755));
    fs::copy_file(binary, io / "trajectory");
    binary = io / "trajectory";
  }
  const pid_t child = fork();
  if (child == 0) {
    // Signals as a shell in the foreground leaves them, whatever ours are.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ})
      signal(signal_number, SIG_DFL);
    for (const auto& setting : options.environment)
      putenv(const_cast<char*>(setting.c_str()));
    const int in = open((io / "in").c_str(), O_RDONLY);
    const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0)
      _exit(127);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    const auto& user = options.user;
    if (user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 ||
         setuid(user->uid) != 0))
      _exit(127);
    if (chdir(directory.path().c_str()) != 0) _exit(127);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return {child, io};
}

// Waits for a started program to end and collects what it said.
inline ProgramRun finish_program(const StartedProgram& program) {
  int wait_status = 0;
  waitpid(program.pid, &wait_status, 0);
  ProgramRun run;
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                      : 128 + WTERMSIG(wait_status);
  run.out = read_file(program.io / "out");
  run.err = read_file(program.io / "err");
  fs::remove_all(program.io);
  return run;
}

inline ProgramRun run_program(const std::string& input,
                              const ScratchDirectory& directory,
                              const RunOptions& options = {}) {
  return finish_program(start_program(input, directory, options));
}
