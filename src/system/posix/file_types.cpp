#include "system/file_types.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The special files that hold nothing to put on a disk, whose sync fails
// with EINVAL: a pipe or FIFO, a socket, a terminal or another character
// device. A regular file or a directory that cannot be synced is a failure.
bool CannotBeSynced(const struct stat& info) {
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
         S_ISCHR(info.st_mode);
}

}  // namespace

std::error_code Descriptor::Sync() {
#ifdef F_FULLFSYNC
  // macOS: fsync hands the data to the drive, which may keep it in its
  // cache; F_FULLFSYNC asks the drive to write it down. Where the file
  // system does not take it, fsync does what can be done.
  if (fcntl(fd_, F_FULLFSYNC) == 0) return {};
#endif
  if (fsync(fd_) == 0) return {};
  const std::error_code error = LastError();
  struct stat info;
  if (error.value() == EINVAL && fstat(fd_, &info) == 0 && CannotBeSynced(info))
    return {};
  return error;
}

std::error_code Descriptor::Close() {
  if (fd_ < 0) return {};
  return close(Release()) == 0 ? std::error_code{} : LastError();
}
