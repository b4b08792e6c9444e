#include "system/posix/shared_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

bool Shared(const struct stat& directory, int level) {
  // Mode 1777 is shared at both levels, 1770 only at level 2, and 0777 at neither, since the
  // sticky bit is missing.
  const mode_t others_may_write = level >= 2 ? S_IWOTH | S_IWGRP : S_IWOTH;
  return (directory.st_mode & S_ISVTX) &&
         (directory.st_mode & others_may_write);
}

// The refusal of `what` (as the user is to read it: "Myfile.txt", "the
// symbolic link evil"), judged `judged`; none when it is safe.
WriteError RefusalInSharedDirectory(InSharedDirectory judged,
                                    const std::string& what) {
  switch (judged) {
    case InSharedDirectory::kSafe:
      break;
    case InSharedDirectory::kAnotherUsers:
      return WriteError("Permission denied: " + what +
                        " belongs to another user of a shared directory");
    case InSharedDirectory::kMoreThanOneName:
      return WriteError("Permission denied: " + what +
                        " has more than one name in a shared directory");
  }
  return {};
}

// The level at which FIFOs and regular files are judged: the stricter of the
// kernel's (/proc/sys/fs/protected_fifos and protected_regular, read once,
// where the system has them) and level 1.
int ProtectionLevelFor(const struct stat& thing) {
  static const int fifos = ProtectionLevelIn("/proc/sys/fs/protected_fifos");
  static const int regular =
      ProtectionLevelIn("/proc/sys/fs/protected_regular");
  if (S_ISFIFO(thing.st_mode)) return fifos;
  if (S_ISREG(thing.st_mode)) return regular;
  return 1;  // links: fs.protected_symlinks knows no group
}

}  // namespace

InSharedDirectory JudgeInSharedDirectory(const struct stat& directory,
                                         const struct stat& thing, int level) {
  if (!Shared(directory, level)) return InSharedDirectory::kSafe;
  // Tested before the link count, so a stranger's file with two names is reported as another
  // user's.
  if (thing.st_uid != geteuid() && thing.st_uid != directory.st_uid)
    return InSharedDirectory::kAnotherUsers;
  if (thing.st_nlink > 1) return InSharedDirectory::kMoreThanOneName;
  return InSharedDirectory::kSafe;
}

WriteError JudgeFoundInDirectory(int directory, const struct stat& thing,
                                 const std::string& what) {
  struct stat place;
  if (fstat(directory, &place) != 0) return LastError();
  // Only a sticky directory is shared at any level: the kernel's levels are
  // read only for one.
  if (!(place.st_mode & S_ISVTX)) return {};
  return RefusalInSharedDirectory(
      JudgeInSharedDirectory(place, thing, ProtectionLevelFor(thing)), what);
}

int ProtectionLevelIn(const std::string& path) {
  int level = 0;
  if (FILE* setting = std::fopen(path.c_str(), "r")) {
    if (std::fscanf(setting, "%d", &level) != 1) level = 0;
    std::fclose(setting);
  }
  // A setting of "0" becomes 1 here: the kernel's setting can tighten the rule but not switch it
  // off.
  return std::max(level, 1);
}
