#pragma once

// Following a path to the file it names, one component at a time, holding
// descriptors rather than path texts, so that what is judged is what is
// used even while others move links and directories around it.

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "system/file_types.h"

// How a directory is held to walk from: for nothing but that where the
// system can (O_PATH on Linux, POSIX's O_SEARCH elsewhere), else for
// reading.
#if TRAJECTORY_LINUX_CALLS
inline constexpr int kWalkDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
inline constexpr int kWalkDirectoryFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int kWalkDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Where a walk ended.
struct WalkEnd {
  // The last directory (on Linux an O_PATH descriptor), and the final name
  // in it. No directory when a link of /proc led to a pipe, socket or
  // device that has no name (/dev/stdout to a pipe, say).
  Descriptor directory;
  std::string name;
  // What is there: its status, and on Linux an O_PATH descriptor of it that
  // follows nothing. Elsewhere there is no way to hold any file without
  // opening it, and the descriptor is kept for a directory only.
  Descriptor file;
  struct stat info {};
  bool found = false;  // the name holds something

  bool exists() const { return found; }
};

// Walks `path` from the directory `start` (AT_FDCWD for the working
// directory; an absolute path starts at the root) the way the kernel's walk
// for an open does, but by descriptors:
//
// - Each component is opened with O_PATH | O_NOFOLLOW from the descriptor of
//   the directory before it, and a link is read from its own descriptor.
//   Without Linux's calls, each is looked at with fstatat, a directory is
//   opened for searching with O_NOFOLLOW and judged by what was opened, and
//   a link is read by its name and must still be the link looked at.
//   ".." goes up from the directory held, and is the root at the root.
// - A symbolic link in a shared directory (/tmp, say) is followed only
//   when it belongs to the caller or to the directory's owner (see
//   shared_directory.h), as the kernel's fs.protected_symlinks would have
//   it, whether or not the kernel does; so nobody can plant a link there for
//   another user to write through. At most 40 links are followed, as the
//   kernel allows.
// - The last component need not exist: a dangling link ends at the name a
//   plain open would create.
// - A link of /proc that stands for an open file (/dev/stdout is a link to
//   /proc/self/fd/1) leads to that very file when it is a pipe, socket or
//   device; to that very directory, walked on from, when it is one; and
//   when it is a regular file, is followed by its text, which must end at
//   that very file: one deleted ("out.log (deleted)") or moved meanwhile is
//   refused.
//
// Each hop opens one component with O_NOFOLLOW, so openat2's
// RESOLVE_NO_SYMLINKS would add nothing to it, and the walk needs no kernel
// that has openat2. Any error is a refusal, with the reason.
WriteError WalkToFile(int start, const std::string& path, WalkEnd& end);

// Whether two statuses are of the same file.
bool SameFile(const struct stat& a, const struct stat& b);

// The path under /proc that opens, links or reads the very file `fd` holds
// (an O_PATH descriptor of the walk's among them), following nothing on the
// way; empty where there is no such path.
std::string ProcPathOf(int fd);
