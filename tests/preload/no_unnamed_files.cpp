// Loaded into the program with LD_PRELOAD, makes its file system look like
// one without unnamed files (vfat, say): openat with O_TMPFILE fails with
// EOPNOTSUPP, and everything else goes through.

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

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
