#pragma once

// Writes a file as a whole, the way a plain open for writing would reach it,
// but without ever leaving it half written. A replacement is in one of these
// states, as its members show:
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

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "file_types.h"
#include "link_walk.h"

// What a new file takes from the old one it replaces.
struct FileAttributes {
  bool from_old_file = false;  // there is an old file to take them from
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission and set-id bits
  // Extended attributes, the ACL (system.posix_acl_access) among them:
  // names and values.
  std::vector<std::pair<std::string, std::string>> extended;

  bool operator==(const FileAttributes&) const = default;
};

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
  FileReplacement() = default;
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
  void Abandon();
  void StartWriteback();
  WriteError OpenFound(WalkEnd found, std::uintmax_t minimum_size);
  WriteError OpenReplacement(WalkEnd found, std::uintmax_t minimum_size);
  WriteError CheckRoom(std::uintmax_t minimum_size) const;
  std::error_code CreateTemporary(mode_t mode);
  std::error_code NameTemporary();
  template <class Make>
  std::error_code TakeHiddenName(Make make);
  std::error_code ReadWhatTheOldFileHad(FileAttributes& attributes) const;
  std::error_code KeepWhatTheOldFileHad(const FileAttributes& old);
  bool NameHoldsWhatWasFound() const;
  WriteError WalkAgain();
  WriteError RenameOverTarget();
  WriteError RemoveHiddenNameLeft(const struct stat& ours);

  std::string target_;       // the path given, to walk again
  Descriptor start_;         // where the walk started
  Descriptor file_;          // the new file, or the special file itself
  bool in_place_ = false;    // file_ is the target itself
  Descriptor directory_;     // the target's directory, when replacing
  std::string name_;         // the target's name in directory_
  Descriptor old_;           // the old file (O_PATH), when there is one
  struct stat old_info_ {};  // its status
  std::string temporary_;    // the new file's name in directory_, once named
  std::size_t size_ = 0;     // bytes written so far
  std::size_t started_ = 0;  // bytes whose writeback has been started
};
