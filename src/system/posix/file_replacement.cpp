#include "system/file_replacement.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif
#if TRAJECTORY_LINUX_CALLS
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "system/cleanup.h"
#include "system/posix/link_walk.h"

// What a new file takes from the old one it replaces.
struct FileAttributes {
  bool from_old_file = false;  // there is an old file to take them from
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission and set-id bits
  // Extended attributes, the ACL (system.posix_acl_access) among them:
  // names and values.
  std::vector<std::pair<std::string, std::string>> extended;

  bool operator==(const FileAttributes&) const = default;
};

namespace {

// Walks made at most when the name keeps changing under a replacement.
constexpr int kMaxWalks = 8;

// Extended attributes, in Linux's calls, whichever paths the build takes.
// Other systems spell them otherwise (macOS adds options, the BSDs have
// extattr_*): there a file has none that is seen here, and none is kept.
#if defined(__linux__)
constexpr bool kHasAttributes = true;
constexpr int kNoSuchAttribute = ENODATA;
ssize_t ListAttributes(const char* path, char* names, std::size_t size) {
  return listxattr(path, names, size);
}
ssize_t ListAttributes(int fd, char* names, std::size_t size) {
  return flistxattr(fd, names, size);
}
ssize_t GetAttribute(const char* path, const char* name, char* value,
                     std::size_t size) {
  return getxattr(path, name, value, size);
}
ssize_t GetAttribute(int fd, const char* name, char* value, std::size_t size) {
  return fgetxattr(fd, name, value, size);
}
int SetAttribute(int fd, const char* name, const std::string& value) {
  return fsetxattr(fd, name, value.data(), value.size(), 0);
}
int RemoveAttribute(int fd, const char* name) { return fremovexattr(fd, name); }
#else
constexpr bool kHasAttributes = false;
constexpr int kNoSuchAttribute = ENOATTR;
int NotHere() {
  errno = ENOTSUP;
  return -1;
}
ssize_t ListAttributes(const char*, char*, std::size_t) { return NotHere(); }
ssize_t ListAttributes(int, char*, std::size_t) { return NotHere(); }
ssize_t GetAttribute(const char*, const char*, char*, std::size_t) {
  return NotHere();
}
ssize_t GetAttribute(int, const char*, char*, std::size_t) { return NotHere(); }
int SetAttribute(int, const char*, const std::string&) { return NotHere(); }
int RemoveAttribute(int, const char*) { return NotHere(); }
#endif

// The extended attribute that holds a file's access ACL.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The path under /proc that opens, links or reads the very file `fd` holds,
// following nothing on the way; empty where there is no such path.
std::string ProcPathOf(int fd) {
#if TRAJECTORY_LINUX_CALLS
  static const bool there = access("/proc/self/fd", X_OK) == 0;
  if (there) return "/proc/self/fd/" + std::to_string(fd);
#else
  (void)fd;
#endif
  return {};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens for writing, with `flags`, the file the walk found. Through /proc
// it is that file whatever has moved since; elsewhere it is opened by name
// and must be the file that was found.
Descriptor ReopenForWriting(const WalkEnd& found, int flags) {
  flags |= O_WRONLY | O_NOCTTY | O_CLOEXEC;
  if (const std::string self = ProcPathOf(found.file.get()); !self.empty())
    return Descriptor(open(self.c_str(), flags));
  if (!found.directory) {
    errno = ENOENT;
    return Descriptor();
  }
  Descriptor opened(
      openat(found.directory.get(), found.name.c_str(), flags | O_NOFOLLOW));
  struct stat now;
  if (opened && (fstat(opened.get(), &now) != 0 || !SameFile(now, found.info)))
    return errno = EAGAIN, Descriptor();
  return opened;
}

// Opens a device, FIFO or terminal the walk found, to write it in place,
// without waiting for a reader when it is a FIFO with none yet: that is told
// apart, and only then waited for.
Descriptor OpenInPlace(const WalkEnd& found) {
  Descriptor opened = ReopenForWriting(found, O_NONBLOCK);
  if (!opened && errno == ENXIO && S_ISFIFO(found.info.st_mode)) {
    do {
      opened = ReopenForWriting(found, 0);
    } while (!opened && errno == EINTR);
    return opened;
  }
  const int flags = opened ? fcntl(opened.get(), F_GETFL) : -1;
  if (flags >= 0) fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK);
  return opened;
}

// Whether the regular file found is the one open for writing as standard
// output (`>> log` with Myfile.txt a link to /dev/stdout).
bool IsStandardOutput(const struct stat& found) {
  struct stat out;
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
         fstat(STDOUT_FILENO, &out) == 0 && SameFile(out, found);
}

// Whether the caller may write the old file, as a plain open would judge it
// (mode, ACL, read-only file system, immutable), without opening it.
std::error_code MayWrite(const WalkEnd& found) {
  const std::string self = ProcPathOf(found.file.get());
  const int allowed = self.empty()
                          ? faccessat(found.directory.get(), found.name.c_str(),
                                      W_OK, AT_EACCESS)
                          : faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS);
  return allowed == 0 ? std::error_code{} : LastError();
}

