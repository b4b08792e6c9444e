// The file replacement on POSIX systems, where it finds the target, judges
// it and writes (replacement_state.h lists the rooms of the rest).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if TRAJECTORY_LINUX_CALLS
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "system/cleanup.h"
#include "system/posix/replacement_state.h"
#include "system/posix/shared_directory.h"

// Offsets in the file are off_t: the build asks for a 64-bit one where the
// system's default is 32 bits (_FILE_OFFSET_BITS=64 on 32-bit glibc), so
// that a table may pass 2 GiB.
static_assert(sizeof(off_t) >= 8, "off_t must be 64 bits wide");

namespace {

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

}  // namespace

std::error_code MayWrite(const WalkEnd& found) {
  const std::string self = ProcPathOf(found.file.get());
  const int allowed = self.empty()
                          ? faccessat(found.directory.get(), found.name.c_str(),
                                      W_OK, AT_EACCESS)
                          : faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS);
  return allowed == 0 ? std::error_code{} : LastError();
}

WriteError MayUseInSharedDirectory(const WalkEnd& found) {
  const mode_t type = found.info.st_mode & S_IFMT;
  if (!found.directory || (type != S_IFREG && type != S_IFIFO)) return {};
  return JudgeFoundInDirectory(found.directory.get(), found.info, found.name);
}

std::unique_ptr<FileReplacement::State> MakeReplacementState() {
  return std::make_unique<PosixReplacementState>();
}

void PosixReplacementState::Abandon() {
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

WriteError PosixReplacementState::Open(const char* target,
                                       std::uintmax_t minimum_size) {
  Abandon();
  size_ = started_ = 0;
  target_ = target;
  start_ = Descriptor(openat(AT_FDCWD, ".", kWalkDirectoryFlags));
  if (!start_) return LastError();
  WalkEnd found;
  if (WriteError refused = WalkToFile(start_.get(), target_, found))
    return refused;
  return OpenFound(std::move(found), minimum_size);
}

WriteError PosixReplacementState::OpenStandardOutput() {
  Abandon();
  size_ = started_ = 0;
  return WriteInPlace(Descriptor(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)));
}

// The text goes into `file`, open on the target itself, where it is; a
// file that did not open says why in errno.
WriteError PosixReplacementState::WriteInPlace(Descriptor file) {
  if (!file) return LastError();
  file_ = std::move(file);
  in_place_ = true;
  return {};
}

WriteError PosixReplacementState::OpenFound(WalkEnd found,
                                            std::uintmax_t minimum_size) {
  if (!found.exists()) return OpenReplacement(std::move(found), minimum_size);
  const mode_t type = found.info.st_mode & S_IFMT;
  if (type == S_IFDIR) return std::make_error_code(std::errc::is_a_directory);
  if (WriteError refused = MayUseInSharedDirectory(found)) return refused;
  // Written where standard output stands, after the prompts.
  if (type == S_IFREG && IsStandardOutput(found.info))
    return WriteInPlace(Descriptor(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)));
  if (type == S_IFREG) {
    if (const std::error_code refused = MayWrite(found)) return refused;
    return OpenReplacement(std::move(found), minimum_size);
  }
  // A device, a FIFO, a terminal: the text goes into it where it is.
  return WriteInPlace(OpenInPlace(found));
}

WriteError PosixReplacementState::OpenReplacement(WalkEnd found,
                                                  std::uintmax_t minimum_size) {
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
WriteError PosixReplacementState::CheckRoom(std::uintmax_t minimum_size) const {
  struct statvfs space;
  // A file system that gives no sizes (f_blocks 0) is not judged.
  if (fstatvfs(directory_.get(), &space) == 0 && space.f_blocks > 0) {
    const std::uintmax_t blocks =
        MayUseReservedBlocks() ? space.f_bfree : space.f_bavail;
    const std::uintmax_t free = blocks * std::uintmax_t{space.f_frsize};
    if (minimum_size > free)
      return NoRoom(WriteError::Room::kFileSystem, minimum_size, free);
  }
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      minimum_size > limit.rlim_cur)
    return NoRoom(WriteError::Room::kFileSizeLimit, minimum_size,
                  limit.rlim_cur);
  return {};
}

std::error_code PosixReplacementState::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(file_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = LastError();
      Abandon();
      return error;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  if (!in_place_) StartWriteback();
  return {};
}

// Asks the kernel to start putting each finished stretch of the file on
// disk while the rest is still being made, so the sync at the end waits only
// for the last stretch. A hint: where it is missing or fails, the sync at the
// end does all the work, as it would anyway.
void PosixReplacementState::StartWriteback() {
#if TRAJECTORY_LINUX_CALLS && defined(SYNC_FILE_RANGE_WRITE)
  constexpr std::uint64_t kStretch = std::uint64_t{2} << 20;
  if (size_ - started_ < kStretch) return;
  sync_file_range(file_.get(), static_cast<off_t>(started_),
                  static_cast<off_t>(size_ - started_), SYNC_FILE_RANGE_WRITE);
  started_ = size_;
#endif
}
