// Loaded into the program with LD_PRELOAD, moves files under it at one step
// of putting its new file in place, as another process could: MOVE_AT names
// the step.
//
// - "file-sync": at the first sync of a regular file (the new file's),
//   MOVE_FROM is renamed to MOVE_TO, so that the name the program found
//   holds another file when it comes to the rename.
// - "rename": the new file's name is first linked as the target, so that
//   the rename finds two names of one file; and, where MOVE_FROM and
//   MOVE_TO are set, MOVE_FROM is renamed to MOVE_TO right after.
//
// The step itself then goes on as usual.

#include <dlfcn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "preload/preloaded.h"

namespace {

bool MovesAt(const char* step) {
  const char* at = std::getenv("MOVE_AT");
  return at != nullptr && std::strcmp(at, step) == 0;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static bool moved = false;
  struct stat info;
  if (!moved && MovesAt("file-sync") && fstat(fd, &info) == 0 &&
      S_ISREG(info.st_mode)) {
    moved = true;
    const char* from = std::getenv("MOVE_FROM");
    const char* to = std::getenv("MOVE_TO");
    if (from != nullptr && to != nullptr) rename(from, to);
  }
  return Real<int (*)(int)>("fsync")(fd);
}

int renameat(int from_directory, const char* from, int to_directory,
             const char* to) {
  const bool moves = MovesAt("rename");
  if (moves) {
    unlinkat(to_directory, to, 0);
    linkat(from_directory, from, to_directory, to, 0);
  }
  const int renamed = Real<int (*)(int, const char*, int, const char*)>(
      "renameat")(from_directory, from, to_directory, to);
  const char* after_from = std::getenv("MOVE_FROM");
  const char* after_to = std::getenv("MOVE_TO");
  if (moves && after_from != nullptr && after_to != nullptr)
    rename(after_from, after_to);
  return renamed;
}

}  // extern "C"