// The rule of the kernel's fs.protected_fifos and fs.protected_regular,
// judged on the directory held, whatever the kernel's setting: in a sticky,
// world-writable directory a FIFO or regular file is used only when it
// belongs to the caller or to the directory's owner. Another user's could
// hold the table back with no reader, or take it and then change it.
WriteError MayUseInSharedDirectory(const WalkEnd& found) {
  const mode_t type = found.info.st_mode & S_IFMT;
  if (!found.directory || (type != S_IFREG && type != S_IFIFO)) return {};
  struct stat place;
  if (fstat(found.directory.get(), &place) != 0) return LastError();
  const bool shared = (place.st_mode & S_ISVTX) && (place.st_mode & S_IWOTH);
  if (!shared || found.info.st_uid == geteuid() ||
      found.info.st_uid == place.st_uid)
    return {};
  return WriteError("Permission denied: " + found.name +
                    " belongs to another user of a shared directory");
}

// Whether the caller may use the blocks a file system keeps for root
// (CAP_SYS_RESOURCE).
bool MayUseReservedBlocks() {
#if TRAJECTORY_LINUX_CALLS
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) == 0)
    return data[CAP_SYS_RESOURCE / 32].effective &
           (1u << (CAP_SYS_RESOURCE % 32));
#endif
  return geteuid() == 0;
}

// A new file without a name in `directory`, or none (errno says why).
Descriptor OpenUnnamedFile(int directory, mode_t mode) {
#if TRAJECTORY_LINUX_CALLS && defined(O_TMPFILE)
  return Descriptor(
      openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
#else
  (void)directory, (void)mode;
  errno = EOPNOTSUPP;
  return Descriptor();
#endif
}

// Gives the unnamed file `file` the name `name` in `directory`.
bool LinkUnnamedFile(int file, int directory, const char* name) {
  if (const std::string self = ProcPathOf(file); !self.empty())
    return linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW) ==
           0;
#if TRAJECTORY_LINUX_CALLS && defined(AT_EMPTY_PATH)
  return linkat(file, "", directory, name, AT_EMPTY_PATH) == 0;
#else
  errno = EOPNOTSUPP;
  return false;
#endif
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

// Reads what `read(buffer, size)` gives into `bytes`, growing it as needed:
// for the lists and values of extended attributes.
template <class Read>
std::error_code ReadAll(Read read, std::vector<char>& bytes) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return LastError();
    bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got = read(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return {};
    }
    if (errno != ERANGE) return LastError();  // grown meanwhile: again
  }
}

bool NotSupported(int error) { return error == ENOTSUP || error == ENOSYS; }

// An attribute the caller may not read or set (trusted.*, security.* for
// another than root) stays behind; the ACL never does.
bool MayStayBehind(const std::string& name, int error) {
  return name != kAccessAcl &&
         (error == EPERM || error == EACCES || NotSupported(error));
}

