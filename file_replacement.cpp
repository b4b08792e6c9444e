#include "file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "number_text.h"

namespace {

// A named temporary file of the replacement in progress, for the signal
// handler, which may only read it: its directory and its name there.
// Written only while the clean-up signals are held.
volatile sig_atomic_t pending_directory = -1;
char pending_name[NAME_MAX + 1];

constexpr int kCleanUpSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set while a progress line is on standard error.
volatile sig_atomic_t progress_line_shown = 0;

void RemoveTemporaryAndDie(int signal_number) {
  if (pending_directory >= 0) unlinkat(pending_directory, pending_name, 0);
  if (progress_line_shown) (void)!write(STDERR_FILENO, "\r\033[K", 4);
  // The handler was installed to run once: raising again ends the process
  // the way the signal would have.
  raise(signal_number);
}

// Records (or, with no directory, clears) the pending temporary file.
void SetPendingTemporary(int directory, const std::string& name) {
  const CleanUpSignalsHeld held;
  pending_directory = -1;
  if (directory >= 0 && name.size() <= NAME_MAX) {
    name.copy(pending_name, name.size());
    pending_name[name.size()] = '\0';
    pending_directory = directory;
  }
}

std::error_code LastError() { return {errno, std::generic_category()}; }

struct PathParts {
  std::string directory;
  std::string name;
};

PathParts SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The rule of the kernel's fs.protected_symlinks, kept whether or not the
// kernel keeps it: in a sticky, world-writable directory (/tmp, say) a
// symbolic link is followed only when it belongs to the caller or to the
// directory's owner, so that nobody can plant a link there for another user
// to write through.
bool MayFollow(const struct stat& link, const std::string& directory) {
  struct stat place;
  if (stat(directory.c_str(), &place) != 0) return false;
  const bool shared = (place.st_mode & S_ISVTX) && (place.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == place.st_uid;
}

// Pushes the parts of `path` onto `parts` so that the first is on top.
void PushParts(std::string_view path, std::vector<std::string>& parts) {
  std::vector<std::string> in_order;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") in_order.emplace_back(part);
    at = slash + 1;
  }
  parts.insert(parts.end(), in_order.rbegin(), in_order.rend());
}

// `path` without its last part; `path` has no links, so ".." is just that.
std::string ParentOf(const std::string& path) {
  const PathParts parts = SplitPath(path);
  if (path.empty()) return path;  // the root is its own parent
  if (path == "." || parts.name == "..") return path + "/..";
  return parts.directory == "/" ? "" : parts.directory;
}

// Follows every symbolic link in `path`, as the kernel's walk does, to a
// path without links that names the same file. Its last part need not
// exist: a dangling link names the file that a plain open creates. Refuses
// a link that MayFollow() refuses.
WriteError ResolveLinks(const std::string& path, std::string& resolved) {
  constexpr int kMaxLinks = 40;  // as the kernel allows
  std::vector<std::string> parts;
  PushParts(path, parts);
  std::string done = path.starts_with('/') ? "" : ".";  // "" is the root
  for (int links = 0; !parts.empty();) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    if (part == "..") {
      done = ParentOf(done);
      continue;
    }
    std::string next = done + "/" + part;
    struct stat info;
    if (lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (++links > kMaxLinks)
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!MayFollow(info, done.empty() ? "/" : done)) {
      const std::string shown = next.starts_with("./") ? next.substr(2) : next;
      return WriteError("Permission denied: the symbolic link " + shown +
                        " belongs to another user of a shared directory");
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(next.c_str(), target, sizeof target);
    if (length < 0) return LastError();
    if (static_cast<std::size_t>(length) == sizeof target)
      return std::make_error_code(std::errc::filename_too_long);
    if (target[0] == '/') done.clear();
    PushParts({target, static_cast<std::size_t>(length)}, parts);
  }
  resolved = done.empty() ? "/" : done;
  return {};
}

// Opens `target` for writing as a plain open would, links followed by the
// kernel, but without waiting for a reader when it is a FIFO with none yet:
// that is told apart, and only then waited for.
Descriptor OpenAsPlainOpenWould(const char* target) {
  constexpr int kFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  Descriptor found(open(target, kFlags | O_NONBLOCK));
  if (!found && errno == ENXIO) {
    struct stat info;
    const int no_reader = errno;
    if (stat(target, &info) != 0 || !S_ISFIFO(info.st_mode)) {
      errno = no_reader;
      return found;
    }
    do {
      found = Descriptor(open(target, kFlags));
    } while (!found && errno == EINTR);
    return found;
  }
  const int flags = found ? fcntl(found.get(), F_GETFL) : -1;
  if (flags >= 0) fcntl(found.get(), F_SETFL, flags & ~O_NONBLOCK);
  return found;
}

// A name for the new file beside the target, short whatever the target's
// name, and hidden.
std::string HiddenName() {
  static std::mt19937_64 random{std::random_device{}()};
  constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".trajectory-";
  for (int i = 0; i < 8; ++i)
    name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// Gives the new file the old one's owner and group where the caller may
// (root may; others keep their own, or set a group they belong to), and its
// mode; set-id bits only when owner and group are both kept.
std::error_code KeepOwnerAndMode(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  struct stat now;
  if (fstat(fd, &now) != 0) return LastError();
  mode_t mode = old.st_mode & 07777;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid)
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (fchmod(fd, mode) != 0) return LastError();
  return {};
}

}  // namespace

