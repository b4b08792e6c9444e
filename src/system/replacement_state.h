#pragma once

// What a FileReplacement holds is each system's own: a replacement's
// states (file_replacement.h) are kept in the members of a class derived
// from this one, in posix/ or windows/. The forwarders of FileReplacement
// and what both systems do alike are in file_replacement.cpp. Private to
// src/system.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "system/cleanup.h"
#include "system/file_replacement.h"

class FileReplacement::State {
 public:
  virtual ~State() = default;

  virtual WriteError Open(const char* target, std::uintmax_t minimum_size) = 0;
  virtual WriteError OpenStandardOutput() = 0;
  virtual std::error_code Write(std::string_view bytes) = 0;
  virtual WriteError Commit() = 0;
  // Back to nothing: a file not committed goes, with its name if it has one.
  virtual void Abandon() = 0;
};

// How the step that puts the new file in the target's place ended, taken
// alike by both systems' Commit(): on `error` the replacement is abandoned
// (the new file goes, with its hidden name) and the error returned;
// otherwise the new file stands, its hidden name `temporary` gone: the
// clean-up is told, and the name forgotten.
template <class Name>
WriteError EndPlacing(FileReplacement::State& state, WriteError error,
                      Name& temporary) {
  if (error) {
    state.Abandon();
    return error;
  }
  SetReplacedFileInPlace();
  temporary.clear();
  return {};
}

// Each system's state, in the state "nothing".
std::unique_ptr<FileReplacement::State> MakeReplacementState();

// The refusal of a file that cannot fit before its first byte: `needed`
// bytes at least, of which the limit `short_of` leaves `available`.
WriteError NoRoom(WriteError::Room short_of, std::uintmax_t needed,
                  std::uintmax_t available);

// A name for the new file beside the target, short whatever the target's
// name, and hidden.
std::string HiddenName();

// Calls `make(name)` with hidden names until it makes a file of one: a name
// taken already (`make` says std::errc::file_exists) is tried again with
// another, a hundred times at most; any other error is returned as it is.
template <class Make>
std::error_code MakeUnderHiddenName(Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::error_code error = make(HiddenName());
    if (error != std::errc::file_exists) return error;
  }
  return std::make_error_code(std::errc::file_exists);
}
