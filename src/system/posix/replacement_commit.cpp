// The commit of a replacement on POSIX systems: what the old file had is
// given to the new one, which is synced, named, and renamed over the target
// once the name is seen to hold what the walk found; then the directory is
// synced.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "system/cleanup.h"
#include "system/posix/replacement_state.h"

namespace {

// Walks made at most when the name keeps changing under a replacement.
constexpr int kMaxWalks = 8;

}  // namespace

// What the new file is to take from the old one: its owner, group and mode
// and its extended attributes.
std::error_code PosixReplacementState::ReadWhatTheOldFileHad(
    FileAttributes& attributes) const {
  attributes = {};
  if (!has_old_) return {};
  return ReadFileAttributes(old_.get(), directory_.get(), name_, old_info_,
                            attributes);
}

// Whether the target's name still holds what the walk found: the old file,
// or nothing.
bool PosixReplacementState::NameHoldsWhatWasFound() const {
  struct stat now;
  const bool exists =
      fstatat(directory_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists) return errno == ENOENT && !has_old_;
  return has_old_ && SameFile(now, old_info_);
}

// After another run replaced the target: the same walk again, which must
// end in the same directory at a regular file the caller may write, or at
// nothing.
WriteError PosixReplacementState::WalkAgain() {
  WalkEnd found;
  if (WriteError refused = WalkToFile(start_.get(), target_, found))
    return refused;
  struct stat here, there;
  if (!found.directory || fstat(directory_.get(), &here) != 0 ||
      fstat(found.directory.get(), &there) != 0 || !SameFile(here, there) ||
      found.name != name_ || (found.exists() && !S_ISREG(found.info.st_mode)))
    return WriteError("it changed while it was being written");
  if (WriteError refused = MayUseInSharedDirectory(found)) return refused;
  if (found.exists())
    if (const std::error_code refused = MayWrite(found)) return refused;
  has_old_ = found.exists();
  old_ = std::move(found.file);
  old_info_ = found.info;
  return {};
}

// A rename of one name over another name of the same file does nothing and
// succeeds: when the target already was the new file (`ours`), linked there
// by someone who may, its hidden name is still there after the rename, and
// goes now. The target must then hold the new file.
WriteError PosixReplacementState::RemoveHiddenNameLeft(
    const struct stat& ours) {
  struct stat left, target;
  if (fstatat(directory_.get(), temporary_.c_str(), &left,
              AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? WriteError() : WriteError(LastError());
  if (!SameFile(left, ours)) return {};  // renamed; another file took it
  if (fstatat(directory_.get(), name_.c_str(), &target, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !SameFile(target, ours))
    return WriteError("it changed while it was being written");
  if (unlinkat(directory_.get(), temporary_.c_str(), 0) != 0)
    return LastError();
  return {};
}

// The rename, and the directory's sync after it, with the clean-up signals
// held: one that comes meanwhile is remembered, since the new file is in
// place, and ends the process once the sync is done (EndReplacementCommit,
// which FileReplacement::Commit calls).
WriteError PosixReplacementState::RenameOverTarget() {
  const CleanUpSignalsHeld held;
  struct stat ours;
  WriteError error;
  if (fstat(file_.get(), &ours) != 0) error = LastError();
  if (!error) error = file_.Close();
  if (!error && renameat(directory_.get(), temporary_.c_str(), directory_.get(),
                         name_.c_str()) != 0)
    error = LastError();
  if (!error) error = RemoveHiddenNameLeft(ours);
  if (WriteError failed = EndPlacing(*this, std::move(error), temporary_))
    return failed;
  const std::error_code unsynced = directory_.SyncAndClose();
  // The replaced file, which has lost its name, is let go of here, in the
  // run's own time: where this is the last reference to a big file, the
  // kernel frees its storage in this close (its cached pages, and on a disk
  // that discards freed blocks, a wait for the device), as dd's O_TRUNC
  // does, and nothing of the run is left once it has ended.
  old_.Close();
  has_old_ = false;
  if (unsynced) return WriteError(unsynced.message(), true);
  return {};
}

// The new file gets what the old one had and is synced before it is named,
// so that it is complete on disk before the rename makes it the target; the
// hidden name it gets lives only for the moment between. When another run
// replaced the target meanwhile, the walk is made again, and what the new
// file takes is set and synced again only where it differs. An old file
// that is gone by then, with nothing in its place, stops the run: the new
// file was made for it (mode 0600 until it took the old one's), which is
// not what a new file would get.
WriteError PosixReplacementState::Commit() {
  if (in_place_) {
    in_place_ = false;
    return file_.SyncAndClose();
  }
  // Where the old file is read by name (no /proc), another run may take it
  // away meanwhile: that is one more reason to walk again.
  const auto old_file_went = [](std::error_code& error) {
    const bool went = error == std::errc::resource_unavailable_try_again ||
                      error == std::errc::no_such_file_or_directory;
    if (went) error.clear();
    return went;
  };
  const bool made_for_old_file = has_old_;
  FileAttributes kept;
  std::error_code error = ReadWhatTheOldFileHad(kept);
  bool went = old_file_went(error);
  WriteError refused = error;
  if (!refused) refused = GiveFileAttributes(file_.get(), kept);
  if (!refused) refused = file_.Sync();
  if (!refused) refused = NameTemporary();
  for (int walks = 1; !refused; ++walks) {
    if (!went && NameHoldsWhatWasFound()) return RenameOverTarget();
    refused = walks < kMaxWalks
                  ? WalkAgain()
                  : WriteError("it changed while it was being written");
    if (refused) break;
    FileAttributes now;
    error = ReadWhatTheOldFileHad(now);
    if ((went = old_file_went(error))) continue;
    if (error) {
      refused = error;
    } else if (made_for_old_file && !now.from_old_file) {
      refused = WriteError("it was removed while it was being written");
    } else if (!(now == kept)) {
      kept = std::move(now);
      refused = RemoveExtendedAttributesNotIn(file_.get(), kept);
      if (!refused) refused = GiveFileAttributes(file_.get(), kept);
      if (!refused) refused = file_.Sync();
    }
  }
  Abandon();
  return refused;
}