namespace {
// The calling thread's holds, and its signal mask from before the first.
thread_local int holds = 0;
thread_local sigset_t mask_before_holds;
}  // namespace

CleanUpSignalsHeld::CleanUpSignalsHeld() {
  if (holds++ > 0) return;
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : kCleanUpSignals) sigaddset(&blocked, signal_number);
  pthread_sigmask(SIG_BLOCK, &blocked, &mask_before_holds);
}

CleanUpSignalsHeld::~CleanUpSignalsHeld() {
  if (--holds > 0) return;
  pthread_sigmask(SIG_SETMASK, &mask_before_holds, nullptr);
}

void SetProgressLineShown(bool shown) { progress_line_shown = shown; }

void RemoveTemporaryFileOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporaryAndDie;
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

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

Descriptor::~Descriptor() { Close(); }

int Descriptor::Release() { return std::exchange(fd_, -1); }

std::error_code Descriptor::Sync() {
#ifdef F_FULLFSYNC
  // macOS: fsync hands the data to the drive, which may keep it in its
  // cache; F_FULLFSYNC asks the drive to write it. Where the file system
  // does not take that, fsync does what can be done.
  if (fcntl(fd_, F_FULLFSYNC) == 0) return {};
#endif
  if (fsync(fd_) == 0 || errno == EINVAL) return {};
  return LastError();
}

std::error_code Descriptor::Close() {
  if (fd_ < 0) return {};
  return close(Release()) == 0 ? std::error_code{} : LastError();
}

std::error_code Descriptor::SyncAndClose() {
  const std::error_code synced = Sync();
  const std::error_code closed = Close();
  return synced ? synced : closed;
}

FileReplacement::~FileReplacement() { Abandon(); }

void FileReplacement::Abandon() {
  file_.Close();
  if (!temporary_.empty()) {
    unlinkat(directory_.get(), temporary_.c_str(), 0);
    SetPendingTemporary(-1, {});
    temporary_.clear();
  }
  directory_.Close();
  in_place_ = false;
}

WriteError FileReplacement::Open(const char* target,
                                 std::uintmax_t minimum_size) {
  Abandon();
  size_ = started_ = 0;
  std::string resolved;
  if (WriteError refused = ResolveLinks(target, resolved)) return refused;
  Descriptor found = OpenAsPlainOpenWould(target);
  if (!found) {
    if (errno != ENOENT) return LastError();
    return OpenReplacement(resolved, minimum_size, nullptr);
  }
  struct stat old;
  if (fstat(found.get(), &old) != 0) return LastError();
  if (S_ISREG(old.st_mode)) {
    found.Close();
    return OpenReplacement(resolved, minimum_size, &old);
  }
  // A device, a FIFO, a terminal: the table goes into it where it is.
  file_ = std::move(found);
  in_place_ = true;
  return {};
}

