// Loaded into the program with LD_PRELOAD, watches the calls that make a
// file durable and those that rename one, and can make one of them fail.
//
// SYNC_RECORD names a file to which each call is appended, in order, as a
// line: what was called, what its descriptor is (a regular file, a
// directory, a device, a FIFO, ...), its device and inode and, for a file,
// its size and links; for a rename, the directory and name it goes to, the
// name it comes from and the file it moves. Then "ok", or the errno it failed
// with.
//
//   fsync file 2049:1837 size=651 links=0 ok
//   renameat directory 2049:1801 Myfile.txt from .trajectory-x1 file 2049:1837
//   ok fsync directory 2049:1801 size=4096 links=2 failed:5
//
// What is set on a descriptor beside its bytes (fchmod, fchown, fsetxattr,
// fremovexattr) is recorded the same way, so that a test can tell whether
// it was synced too.
//
// SYNC_FAIL, "kind:n:errno" (several separated by commas), makes the n-th
// call (from 1) of that kind fail with that errno, without making it. The
// kinds: a sync of a "file", a "directory", a "device" or a "fifo" (by
// fsync, fdatasync, syncfs or, where there is one, F_FULLFSYNC), and a
// "rename" (rename, renameat, renameat2).
//
// SYNC_BEFORE, "kind:n:from:to", renames the path `from` to `to` just
// before the n-th call of that kind, as another process might at that
// moment.
//
// ATTRIBUTE_FAIL, "name:errno", makes every fsetxattr of the extended
// attribute `name` fail with that errno, without setting it, as a file
// system or a caller that cannot have it would.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "preload/preloaded.h"

namespace {

const char* KindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "file";
    case S_IFDIR:
      return "directory";
    case S_IFCHR:
    case S_IFBLK:
      return "device";
    case S_IFIFO:
      return "fifo";
    case S_IFSOCK:
      return "socket";
    default:
      return "other";
  }
}

enum Kind { kFile, kDirectory, kDevice, kFifo, kRename, kOther, kKinds };

Kind KindNumber(const char* kind) {
  constexpr const char* kNames[] = {"file", "directory", "device", "fifo",
                                    "rename"};
  for (int i = 0; i < kOther; ++i)
    if (strcmp(kind, kNames[i]) == 0) return static_cast<Kind>(i);
  return kOther;
}

std::atomic<int> calls_of[kKinds];

// Renames as SYNC_BEFORE asks before the call of `kind` numbered `nth`.
void ActBefore(Kind kind, int nth) {
  const char* setting = getenv("SYNC_BEFORE");
  if (setting == nullptr) return;
  char name[32], from[2048], to[2048];
  int n = 0;
  if (sscanf(setting, "%31[a-z]:%d:%2047[^:]:%2047s", name, &n, from, to) ==
          4 &&
      KindNumber(name) == kind && n == nth) {
    static const auto real =
        reinterpret_cast<int (*)(const char*, const char*)>(
            dlsym(RTLD_NEXT, "rename"));
    real(from, to);
  }
}

// The errno the call of `kind` now being made is to fail with, or 0.
int InjectedError(const char* kind) {
  const Kind number = KindNumber(kind);
  const int nth = ++calls_of[number];
  ActBefore(number, nth);
  const char* setting = getenv("SYNC_FAIL");
  if (setting == nullptr) return 0;
  char copy[256];
  snprintf(copy, sizeof copy, "%s", setting);
  char* rest = copy;
  while (char* one = strsep(&rest, ",")) {
    char name[32];
    int n = 0, error = 0;
    if (sscanf(one, "%31[a-z]:%d:%d", name, &n, &error) == 3 &&
        KindNumber(name) == number && n == nth)
      return error;
  }
  return 0;
}

void Record(const char* line) {
  const char* path = getenv("SYNC_RECORD");
  if (path == nullptr) return;
  const int log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log < 0) return;
  (void)!write(log, line, strlen(line));
  close(log);
}

const char* Outcome(int result, int error, bool injected, char* buffer,
                    size_t size) {
  if (result == 0) return "ok";
  snprintf(buffer, size, "%s:%d", injected ? "injected" : "failed", error);
  return buffer;
}

template <class Call>
int Sync(const char* call, int fd, Call real) {
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  const char* kind = known ? KindOf(info.st_mode) : "closed";
  const int injected = InjectedError(kind);
  int result = -1, error = injected;
  if (injected == 0) {
    result = real();
    error = result == 0 ? 0 : errno;
  }
  char outcome[32], line[256];
  snprintf(line, sizeof line, "%s %s %llu:%llu size=%lld links=%llu %s\n", call,
           kind, known ? (unsigned long long)info.st_dev : 0ull,
           known ? (unsigned long long)info.st_ino : 0ull,
           known ? (long long)info.st_size : -1ll,
           known ? (unsigned long long)info.st_nlink : 0ull,
           Outcome(result, error, injected != 0, outcome, sizeof outcome));
  Record(line);
  errno = error;
  return result;
}

