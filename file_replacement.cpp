#include "file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The temporary file of the replacement in progress, for the signal handler,
// which may only read it. Written only while signals are blocked.
char pending_temporary[PATH_MAX + 1];
volatile sig_atomic_t temporary_pending = 0;

constexpr int kCleanUpSignals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_temporary_and_die(int signal_number) {
  if (temporary_pending) unlink(pending_temporary);
  // The handler was installed to run once: raising again ends the process
  // the way the signal would have.
  raise(signal_number);
}

// Holds the clean-up signals back for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : kCleanUpSignals)
      sigaddset(&blocked, signal_number);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Records (or, with an empty path, clears) the pending temporary file, with
// the signals held back so the handler never sees half a path. The program
// calls it only while no other thread of its own runs.
void set_pending_temporary(const std::string& path) {
  const SignalsHeld held;
  temporary_pending = 0;
  if (!path.empty() && path.size() <= PATH_MAX) {
    path.copy(pending_temporary, path.size());
    pending_temporary[path.size()] = '\0';
    temporary_pending = 1;
  }
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links from `path` to the file they finally name, which
// need not exist yet (a dangling link names the file a plain open creates).
std::error_code follow_links(std::string path, std::string& resolved) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      resolved = path;
      return {};
    }
    std::vector<char> link(static_cast<std::size_t>(PATH_MAX));
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return last_error();
    std::string next(link.data(), static_cast<std::size_t>(length));
    path = next.front() == '/' ? next : directory_of(path) + "/" + next;
  }
  return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

// Permission bits for the new file: those of the existing target, or 0666
// less the umask for a new one. Refuses a target that a plain open for
// writing would refuse (no permission, a directory, ...), without changing it.
std::error_code permissions_for(const std::string& target, mode_t& mode) {
  const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return last_error();
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
    return {};
  }
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  const std::error_code error = known ? std::error_code{} : last_error();
  close(fd);
  if (known) mode = info.st_mode & 07777;
  return error;
}

std::error_code sync_directory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  const bool synced = fsync(fd) == 0;
  const std::error_code error = synced ? std::error_code{} : last_error();
  close(fd);
  return error;
}

}  // namespace

void RemoveTemporaryFileOnSignals() {
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_die;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kCleanUpSignals) {
    struct sigaction current;
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler != SIG_IGN)
      sigaction(signal_number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

FileReplacement::~FileReplacement() { Abandon(); }

void FileReplacement::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    set_pending_temporary({});
  }
  temporary_.clear();
}

std::error_code FileReplacement::Open(const char* target) {
  Abandon();
  size_ = started_ = 0;
  if (auto error = follow_links(target, target_)) return error;
  mode_t mode = 0;
  if (auto error = permissions_for(target_, mode)) return error;

  const auto slash = target_.rfind('/');
  std::string name =
      slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string pattern = directory_of(target_) + "/." + name + ".XXXXXX";
  {
    // Created and recorded as one step, so a signal cannot fall between.
    const SignalsHeld held;
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return last_error();
    temporary_ = pattern;
    set_pending_temporary(temporary_);
  }
  if (fchmod(fd_, mode) != 0) {
    const std::error_code error = last_error();
    Abandon();
    return error;
  }
  return {};
}

std::error_code FileReplacement::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_error();
      Abandon();
      return error;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::size_t>(written);
  }
  StartWriteback();
  return {};
}

// Asks the kernel to start putting each finished stretch of the file on
// disk while the rest is still being made, so the sync at the end waits only
// for the last stretch. A hint: where it is missing or fails, the sync at the
// end does all the work, as it would anyway.
void FileReplacement::StartWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
  constexpr std::size_t kStretch = std::size_t{2} << 20;
  if (size_ - started_ < kStretch) return;
  sync_file_range(fd_, static_cast<off_t>(started_),
                  static_cast<off_t>(size_ - started_), SYNC_FILE_RANGE_WRITE);
  started_ = size_;
#endif
}

std::error_code FileReplacement::Commit() {
  const bool synced = fsync(fd_) == 0;
  std::error_code error = synced ? std::error_code{} : last_error();
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!error && !closed) error = last_error();
  if (!error && rename(temporary_.c_str(), target_.c_str()) != 0)
    error = last_error();
  if (error) {
    Abandon();
    return error;
  }
  set_pending_temporary({});
  temporary_.clear();
  return sync_directory(directory_of(target_));
}
