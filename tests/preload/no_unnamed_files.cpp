// Loaded into the program with LD_PRELOAD, makes its file system look like
// one without unnamed files (vfat, say): openat with O_TMPFILE fails with
// EOPNOTSUPP, and everything else goes through. With TAKE_HIDDEN_NAME set,
// the first hidden name the program makes a file of is taken just before,
// by a file holding "another run's file\n", as another run would take it.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The mode argument that follows `flags`, where there is one.
mode_t ModeArgument(int flags, va_list arguments) {
  const bool has_mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  return has_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Refuses an unnamed file, and hands anything else to the C library's
// `symbol`.
int OpenAt(const char* symbol, int directory, const char* path, int flags,
           mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  using Real = int (*)(int, const char*, int, ...);
  const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, symbol));
  static bool taken = false;
  if (!taken && (flags & O_CREAT) && std::getenv("TAKE_HIDDEN_NAME") &&
      std::strncmp(path, ".trajectory-", 12) == 0) {
    taken = true;
    const int other = real(directory, path, O_CREAT | O_EXCL | O_WRONLY, 0644);
    constexpr char kText[] = "another run's file\n";
    if (other >= 0) {
      if (write(other, kText, sizeof kText - 1) < 0) {
      }
      close(other);
    }
  }
  return real(directory, path, flags, mode);
}

}  // namespace

extern "C" {

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt("openat", directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt("openat64", directory, path, flags, mode);
}

}  // extern "C"
