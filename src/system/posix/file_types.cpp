#include "system/file_types.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::error_code Descriptor::Sync() {
#ifdef F_FULLFSYNC
  // macOS: fsync hands the data to the drive, which may keep it in its
  // cache; F_FULLFSYNC asks the drive to write it down. Where the file
  // system does not take it, fsync does what can be done.
  if (fcntl(fd_, F_FULLFSYNC) == 0) return {};
#endif
  if (fsync(fd_) == 0 || errno == EINVAL) return {};
  return LastError();
}

std::error_code Descriptor::Close() {
  if (fd_ < 0) return {};
  return close(Release()) == 0 ? std::error_code{} : LastError();
}
