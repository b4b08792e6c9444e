// Loaded into the program with LD_PRELOAD, sends the program a signal at one
// step of putting its new file in place, or after: RAISE_AT names the step
// ("file-sync", "rename" or "directory-sync"; "summary", the first flush of
// standard output once the new file has been renamed in, standing for a
// summary that takes long) and RAISE_SIGNAL the signal's number. The step
// itself then goes on as usual.

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preload/preloaded.h"

namespace {

void RaiseAt(const char* step) {
  const char* at = std::getenv("RAISE_AT");
  const char* number = std::getenv("RAISE_SIGNAL");
  if (at != nullptr && number != nullptr && std::strcmp(at, step) == 0)
    kill(getpid(), std::atoi(number));
}

bool renamed = false;  // the new file has been renamed in

}  // namespace

extern "C" {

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
