#pragma once

// The rule of a shared directory (/tmp, say): one that is sticky and that
// other users may write. Anybody who may write it may put a name there, and
// only its owner and the directory's owner may take it away; so a symbolic
// link, FIFO or regular file found there may have been planted for another
// user to write through. The kernel's fs.protected_symlinks,
// fs.protected_fifos and fs.protected_regular judge the same way, where they
// are set; the walk and the replacement judge it themselves, whatever the
// kernel's settings, at the level of protected_symlinks=1 for links and at
// the stricter of the kernel's level and level 1 for FIFOs and regular
// files:
//
// - level 1: a directory every user may write is shared;
// - level 2: so is one that its group may write.
//
// Beside the owners the kernel judges, a link or file with more than one
// name counts as planted by another user, whoever owns it: anybody may have
// made a hard link to it in the shared directory (where fs.protected_
// hardlinks is 0, even to a file he may not write), and what it leads to or
// holds is not the directory's.

#include <sys/stat.h>

#include <string>

#include "system/file_types.h"

// What a thing found in a directory is, as the rule judges it.
enum class InSharedDirectory {
  kSafe,             // the directory is not shared, or it is the caller's
                     // or the directory owner's and has one name
  kAnotherUsers,     // it belongs to another user of a shared directory
  kMoreThanOneName,  // it has more than one name in a shared directory
};

// Judges `thing`, a symbolic link, FIFO or regular file found in the
// directory whose status is `directory`, at `level` (1 or 2, as above).
InSharedDirectory JudgeInSharedDirectory(const struct stat& directory,
                                         const struct stat& thing, int level);

// The rule as the walk and the replacement apply it, the one place that
// asks whether a directory is shared: `thing`, a symbolic link, FIFO or
// regular file found in the directory open as `directory`, judged at its
// level (links at level 1; FIFOs and regular files at the stricter of level
// 1 and the kernel's, /proc/sys/fs/protected_fifos and protected_regular,
// read once and only for a sticky directory), and refused as `what` where
// it may have been planted; none where it is safe, an error where the
// directory cannot be asked.
WriteError JudgeFoundInDirectory(int directory, const struct stat& thing,
                                 const std::string& what);

// The stricter of the level written in the file `path` (a sysctl's text,
// "2\n") and level 1; level 1 where there is no such file, or no number in
// it.
int ProtectionLevelIn(const std::string& path);