// Opens the old file, found as `name` in `directory` with status `seen`, to
// read its extended attributes where /proc cannot name it: by name,
// following nothing, waiting for nothing, and only when it is still the
// file that was found.
Descriptor OpenToRead(int directory, const std::string& name,
                      const struct stat& seen) {
  Descriptor opened(
      openat(directory, name.c_str(),
             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now;
  if (opened && (fstat(opened.get(), &now) != 0 || !SameFile(now, seen)))
    return errno = EAGAIN, Descriptor();
  return opened;
}

// Reads the extended attributes of the old file (held as `old`, and found
// as `name` in `directory` with status `seen`): its ACL, user.* attributes
// and whatever else there is. A file system without them is no error; an
// old file they cannot be read from is, for then its ACL would be lost.
std::error_code ReadExtendedAttributes(int old, int directory,
                                       const std::string& name,
                                       const struct stat& seen,
                                       FileAttributes& attributes) {
  attributes.extended.clear();
  if (!kHasAttributes) return {};
  const std::string from = ProcPathOf(old);
  Descriptor opened;
  if (from.empty() && !(opened = OpenToRead(directory, name, seen)))
    return LastError();
  const auto list = [&](char* names, std::size_t size) {
    return from.empty() ? ListAttributes(opened.get(), names, size)
                        : ListAttributes(from.c_str(), names, size);
  };
  const auto get = [&](const char* attribute, char* bytes, std::size_t size) {
    return from.empty() ? GetAttribute(opened.get(), attribute, bytes, size)
                        : GetAttribute(from.c_str(), attribute, bytes, size);
  };
  std::vector<char> names, value;
  if (const std::error_code error = ReadAll(list, names))
    return NotSupported(error.value()) ? std::error_code{} : error;
  for (std::size_t at = 0; at < names.size();) {
    const std::string attribute(&names[at]);
    at += attribute.size() + 1;
    const std::error_code error = ReadAll(
        [&](char* bytes, std::size_t size) {
          return get(attribute.c_str(), bytes, size);
        },
        value);
    if (!error)
      attributes.extended.emplace_back(attribute,
                                       std::string(value.begin(), value.end()));
    else if (error.value() != kNoSuchAttribute &&
             !MayStayBehind(attribute, error.value()))
      return error;
  }
  return {};
}

// Removes from the new file `file` every extended attribute that
// `attributes` has not, but its ACL (WriteExtendedAttributes sees to that):
// for attributes set again after the name came to hold another old file,
// so that nothing of the first one stays. One the caller may not remove
// stays, as it could not have been set either.
std::error_code RemoveExtendedAttributesNotIn(
    int file, const FileAttributes& attributes) {
  std::vector<char> names;
  if (const std::error_code error = ReadAll(
          [&](char* list, std::size_t size) {
            return ListAttributes(file, list, size);
          },
          names))
    return NotSupported(error.value()) ? std::error_code{} : error;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(&names[at]);
    at += name.size() + 1;
    const bool wanted =
        name == kAccessAcl ||
        std::any_of(attributes.extended.begin(), attributes.extended.end(),
                    [&](const auto& kept) { return kept.first == name; });
    if (!wanted && RemoveAttribute(file, name.c_str()) != 0 &&
        errno != kNoSuchAttribute && !MayStayBehind(name, errno))
      return LastError();
  }
  return {};
}

// Gives the new file `file` the old file's extended attributes, as
// cp --preserve=all does. An ACL that cannot be set is an error, for without
// it the mode alone would say who may read and write, which is not what the
// old file said; and a new file that got an ACL from its directory while the
// old one had none loses it.
std::error_code WriteExtendedAttributes(int file,
                                        const FileAttributes& attributes) {
  bool had_acl = false;
  for (const auto& [name, value] : attributes.extended) {
    had_acl |= name == kAccessAcl;
    if (SetAttribute(file, name.c_str(), value) != 0 &&
        !MayStayBehind(name, errno))
      return LastError();
  }
  if (!had_acl) (void)RemoveAttribute(file, kAccessAcl);
  return {};
}

}  // namespace

// What a replacement holds, in the states listed in file_replacement.h.
class FileReplacement::State {
 public:
  WriteError Open(const char* target, std::uintmax_t minimum_size);
  std::error_code Write(std::string_view bytes);
  WriteError Commit();
  void Abandon();

 private:
  void StartWriteback();
  WriteError OpenFound(WalkEnd found, std::uintmax_t minimum_size);
  WriteError OpenReplacement(WalkEnd found, std::uintmax_t minimum_size);
  WriteError CheckRoom(std::uintmax_t minimum_size) const;
  std::error_code CreateTemporary(mode_t mode);
  std::error_code NameTemporary();
  template <class Make>
  std::error_code TakeHiddenName(Make make);
  std::error_code ReadWhatTheOldFileHad(FileAttributes& attributes) const;
  std::error_code KeepWhatTheOldFileHad(const FileAttributes& old);
  bool NameHoldsWhatWasFound() const;
  WriteError WalkAgain();
  WriteError RenameOverTarget();
  WriteError RemoveHiddenNameLeft(const struct stat& ours);

