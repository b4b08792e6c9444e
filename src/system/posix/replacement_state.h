#pragma once

// The file replacement on POSIX systems, in the states of
// file_replacement.h:
//
// - unnamed temporary: the new file is made with O_TMPFILE in the target's
//   directory (Linux); elsewhere, or on a file system without unnamed
//   files, it is made under a hidden name at once (named temporary);
// - named temporary: the unnamed file gets its hidden name by linkat only
//   when it is complete, just before the rename;
// - committed: renamed over the target, and the directory synced.
//
// The target is found by WalkToFile() (link_walk.h). A FIFO or regular file
// another user may have planted in a shared directory is refused, as the
// kernel's fs.protected_fifos and fs.protected_regular would have it (see
// shared_directory.h), whatever the kernel's settings. When the name no
// longer holds what was found by the time of the rename (another run
// replaced it), the walk is made again, eight times at most.
//
// Owner and group are kept where the caller may set them; set-id bits stay
// only when both are kept. A new file gets 0666 less the umask.
//
// The rooms: file_replacement.cpp finds the target and judges it, checks
// the room and writes; temporary_file.cpp makes and names the new file;
// file_attributes.cpp reads and gives what the old file had;
// replacement_commit.cpp walks again, renames and syncs the directory.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "system/file_types.h"
#include "system/posix/file_attributes.h"
#include "system/posix/link_walk.h"
#include "system/replacement_state.h"

// The same overrides as WindowsReplacementState's
// (windows/file_replacement.cpp): each system derives FileReplacement::State
// once, in a file of its own that the other system does not compile, so the
// declarations stand in both.
class PosixReplacementState final : public FileReplacement::State {
 public:
  WriteError Open(const char* target, std::uintmax_t minimum_size) override;
  WriteError OpenStandardOutput() override;
  std::error_code Write(std::string_view bytes) override;
  WriteError Commit() override;
  void Abandon() override;

 private:
  // file_replacement.cpp: finding, judging, room, writing.
  WriteError OpenFound(WalkEnd found, std::uintmax_t minimum_size);
  WriteError OpenReplacement(WalkEnd found, std::uintmax_t minimum_size);
  WriteError WriteInPlace(Descriptor file);
  WriteError CheckRoom(std::uintmax_t minimum_size) const;
  void StartWriteback();
  // temporary_file.cpp: the new file.
  std::error_code CreateTemporary(mode_t mode);
  std::error_code NameTemporary();
  template <class Make>
  std::error_code TakeHiddenName(Make make);
  // replacement_commit.cpp: the commit.
  std::error_code ReadWhatTheOldFileHad(FileAttributes& attributes) const;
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
  Descriptor old_;           // the old file, as the walk holds it (see WalkEnd)
  bool has_old_ = false;     // there is an old file
  struct stat old_info_ {};  // its status
  std::string temporary_;    // the new file's name in directory_, once named
  std::uint64_t size_ = 0;   // bytes written so far
  std::uint64_t started_ = 0;  // bytes whose writeback has been started
};

// The rules an old file the walk found must pass to be replaced: the caller
// may write it, as a plain open would judge it (mode, ACL, read-only file
// system, immutable), without opening it; and it is no FIFO or regular file
// planted by another user of a shared directory.
std::error_code MayWrite(const WalkEnd& found);
WriteError MayUseInSharedDirectory(const WalkEnd& found);
