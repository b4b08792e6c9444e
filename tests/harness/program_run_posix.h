#pragma once

// Starting the real binary on POSIX systems: fork and exec, as another
// user, under resource limits, or on a pseudo-terminal.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#if __has_include(<pty.h>)
#include <pty.h>  // forkpty: Linux
#elif __has_include(<util.h>)
#include <util.h>  // macOS, NetBSD, OpenBSD
#else
#include <libutil.h>  // FreeBSD
#endif
#include <pwd.h>
#include <signal.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/program_run.h"

inline fs::path MakeScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "trajectory.XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  return pattern;
}

struct User {
  uid_t uid;
  gid_t gid;
};

// Permission checks bind every user but root. Run as root, the tests that
// need them run the program as "nobody"; otherwise as the user running them.
inline std::optional<User> UnprivilegedUser() {
  if (geteuid() != 0) return User{geteuid(), getegid()};
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return User{nobody->pw_uid, nobody->pw_gid};
}

// Makes a forked child `user`, with no supplementary groups. Only root may
// become another user; anyone else already is the only user he can be, as
// UnprivilegedUser gives him, and stays as he is. False when refused.
inline bool BecomeUser(const User& user) {
  if (geteuid() != 0) return user.uid == geteuid() && user.gid == getegid();
  return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 &&
         setuid(user.uid) == 0;
}

// Where the program's standard output goes.
enum class Output {
  kCollected,   // a file, read back as ProgramRun::out
  kFull,        // /dev/full: every write fails with ENOSPC
  kClosed,      // no descriptor at all
  kBrokenPipe,  // a pipe whose reader has gone: EPIPE, and SIGPIPE
};

// How to start the program beyond its input and directory.
struct RunOptions {
  std::vector<std::string> environment = {};  // "NAME=value", added to ours
  std::optional<User> user = {};  // run a reachable copy of the binary as them
  // Resource limits, as by ulimit: RLIMIT_FSIZE in bytes, and so on.
  std::vector<std::pair<int, rlim_t>> limits = {};
  std::vector<std::string> arguments = {};         // after the program's name
  std::optional<fs::path> input_from = {};         // in place of `input`
  std::optional<int> input_descriptor = {};        // in place of both
  std::optional<fs::path> working_directory = {};  // in place of `directory`
  Output output = Output::kCollected;
  bool without_proc = false;  // an empty /proc: see HideProc
};

// The path that --help names for the plot script `name`: where the build's
// prefix puts it.
inline std::string ShownPlotScript(const std::string& name) {
  return name == "convergence.gp"  ? TRAJECTORY_CONVERGENCE_SCRIPT
         : name == "best_angle.gp" ? TRAJECTORY_BEST_ANGLE_SCRIPT
                                   : TRAJECTORY_PLOT_SCRIPT;
}

// Puts an empty tmpfs over /proc for the calling process alone, in a mount
// namespace of its own whose mounts reach no other; needs root, and Linux.
// False when refused.
inline bool HideProc() {
#if defined(__linux__)
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") == 0;
#else
  return false;
#endif
}