  std::string target_;       // the path given, to walk again
  Descriptor start_;         // where the walk started
  Descriptor file_;          // the new file, or the special file itself
  bool in_place_ = false;    // file_ is the target itself
  Descriptor directory_;     // the target's directory, when replacing
  std::string name_;         // the target's name in directory_
  Descriptor old_;           // the old file, as the walk holds it (see WalkEnd)
  bool has_old_ = false;     // there is an old file
  struct stat old_info_ {};  // its status
  std::string temporary_;    // the new file's name in directory_, once named
  std::size_t size_ = 0;     // bytes written so far
  std::size_t started_ = 0;  // bytes whose writeback has been started
};

FileReplacement::FileReplacement() : state_(std::make_unique<State>()) {}

FileReplacement::~FileReplacement() { state_->Abandon(); }

WriteError FileReplacement::Open(const char* target,
                                 std::uintmax_t minimum_size) {
  return state_->Open(target, minimum_size);
}

std::error_code FileReplacement::Write(std::string_view bytes) {
  return state_->Write(bytes);
}

WriteError FileReplacement::Commit() { return state_->Commit(); }

void FileReplacement::State::Abandon() {
  file_.Close();
  if (!temporary_.empty()) {
    unlinkat(directory_.get(), temporary_.c_str(), 0);
    ClearPendingTemporary();
    temporary_.clear();
  }
  directory_.Close();
  old_.Close();
  has_old_ = false;
  in_place_ = false;
}

WriteError FileReplacement::State::Open(const char* target,
                                        std::uintmax_t minimum_size) {
  Abandon();
  SetReplacedFileInPlace(false);
  size_ = started_ = 0;
  target_ = target;
  start_ = Descriptor(openat(AT_FDCWD, ".", kWalkDirectoryFlags));
  if (!start_) return LastError();
  WalkEnd found;
  if (WriteError refused = WalkToFile(start_.get(), target_, found))
    return refused;
  return OpenFound(std::move(found), minimum_size);
}

WriteError FileReplacement::State::OpenFound(WalkEnd found,
                                             std::uintmax_t minimum_size) {
  if (!found.exists()) return OpenReplacement(std::move(found), minimum_size);
  const mode_t type = found.info.st_mode & S_IFMT;
  if (type == S_IFDIR) return std::make_error_code(std::errc::is_a_directory);
  if (WriteError refused = MayUseInSharedDirectory(found)) return refused;
  if (type == S_IFREG && IsStandardOutput(found.info)) {
    // Written where standard output stands, after the prompts.
    file_ = Descriptor(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!file_) return LastError();
    in_place_ = true;
    return {};
  }
  if (type == S_IFREG) {
    if (const std::error_code refused = MayWrite(found)) return refused;
    return OpenReplacement(std::move(found), minimum_size);
  }
  // A device, a FIFO, a terminal: the text goes into it where it is.
  file_ = OpenInPlace(found);
  if (!file_) return LastError();
  in_place_ = true;
  return {};
}

WriteError FileReplacement::State::OpenReplacement(
    WalkEnd found, std::uintmax_t minimum_size) {
  // Opened now, so that a directory that cannot be synced at the end is
  // known before anything changes.
  directory_ = Descriptor(
      openat(found.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_) return LastError();
  name_ = found.name;
  has_old_ = found.exists();
  old_ = std::move(found.file);
  old_info_ = found.info;
  if (WriteError no_room = CheckRoom(minimum_size)) {
    Abandon();
    return no_room;
  }
  if (const std::error_code error = CreateTemporary(has_old_ ? 0600 : 0666)) {
    Abandon();
    return error;
  }
  return {};
}

// The file is refused before it is begun when it cannot fit: `minimum_size`
// is a lower bound, so a file that passes may still fill the disk, and then
// fails as any write would. The caller says the numbers in its own words.
WriteError FileReplacement::State::CheckRoom(
    std::uintmax_t minimum_size) const {
  const auto too_large = [&](WriteError::Room limit, std::errc code,
                             std::uintmax_t available) {
    WriteError refused(std::make_error_code(code));
    refused.short_of = limit;
    refused.needed = minimum_size;
    refused.available = available;
    return refused;
  };
  struct statvfs space;
  // A file system that gives no sizes (f_blocks 0) is not judged.
  if (fstatvfs(directory_.get(), &space) == 0 && space.f_blocks > 0) {
    const std::uintmax_t blocks =
        MayUseReservedBlocks() ? space.f_bfree : space.f_bavail;
    const std::uintmax_t free = blocks * std::uintmax_t{space.f_frsize};
    if (minimum_size > free)
      return too_large(WriteError::Room::kFileSystem,
                       std::errc::no_space_on_device, free);
  }
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      minimum_size > limit.rlim_cur)
    return too_large(WriteError::Room::kFileSizeLimit,
                     std::errc::file_too_large, limit.rlim_cur);
  return {};
}

