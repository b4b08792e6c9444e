#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

// Replaces a file as a whole. The new text goes to a temporary file in the
// target's directory; Commit() syncs it, renames it over the target and syncs
// the directory, so a reader sees either the old file or the complete new
// one, even after a crash. Until Commit() succeeds the target is untouched,
// and a replacement that is abandoned removes its temporary file.
//
// An existing target keeps its permission bits; a new one gets 0666 less the
// umask. A symbolic link is followed: the file it points to is replaced.
//
// One replacement at a time is covered by RemoveTemporaryFileOnSignals().
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Checks that `target` could be written as a plain open would, and creates
  // the temporary file beside it.
  std::error_code Open(const char* target);
  std::error_code Write(std::string_view bytes);
  std::error_code Commit();

 private:
  void Abandon();
  void StartWriteback();

  std::string target_;       // the file to replace, links followed
  std::string temporary_;    // the new file, until renamed
  int fd_ = -1;              // open on temporary_
  std::size_t size_ = 0;     // bytes written so far
  std::size_t started_ = 0;  // bytes whose writeback has been started
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of the
// replacement in progress before they end the process as usual, and makes a
// file-size limit (SIGXFSZ) fail the write instead of killing the process.
// A SIGKILL still leaves the temporary file, but never touches the target.
void RemoveTemporaryFileOnSignals();
