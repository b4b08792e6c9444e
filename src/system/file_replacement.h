#pragma once

// Writes a file as a whole, the way a plain open for writing would reach it,
// but without ever leaving it half written. A replacement is in one of these
// states:
//
// - nothing: no file open and no name taken (before Open(), after an error,
//   after Commit());
// - unnamed temporary: the new file is open beside the target without any
//   name, where the file system has such files; whatever ends the process,
//   nothing of it is left;
// - named temporary: the new file has a hidden name beside the target (a
//   file system without unnamed files, or during Commit() from naming to
//   renaming); it is removed on an error, on destruction and by the
//   clean-up signals of cleanup.h, and only a process killed outright in
//   that moment leaves it;
// - committed: the new file has taken the target's name; a clean-up signal
//   that comes before it is known to be on the disk is remembered, and ends
//   the process once it is (see EndReplacementCommit); from then on the
//   signals take their default action until the next replacement;
// - in place: the file open is the target itself (a device, a FIFO, a
//   terminal, or the file open as standard output), written where it stands.
//
// Each family of systems keeps these states in a class of its own
// (replacement_state.h, with posix/ and windows/ below), which says how.

#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "system/file_types.h"

// - An absent name or a regular file is replaced atomically: the new text
//   goes to a new file beside the target, and Commit() gives it what the
//   old file had that the system keeps (owner, group, mode, attributes, its
//   access list among them), puts it on the disk, and makes it the target in
//   one step, so that a reader sees the old file or the complete new one,
//   even after a crash. Until then the target is untouched.
// - Anything else a plain open can write (a device, a FIFO, a terminal) is
//   written in place, with no temporary file; so is the file open as
//   standard output, through standard output, after what was written there
//   before.
//
// The old file is never opened for writing to see what it is. A regular
// file the caller may not write is refused, as a plain open would refuse
// it, and so is what another user may have put where the caller would
// write through it (each system's file says which). A new file gets what a
// plain open would give it.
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
  // Takes standard output itself as the file, written in place, after what
  // was written there before, whatever it is (a pipe, a terminal, a file).
  WriteError OpenStandardOutput();
  std::error_code Write(std::string_view bytes);
  WriteError Commit();

  class State;  // the family's own: descriptors, names, what was found

 private:
  std::unique_ptr<State> state_;
};