// A change to what `fd` is beside its bytes, recorded as it is made.
template <class Call>
int Change(const char* call, int fd, Call real) {
  const int result = real();
  const int error = result == 0 ? 0 : errno;
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  char outcome[32], line[256];
  snprintf(line, sizeof line, "%s %s %llu:%llu size=%lld links=%llu %s\n", call,
           known ? KindOf(info.st_mode) : "closed",
           known ? (unsigned long long)info.st_dev : 0ull,
           known ? (unsigned long long)info.st_ino : 0ull,
           known ? (long long)info.st_size : -1ll,
           known ? (unsigned long long)info.st_nlink : 0ull,
           Outcome(result, error, false, outcome, sizeof outcome));
  Record(line);
  errno = error;
  return result;
}

// The directory a path's last part lies in, from `directory`.
bool StatDirectoryOf(int directory, const char* path, struct stat* info) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return fstatat(directory, ".", info, 0) == 0;
  char parent[4096];
  const size_t length = slash == path ? 1 : size_t(slash - path);
  if (length >= sizeof parent) return false;
  memcpy(parent, path, length);
  parent[length] = '\0';
  return fstatat(directory, parent, info, 0) == 0;
}

template <class Call>
int Rename(const char* call, int from_directory, const char* from,
           int to_directory, const char* to, Call real) {
  struct stat moved, place;
  const bool known =
      fstatat(from_directory, from, &moved, AT_SYMLINK_NOFOLLOW) == 0;
  const bool placed = StatDirectoryOf(to_directory, to, &place);
  const int injected = InjectedError("rename");
  int result = -1, error = injected;
  if (injected == 0) {
    result = real();
    error = result == 0 ? 0 : errno;
  }
  const char* to_slash = strrchr(to, '/');
  const char* from_slash = strrchr(from, '/');
  char outcome[32], line[2 * 4096 + 256];
  snprintf(line, sizeof line,
           "%s directory %llu:%llu %s from %s %s %llu:%llu %s\n", call,
           placed ? (unsigned long long)place.st_dev : 0ull,
           placed ? (unsigned long long)place.st_ino : 0ull,
           to_slash ? to_slash + 1 : to, from_slash ? from_slash + 1 : from,
           known ? KindOf(moved.st_mode) : "absent",
           known ? (unsigned long long)moved.st_dev : 0ull,
           known ? (unsigned long long)moved.st_ino : 0ull,
           Outcome(result, error, injected != 0, outcome, sizeof outcome));
  Record(line);
  errno = error;
  return result;
}

// The errno that setting the attribute `name` is to fail with, or 0.
int InjectedAttributeError(const char* name) {
  const char* setting = getenv("ATTRIBUTE_FAIL");
  const char* colon = setting ? strrchr(setting, ':') : nullptr;
  if (colon == nullptr) return 0;
  const size_t length = size_t(colon - setting);
  if (strlen(name) != length || strncmp(setting, name, length) != 0) return 0;
  return atoi(colon + 1);
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  return Sync("fsync", fd, [&] { return real(fd); });
}

int fdatasync(int fd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  return Sync("fdatasync", fd, [&] { return real(fd); });
}

int syncfs(int fd) {
  static const auto real = Real<int (*)(int)>("syncfs");
  return Sync("syncfs", fd, [&] { return real(fd); });
}

#ifdef F_FULLFSYNC
int fcntl(int fd, int command, ...) {
  static const auto real = Real<int (*)(int, int, ...)>("fcntl");
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (command != F_FULLFSYNC) return real(fd, command, argument);
  return Sync("fullfsync", fd, [&] { return real(fd, command, argument); });
}
#endif

int fchmod(int fd, mode_t mode) {
  static const auto real = Real<int (*)(int, mode_t)>("fchmod");
  return Change("fchmod", fd, [&] { return real(fd, mode); });
}

int fchown(int fd, uid_t owner, gid_t group) {
  static const auto real = Real<int (*)(int, uid_t, gid_t)>("fchown");
  return Change("fchown", fd, [&] { return real(fd, owner, group); });
}

int fsetxattr(int fd, const char* name, const void* value, size_t size,
              int flags) {
  static const auto real =
      Real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  const int injected = InjectedAttributeError(name);
  return Change("fsetxattr", fd, [&] {
    if (injected == 0) return real(fd, name, value, size, flags);
    errno = injected;
    return -1;
  });
}

int fremovexattr(int fd, const char* name) {
  static const auto real = Real<int (*)(int, const char*)>("fremovexattr");
  return Change("fremovexattr", fd, [&] { return real(fd, name); });
}

int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  return Rename("rename", AT_FDCWD, from, AT_FDCWD, to,
                [&] { return real(from, to); });
}

int renameat(int from_directory, const char* from, int to_directory,
             const char* to) {
  static const auto real =
      Real<int (*)(int, const char*, int, const char*)>("renameat");
  return Rename("renameat", from_directory, from, to_directory, to,
                [&] { return real(from_directory, from, to_directory, to); });
}

int renameat2(int from_directory, const char* from, int to_directory,
              const char* to, unsigned flags) {
  static const auto real =
      Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return Rename("renameat2", from_directory, from, to_directory, to, [&] {
    return real(from_directory, from, to_directory, to, flags);
  });
}

}  // extern "C"
