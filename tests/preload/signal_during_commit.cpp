// Loaded into the program with LD_PRELOAD, sends the program a signal at one
// step of putting its new file in place, or after: RAISE_AT names the step
// and RAISE_SIGNAL the signal's number. The step itself then goes on as
// usual. The steps:
//
// - "name": right after the new file has taken its hidden name (by linkat,
//   or where it is named from the start by openat with O_EXCL);
// - "file-sync", "rename", "directory-sync": before those calls;
// - "summary": the first flush of standard output once the new file has
//   been renamed in, standing for a summary that takes long.
//
// "step#k" names the k-th time the step comes ("name#2": the hidden name of
// the second file the run replaces, the report after the table).
//
// IGNORE_SIGNAL, a signal's number, is set to be ignored before the program
// starts, as `trap '' HUP` in a shell would leave it.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preload/preloaded.h"

namespace {

void RaiseAt(const char* step) {
  static int times = 0;  // that the step named has come
  const char* at = std::getenv("RAISE_AT");
  const char* number = std::getenv("RAISE_SIGNAL");
  if (at == nullptr || number == nullptr) return;
  const std::size_t length = std::strlen(step);
  if (std::strncmp(at, step, length) != 0 ||
      (at[length] != '\0' && at[length] != '#'))
    return;
  const int wanted = at[length] == '#' ? std::atoi(at + length + 1) : 1;
  if (++times == wanted) kill(getpid(), std::atoi(number));
}

bool renamed = false;  // the new file has been renamed in

__attribute__((constructor)) void IgnoreAsTheCallerWould() {
  if (const char* number = std::getenv("IGNORE_SIGNAL"))
    signal(std::atoi(number), SIG_IGN);
}

}  // namespace

extern "C" {

int linkat(int from_directory, const char* from, int to_directory,
           const char* to, int flags) {
  const int result = Real<int (*)(int, const char*, int, const char*, int)>(
      "linkat")(from_directory, from, to_directory, to, flags);
  if (result == 0) RaiseAt("name");
  return result;
}

int openat(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  // A file made, by name or unnamed, has a mode argument.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  const int fd = Real<int (*)(int, const char*, int, ...)>("openat")(
      directory, path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL)) RaiseAt("name");
  return fd;
}

int fsync(int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0)
    RaiseAt(S_ISDIR(info.st_mode) ? "directory-sync" : "file-sync");
  return Real<int (*)(int)>("fsync")(fd);
}

int renameat(int from_directory, const char* from, int to_directory,
             const char* to) {
  RaiseAt("rename");
  renamed = true;
  return Real<int (*)(int, const char*, int, const char*)>("renameat")(
      from_directory, from, to_directory, to);
}

int fflush(FILE* stream) {
  if (renamed && stream == stdout) RaiseAt("summary");
  return Real<int (*)(FILE*)>("fflush")(stream);
}

}  // extern "C"
