#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// Why a file was not written, in words for the user; empty when it was.
struct WriteError {
  std::string reason;
  // The new file is in place; only syncing its directory afterwards failed.
  bool replaced = false;

  WriteError() = default;
  WriteError(std::error_code code) : reason(code ? code.message() : "") {}
  explicit WriteError(std::string why, bool in_place = false)
      : reason(std::move(why)), replaced(in_place) {}
  explicit operator bool() const { return !reason.empty(); }
};

// A file descriptor owned: closed when it goes, unless closed before.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release();

  // Syncs it to its device. A file that cannot be synced (a pipe, a
  // terminal: EINVAL) is no error.
  std::error_code Sync();
  // Closes it, with close's error if any.
  std::error_code Close();
  // Both, keeping the first error.
  std::error_code SyncAndClose();

 private:
  int fd_ = -1;
};

// Writes a file as a whole, the way a plain open for writing would reach it,
// but without ever leaving it half written:
//
// - An absent name or a regular file is replaced atomically. The new text
//   goes to an unnamed file in the target's directory; Commit() syncs it,
//   names it and renames it over the target, then syncs the directory, so a
//   reader sees the old file or the complete new one, even after a crash.
//   Until the rename the target is untouched; an abandoned replacement
//   leaves nothing behind.
// - Anything else a plain open can write (a device, a FIFO, a terminal) is
//   written in place, with no temporary file and no rename.
//
// Symbolic links are followed by the kernel, and in a sticky, world-writable
// directory only when they belong to the caller or to the directory's owner.
// A replaced file keeps its mode, and its owner and group where the caller
// may set them; set-id bits stay only when both are kept. A new file gets
// 0666 less the umask.
//
// One replacement at a time is covered by RemoveTemporaryFileOnSignals().
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Checks that `target` could be written as a plain open would, and that a
  // replacement of at least `minimum_size` bytes fits the file system and
  // the file-size limit; then makes the new file. Touches nothing on error.
  WriteError Open(const char* target, std::uintmax_t minimum_size);
  std::error_code Write(std::string_view bytes);
  WriteError Commit();

 private:
  void Abandon();
  void StartWriteback();
  WriteError OpenReplacement(const std::string& resolved,
                             std::uintmax_t minimum_size,
                             const struct stat* old);
  WriteError CheckRoom(std::uintmax_t minimum_size) const;
  std::error_code CreateTemporary(mode_t mode);
  std::error_code NameTemporary();
  template <class Make>
  std::error_code TakeHiddenName(Make make);

  Descriptor file_;          // the new file, or the special file itself
  bool in_place_ = false;    // file_ is the target itself
  Descriptor directory_;     // the target's directory, when replacing
  std::string name_;         // the target's name in directory_
  std::string temporary_;    // the new file's name in directory_, once named
  std::size_t size_ = 0;     // bytes written so far
  std::size_t started_ = 0;  // bytes whose writeback has been started
};

// Makes SIGINT, SIGTERM and SIGHUP remove a named temporary file of the
// replacement in progress before they end the process as usual, and makes a
// file-size limit (SIGXFSZ) fail the write instead of killing the process.
void RemoveTemporaryFileOnSignals();

// Tells the clean-up signals that a progress line is on standard error, to
// be erased before the process ends.
void SetProgressLineShown(bool shown);

// Holds SIGINT, SIGTERM and SIGHUP back in the calling thread for as long as
// it lives. Threads started meanwhile keep them blocked for good, so that
// only the main thread ever runs the clean-up. (On Windows, where the
// clean-up runs on a thread of its own, it waits meanwhile.) Holds nest.
class CleanUpSignalsHeld {
 public:
  CleanUpSignalsHeld();
  ~CleanUpSignalsHeld();
  CleanUpSignalsHeld(const CleanUpSignalsHeld&) = delete;
  CleanUpSignalsHeld& operator=(const CleanUpSignalsHeld&) = delete;
};
