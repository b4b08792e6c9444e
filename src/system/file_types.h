#pragma once

// What the link walk and the file replacement both use: an owned file
// descriptor and the error value a caller sees.

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

// Why a file was not written, in words for the user; empty when it was.
struct WriteError {
  // Which limit a file too large for its place ran into, if any.
  enum class Room { kEnough, kFileSystem, kFileSizeLimit };

  std::string reason;
  // The new file is in place; only syncing its directory afterwards failed.
  bool replaced = false;
  // When the file was refused before its first byte for want of room: the
  // bytes it needs at least, and those the limit `short_of` leaves.
  Room short_of = Room::kEnough;
  std::uintmax_t needed = 0;
  std::uintmax_t available = 0;

  WriteError() = default;
  WriteError(std::error_code code) : reason(code ? code.message() : "") {}
  explicit WriteError(std::string why, bool in_place = false)
      : reason(std::move(why)), replaced(in_place) {}
  explicit operator bool() const { return !reason.empty(); }
};

// errno as an error value.
std::error_code LastError();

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

  // Syncs it to its device. A special file that holds nothing to sync (a
  // pipe, a terminal, a device that refuses to be asked) is no error; a
  // file that the system cannot sync is.
  std::error_code Sync();
  // Closes it, with close's error if any.
  std::error_code Close();
  // Both, keeping the first error.
  std::error_code SyncAndClose();

 private:
  int fd_ = -1;
};
