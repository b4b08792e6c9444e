#pragma once

// Writes a file as a whole, the way a plain open for writing would reach it,
// but without ever leaving it half written. Each family of systems has its
// own implementation (posix/, windows/); this is what POSIX systems do, and
// windows/file_replacement.cpp says what Windows does instead. A
// replacement is in one of these states, as the members of its State show:
//
// - nothing: no file open and no name taken (before Open(), after an error,
//   after Commit());
// - unnamed temporary: file_ is a new file without a name in directory_
//   (O_TMPFILE); whatever ends the process, nothing of it is left;
// - named temporary: file_ also has the hidden name temporary_ in
//   directory_ (a file system without unnamed files, or during Commit()
//   from naming to renaming); the clean-up removes it on an error, on
//   destruction and on SIGINT, SIGTERM and SIGHUP, and only SIGKILL in that
//   moment leaves it;
// - committed: the new file has been renamed over the target; from then on
//   the clean-up signals end nothing;
// - in place: file_ is the target itself (a device, a FIFO, a terminal, or
//   the file open as standard output), written where it stands.

#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "system/file_types.h"

// - An absent name or a regular file is replaced atomically. The new text
//   goes to an unnamed file in the target's directory; Commit() gives it the
//   old file's owner, group, extended attributes (its ACL among them) and
//   mode, syncs it, names it and renames it over the target, then syncs the
//   directory, so a reader sees the old file or the complete new one, even
//   after a crash. Until the rename the target is untouched.
// - Anything else a plain open can write (a device, a FIFO, a terminal) is
//   reopened from what the walk found and written in place, with no
//   temporary file and no rename; so is the file open as standard output,
//   through standard output, after what was written there before.
//
// The target is found by WalkToFile(), and the old file is never opened for
// writing to see what it is; a regular file the caller may not write is
// refused, as a plain open would refuse it, and so is another user's FIFO
// or regular file in a sticky, world-writable directory (unless it is the
// directory owner's), as the kernel's fs.protected_fifos and
// fs.protected_regular would have it. When the name no longer holds
// what was found by the time of the rename (another run replaced it), the
// walk is made again, eight times at most.
//
// Owner and group are kept where the caller may set them; set-id bits stay
// only when both are kept. A new file gets 0666 less the umask.
class FileReplacement {
 public:
  FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Finds `target` and checks that it could be written, and that a
  // replacement of at least `minimum_size` bytes fits the file system and
  // the file-size limit (a refusal for want of room says the numbers in
  // WriteError::short_of, needed and available); then makes the new file.
  // Touches nothing on error.
  WriteError Open(const char* target, std::uintmax_t minimum_size);
  std::error_code Write(std::string_view bytes);
  WriteError Commit();

 private:
  class State;  // the family's own: descriptors, names, what was found
  std::unique_ptr<State> state_;
};