std::error_code FileReplacement::State::CreateTemporary(mode_t mode) {
  // Unnamed until the commit: whatever ends the process, nothing of it is
  // left behind.
  file_ = OpenUnnamedFile(directory_.get(), mode);
  if (file_) return {};
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return LastError();
  // The file system has no unnamed files: a named one.
  return TakeHiddenName([&](const std::string& name) {
    file_ = Descriptor(openat(directory_.get(), name.c_str(),
                              O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
    return static_cast<bool>(file_);
  });
}

// Gives an unnamed new file a hidden name beside the target, to rename.
std::error_code FileReplacement::State::NameTemporary() {
  if (!temporary_.empty()) return {};  // it was made with one, or named
  return TakeHiddenName([&](const std::string& name) {
    return LinkUnnamedFile(file_.get(), directory_.get(), name.c_str());
  });
}

// Tries hidden names until `make(name)` makes one in the directory (it fails
// with EEXIST where the name is taken), and records it for the clean-up in
// the same step, so that no signal falls between.
template <class Make>
std::error_code FileReplacement::State::TakeHiddenName(Make make) {
  const CleanUpSignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = HiddenName();
    if (make(name)) {
      temporary_ = name;
      SetPendingTemporary(directory_.get(), temporary_.c_str());
      return {};
    }
    if (errno != EEXIST) return LastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code FileReplacement::State::Write(std::string_view bytes) {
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
void FileReplacement::State::StartWriteback() {
#if TRAJECTORY_LINUX_CALLS && defined(SYNC_FILE_RANGE_WRITE)
  constexpr std::size_t kStretch = std::size_t{2} << 20;
  if (size_ - started_ < kStretch) return;
  sync_file_range(file_.get(), static_cast<off_t>(started_),
                  static_cast<off_t>(size_ - started_), SYNC_FILE_RANGE_WRITE);
  started_ = size_;
#endif
}

// What the new file is to take from the old one: its owner, group and mode
// and its extended attributes.
std::error_code FileReplacement::State::ReadWhatTheOldFileHad(
    FileAttributes& attributes) const {
  attributes = {};
  if (!has_old_) return {};
  // As it is now, not as the walk saw it: a chmod meanwhile counts. It
  // must still be the file the walk found (or it went: walk again).
  struct stat now;
  if (old_ ? fstat(old_.get(), &now) != 0
           : fstatat(directory_.get(), name_.c_str(), &now,
                     AT_SYMLINK_NOFOLLOW) != 0)
    return LastError();
  if (!SameFile(now, old_info_))
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  attributes.from_old_file = true;
  attributes.owner = now.st_uid;
  attributes.group = now.st_gid;
  attributes.mode = now.st_mode & 07777;
  return ReadExtendedAttributes(old_.get(), directory_.get(), name_, old_info_,
                                attributes);
}

// Gives the new file the old one's owner and group where the caller may
// (root may; others keep their own, or set a group they belong to), its
// extended attributes, and last its mode, once nothing more is written or
// changed: a write or a change of owner would clear set-id bits. Set-id bits
// stay only when owner and group are both kept. The mode set is the old
// file's whole mode, so an ACL's mask comes out as it was.
std::error_code FileReplacement::State::KeepWhatTheOldFileHad(
    const FileAttributes& old) {
  if (!old.from_old_file) return {};
  if (fchown(file_.get(), old.owner, old.group) != 0)
    (void)fchown(file_.get(), static_cast<uid_t>(-1), old.group);
  if (const std::error_code error = WriteExtendedAttributes(file_.get(), old))
    return error;
  struct stat now;
  if (fstat(file_.get(), &now) != 0) return LastError();
  mode_t mode = old.mode;
  if (now.st_uid != old.owner || now.st_gid != old.group)
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (fchmod(file_.get(), mode) != 0) return LastError();
  return {};
}

// Whether the target's name still holds what the walk found: the old file,
// or nothing.
bool FileReplacement::State::NameHoldsWhatWasFound() const {
  struct stat now;
  const bool exists =
      fstatat(directory_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists) return errno == ENOENT && !has_old_;
  return has_old_ && SameFile(now, old_info_);
}

// After another run replaced the target: the same walk again, which must
// end in the same directory at a regular file the caller may write, or at
// nothing.
WriteError FileReplacement::State::WalkAgain() {
  WalkEnd found;
  if (WriteError refused = WalkToFile(start_.get(), target_, found))
    return refused;
  struct stat here, there;
  if (!found.directory || fstat(directory_.get(), &here) != 0 ||
      fstat(found.directory.get(), &there) != 0 || !SameFile(here, there) ||
      found.name != name_ || (found.exists() && !S_ISREG(found.info.st_mode)))
    return WriteError("it changed while it was being written");
  if (WriteError refused = MayUseInSharedDirectory(found)) return refused;
  if (found.exists())
    if (const std::error_code refused = MayWrite(found)) return refused;
  has_old_ = found.exists();
  old_ = std::move(found.file);
  old_info_ = found.info;
  return {};
}

// A rename of one name over another name of the same file does nothing and
// succeeds: when the target already was the new file (`ours`), linked there
// by someone who may, its hidden name is still there after the rename, and
// goes now. The target must then hold the new file.
WriteError FileReplacement::State::RemoveHiddenNameLeft(
    const struct stat& ours) {
  struct stat left, target;
  if (fstatat(directory_.get(), temporary_.c_str(), &left,
              AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? WriteError() : WriteError(LastError());
  if (!SameFile(left, ours)) return {};  // renamed; another file took it
  if (fstatat(directory_.get(), name_.c_str(), &target, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !SameFile(target, ours))
    return WriteError("it changed while it was being written");
  if (unlinkat(directory_.get(), temporary_.c_str(), 0) != 0)
    return LastError();
  return {};
}

// The rename, and the directory's sync after it, with the clean-up signals
// held: one that comes meanwhile ends nothing, since the new file is in
// place, and the status says how the sync went.
WriteError FileReplacement::State::RenameOverTarget() {
  const CleanUpSignalsHeld held;
  struct stat ours;
  WriteError error;
  if (fstat(file_.get(), &ours) != 0) error = LastError();
  if (!error) error = file_.Close();
  if (!error && renameat(directory_.get(), temporary_.c_str(), directory_.get(),
                         name_.c_str()) != 0)
    error = LastError();
  if (!error) error = RemoveHiddenNameLeft(ours);
  if (error) {
    Abandon();
    return error;
  }
  SetReplacedFileInPlace(true);
  ClearPendingTemporary();
  temporary_.clear();
  has_old_ = false;
  old_.Close();
  if (const std::error_code unsynced = directory_.SyncAndClose())
    return WriteError(unsynced.message(), true);
  return {};
}

// The new file gets what the old one had and is synced before it is named,
// so that it is complete on disk before the rename makes it the target; the
// hidden name it gets lives only for the moment between. When another run
// replaced the target meanwhile, the walk is made again, and what the new
// file takes is set and synced again only where it differs.
WriteError FileReplacement::State::Commit() {
  if (in_place_) {
    in_place_ = false;
    return file_.SyncAndClose();
  }
  // Where the old file is read by name (no /proc), another run may take it
  // away meanwhile: that is one more reason to walk again.
  const auto old_file_went = [](std::error_code& error) {
    const bool went = error == std::errc::resource_unavailable_try_again ||
                      error == std::errc::no_such_file_or_directory;
    if (went) error.clear();
    return went;
  };
  FileAttributes kept;
  std::error_code error = ReadWhatTheOldFileHad(kept);
  bool went = old_file_went(error);
  if (!error) error = KeepWhatTheOldFileHad(kept);
  if (!error) error = file_.Sync();
  if (!error) error = NameTemporary();
  for (int walks = 1; !error; ++walks) {
    if (!went && NameHoldsWhatWasFound()) return RenameOverTarget();
    WriteError changed =
        walks < kMaxWalks ? WalkAgain()
                          : WriteError("it changed while it was being written");
    if (changed) {
      Abandon();
      return changed;
    }
    FileAttributes now;
    error = ReadWhatTheOldFileHad(now);
    if ((went = old_file_went(error))) continue;
    if (!error && kept.from_old_file && !now.from_old_file) {
      // The old file was removed meanwhile: the new one has its owner,
      // mode and ACL, which are not what a new file would get.
      Abandon();
      return WriteError("it was removed while it was being written");
    }
    if (!error && !(now == kept)) {
      kept = std::move(now);
      error = RemoveExtendedAttributesNotIn(file_.get(), kept);
      if (!error) error = KeepWhatTheOldFileHad(kept);
      if (!error) error = file_.Sync();
    }
  }
  Abandon();
  return error;
}