WriteError FileReplacement::OpenReplacement(const std::string& resolved,
                                            std::uintmax_t minimum_size,
                                            const struct stat* old) {
  const PathParts parts = SplitPath(resolved);
  // Opened now, so that a directory that cannot be synced at the end is
  // known before anything changes.
  directory_ = Descriptor(
      open(parts.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_) return LastError();
  name_ = parts.name;

  // The name must still hold what the kernel found there: the old file, or
  // nothing.
  struct stat now;
  const bool exists =
      fstatat(directory_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists != (old != nullptr) ||
      (old && (now.st_dev != old->st_dev || now.st_ino != old->st_ino))) {
    Abandon();
    return WriteError("it changed while it was being opened");
  }
  if (WriteError no_room = CheckRoom(minimum_size)) {
    Abandon();
    return no_room;
  }
  std::error_code error = CreateTemporary(old ? 0600 : 0666);
  if (!error && old) error = KeepOwnerAndMode(file_.get(), *old);
  if (error) Abandon();
  return error;
}

// The table is refused before it is begun when it cannot fit: `minimum_size`
// is a lower bound, so a table that passes may still fill the disk, and then
// fails as any write would.
WriteError FileReplacement::CheckRoom(std::uintmax_t minimum_size) const {
  struct statvfs space;
  // A file system that gives no sizes (f_blocks 0) is not judged.
  if (fstatvfs(directory_.get(), &space) == 0 && space.f_blocks > 0) {
    const std::uintmax_t free =
        std::uintmax_t{space.f_bavail} * std::uintmax_t{space.f_frsize};
    if (minimum_size > free)
      return WriteError("the table needs at least " + HumanSize(minimum_size) +
                        " and the file system has " + HumanSize(free) +
                        " free");
  }
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      minimum_size > limit.rlim_cur)
    return WriteError("the table needs at least " + HumanSize(minimum_size) +
                      " and the file-size limit is " +
                      HumanSize(limit.rlim_cur));
  return {};
}

std::error_code FileReplacement::CreateTemporary(mode_t mode) {
#if TRAJECTORY_LINUX_CALLS
  // Unnamed until the commit: whatever ends the process, nothing of it is
  // left behind.
  file_ = Descriptor(
      openat(directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (file_) return {};
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return LastError();
#endif
  // The file system (or the system) has no unnamed files: a named one.
  return TakeHiddenName([&](const std::string& name) {
    file_ = Descriptor(openat(directory_.get(), name.c_str(),
                              O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
    return static_cast<bool>(file_);
  });
}

// Gives an unnamed new file a hidden name beside the target, to rename.
std::error_code FileReplacement::NameTemporary() {
  if (!temporary_.empty()) return {};  // it was made with one
#if !TRAJECTORY_LINUX_CALLS
  // Only Linux makes unnamed files, so one always has a name elsewhere.
  return std::make_error_code(std::errc::function_not_supported);
#else
  const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
  return TakeHiddenName([&](const std::string& name) {
    if (linkat(AT_FDCWD, self.c_str(), directory_.get(), name.c_str(),
               AT_SYMLINK_FOLLOW) == 0)
      return true;
    return errno == ENOENT &&  // no /proc
           linkat(file_.get(), "", directory_.get(), name.c_str(),
                  AT_EMPTY_PATH) == 0;
  });
#endif
}

// Tries hidden names until `make(name)` makes one in the directory (it fails
// with EEXIST where the name is taken), and records it for the signal
// handler in the same step, so that no signal falls between.
template <class Make>
std::error_code FileReplacement::TakeHiddenName(Make make) {
  const CleanUpSignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = HiddenName();
    if (make(name)) {
      temporary_ = name;
      SetPendingTemporary(directory_.get(), temporary_);
      return {};
    }
    if (errno != EEXIST) return LastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code FileReplacement::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(file_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = LastError();
      Abandon();
      return error;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::size_t>(written);
  }
  if (!in_place_) StartWriteback();
  return {};
}

// Asks the kernel to start putting each finished stretch of the file on
// disk while the rest is still being made, so the sync at the end waits only
// for the last stretch. A hint: where it is missing or fails, the sync at the
// end does all the work, as it would anyway.
void FileReplacement::StartWriteback() {
#if TRAJECTORY_LINUX_CALLS && defined(SYNC_FILE_RANGE_WRITE)
  constexpr std::size_t kStretch = std::size_t{2} << 20;
  if (size_ - started_ < kStretch) return;
  sync_file_range(file_.get(), static_cast<off_t>(started_),
                  static_cast<off_t>(size_ - started_), SYNC_FILE_RANGE_WRITE);
  started_ = size_;
#endif
}

// The new file is synced before it is named, so that it is complete on disk
// before the rename makes it the target; the hidden name it gets lives only
// for the moment between.
WriteError FileReplacement::Commit() {
  if (in_place_) {
    in_place_ = false;
    return file_.SyncAndClose();
  }
  std::error_code error = file_.Sync();
  if (!error) error = NameTemporary();
  if (const std::error_code closed = file_.Close(); !error) error = closed;
  if (!error && renameat(directory_.get(), temporary_.c_str(), directory_.get(),
                         name_.c_str()) != 0)
    error = LastError();
  if (error) {
    Abandon();
    return error;
  }
  SetPendingTemporary(-1, {});
  temporary_.clear();
  if (const std::error_code unsynced = directory_.SyncAndClose())
    return WriteError(unsynced.message(), true);
  return {};
}