// Whether HideProc works here, tried in a child.
inline bool CanHideProc() {
  const pid_t child = fork();
  if (child == 0) _exit(HideProc() ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The argument vector for execv: the binary, then `arguments`.
inline std::vector<char*> ArgumentVector(
    const fs::path& binary, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The environment for the child, as execve takes it: ours, with each of
// `settings` ("NAME=value") in place of ours of that name or added.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::vector<std::string>& settings) {
    const auto name_of = [](const std::string& setting) {
      return setting.substr(0, setting.find('='));
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string inherited = *entry;
      if (std::none_of(settings.begin(), settings.end(), [&](const auto& s) {
            return name_of(s) == name_of(inherited);
          }))
        texts_.push_back(inherited);
    }
    texts_.insert(texts_.end(), settings.begin(), settings.end());
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Puts standard output where `output` says, in a child about to exec.
inline bool RedirectOutput(Output output) {
  int pipe_ends[2];
  switch (output) {
    case Output::kCollected:
      return true;
    case Output::kFull: {
      const int full = open("/dev/full", O_WRONLY);
      return full >= 0 && dup2(full, 1) == 1 && close(full) == 0;
    }
    case Output::kClosed:
      return close(1) == 0;
    case Output::kBrokenPipe:
      return pipe(pipe_ends) == 0 && close(pipe_ends[0]) == 0 &&
             dup2(pipe_ends[1], 1) == 1 && close(pipe_ends[1]) == 0;
  }
  return false;
}

// A started program: its process and the files its streams go to.
struct StartedProgram {
  pid_t pid;
  fs::path io;
};

// Starts the binary with `input` as its standard input (a file, so it ends
// where the text ends) and `directory` as its working directory.
inline StartedProgram StartProgram(const std::string& input,
                                   const ScratchDirectory& directory,
                                   const RunOptions& options = {}) {
  const fs::path io = MakeStreamsDirectory(directory, input);
  fs::path binary = TRAJECTORY_BINARY;
  if (options.user) {
    fs::permissions(io, fs::perms(0755));
    fs::copy_file(binary, io / "trajectory");
    binary = io / "trajectory";
  }
  // Everything the child needs, its environment too, is made before the
  // fork: other threads of the tests may hold the allocator's lock at that
  // moment, and the child only makes system calls until it execs.
  const fs::path input_path = options.input_from.value_or(io / "in");
  const fs::path out_path = io / "out", err_path = io / "err";
  const fs::path work = options.working_directory.value_or(directory.path());
  const std::vector<char*> argv = ArgumentVector(binary, options.arguments);
  const ChildEnvironment environment(options.environment);
  const pid_t child = fork();
  if (child == 0) {
    // Signals as a shell in the foreground leaves them, whatever ours are.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE})
      signal(signal_number, SIG_DFL);
    const int in = options.input_descriptor
                       ? *options.input_descriptor
                       : open(input_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || !RedirectOutput(options.output))
      _exit(127);
    if (options.without_proc && !HideProc()) _exit(127);
    if (options.user && !BecomeUser(*options.user)) _exit(127);
    // The limits come once the child is the user: a limit of processes set
    // before would be weighed at the change against every process that user
    // has, other tests' too, and the exec refused for them.
    for (const auto& [resource, value] : options.limits) {
      const rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0) _exit(127);
    }
    if (chdir(work.c_str()) != 0) _exit(127);
    execve(binary.c_str(), argv.data(), environment.get());
    _exit(127);
  }
  return {child, io};
}

// Waits for a started program to end and collects what it said.
inline ProgramRun FinishProgram(const StartedProgram& program) {
  int wait_status = 0;
  waitpid(program.pid, &wait_status, 0);
  ProgramRun run;
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                      : 128 + WTERMSIG(wait_status);
  run.out = ReadFile(program.io / "out");
  run.err = ReadFile(program.io / "err");
  fs::remove_all(program.io);
  return run;
}

// One step of a conversation at a terminal: once what the terminal shows
// ends with `wait_for`, type `type`.
struct Exchange {
  std::string wait_for;
  std::string type;
};

struct TerminalRun {
  int status = -1;    // exit status, or 128 + signal number
  std::string shown;  // all the terminal showed: prompts, echo, messages
};

// Runs the binary on a pseudo-terminal of its own (standard input, output
// and error), in `directory`, with `arguments`, typing each answer once its
// prompt is shown (or what is shown ends with the text waited for),
// and collects all the terminal shows until the program ends.
inline TerminalRun RunOnTerminal(
    const std::vector<Exchange>& conversation,
    const ScratchDirectory& directory,
    const std::vector<std::string>& arguments = {}) {
  const fs::path binary = TRAJECTORY_BINARY;
  const std::vector<char*> argv = ArgumentVector(binary, arguments);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    if (chdir(directory.path().c_str()) != 0) _exit(127);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  TerminalRun run;
  std::size_t next = 0;
  for (char buffer[4096];;) {
    for (; next < conversation.size() &&
           run.shown.ends_with(conversation[next].wait_for);
         ++next) {
      const std::string& text = conversation[next].type;
      if (write(terminal, text.data(), text.size()) < 0) break;
    }
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 30000) <= 0) break;  // the program is stuck
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: the program has ended
    run.shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                      : 128 + WTERMSIG(wait_status);
  return run;
}

// A process of another user doing `move` over and over, for as long as it
// lives: an attacker racing the program. `move` runs in a forked child, so it
// may only make system calls on what was prepared before.
class Attacker {
 public:
  template <class Move>
  Attacker(const User& user, Move move) {
    pid_ = fork();
    if (pid_ == 0) {
      if (!BecomeUser(user)) _exit(127);
      for (;;) move();
    }
  }
  ~Attacker() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

#if defined(__linux__)
// The processes that hold open the file `info`, which has lost its last
// name, once `directory`'s, as /proc shows those this process may see. The
// name /proc gives the file must be in `directory` too: once freed, its
// inode number may be another file's, an unnamed one of a test running
// beside this one, say.
inline std::vector<pid_t> ProcessesHolding(const struct stat& info,
                                           const fs::path& directory) {
  std::vector<pid_t> holders;
  const std::string within = fs::canonical(directory).string() + '/';
  for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    for (fs::directory_iterator fd(process.path() / "fd", error);
         !error && fd != fs::directory_iterator(); fd.increment(error)) {
      struct stat held;
      std::error_code unread;
      const std::string held_name = fs::read_symlink(fd->path(), unread);
      if (stat(fd->path().c_str(), &held) == 0 && held.st_nlink == 0 &&
          held.st_dev == info.st_dev && held.st_ino == info.st_ino &&
          held_name.starts_with(within)) {
        holders.push_back(std::stoi(name));
        break;
      }
    }
  }
  return holders;
}

// The processes this process may see whose parent is `parent`, or whose
// working directory is `directory`, as /proc shows them.
inline std::vector<pid_t> ProcessesLeftBy(pid_t parent,
                                          const fs::path& directory) {
  std::vector<pid_t> left;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path cwd = fs::read_symlink(process.path() / "cwd", error);
    // The parent is the fourth field of stat, after the name in parentheses.
    std::ifstream stat_file(process.path() / "stat");
    std::string stat_line;
    std::getline(stat_file, stat_line);
    const std::size_t name_end = stat_line.rfind(')');
    std::istringstream fields(
        name_end == std::string::npos ? "" : stat_line.substr(name_end + 1));
    char state = 0;
    pid_t parent_of = 0;
    fields >> state >> parent_of;
    if ((!error && cwd == directory) || (fields && parent_of == parent))
      left.push_back(std::stoi(name));
  }
  return left;
}

#endif  // defined(__linux__)
