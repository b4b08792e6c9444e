// The new file of a replacement on POSIX systems: unnamed where the system
// and the file system allow it, named beside the target otherwise, and
// named when it is complete.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "system/cleanup.h"
#include "system/posix/cleanup.h"
#include "system/posix/replacement_state.h"

namespace {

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

}  // namespace

// Tries hidden names until `make(name)` makes one in the directory (it fails
// with EEXIST where the name is taken), and records it for the clean-up in
// the same step, so that no signal falls between.
template <class Make>
std::error_code PosixReplacementState::TakeHiddenName(Make make) {
  const CleanUpSignalsHeld held;
  return MakeUnderHiddenName([&](const std::string& name) {
    if (!make(name)) return LastError();
    temporary_ = name;
    SetPendingTemporary(directory_.get(), temporary_.c_str());
    return std::error_code{};
  });
}

std::error_code PosixReplacementState::CreateTemporary(mode_t mode) {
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
std::error_code PosixReplacementState::NameTemporary() {
  if (!temporary_.empty()) return {};  // it was made with one, or named
  return TakeHiddenName([&](const std::string& name) {
    return LinkUnnamedFile(file_.get(), directory_.get(), name.c_str());
  });
}
