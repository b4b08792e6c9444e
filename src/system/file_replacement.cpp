// What the file replacement does alike on every system: its forwarders to
// the system's own state, the hidden name and the refusal for want of room.

#include "system/file_replacement.h"

#include <random>

#include "system/cleanup.h"
#include "system/replacement_state.h"

FileReplacement::FileReplacement() : state_(MakeReplacementState()) {}

FileReplacement::~FileReplacement() { state_->Abandon(); }

WriteError FileReplacement::Open(const char* target,
                                 std::uintmax_t minimum_size) {
  return state_->Open(target, minimum_size);
}

WriteError FileReplacement::OpenStandardOutput() {
  return state_->OpenStandardOutput();
}

std::error_code FileReplacement::Write(std::string_view bytes) {
  return state_->Write(bytes);
}

WriteError FileReplacement::Commit() {
  WriteError error = state_->Commit();
  // The commit is whole, however it ended: a signal that came while the new
  // file stood but was not yet on the disk ends the process now.
  EndReplacementCommit();
  return error;
}

WriteError NoRoom(WriteError::Room short_of, std::uintmax_t needed,
                  std::uintmax_t available) {
  WriteError refused(
      std::make_error_code(short_of == WriteError::Room::kFileSizeLimit
                               ? std::errc::file_too_large
                               : std::errc::no_space_on_device));
  refused.short_of = short_of;
  refused.needed = needed;
  refused.available = available;
  return refused;
}

std::string HiddenName() {
  static std::mt19937_64 random{std::random_device{}()};
  constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".trajectory-";
  for (int i = 0; i < 8; ++i)
    name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}
