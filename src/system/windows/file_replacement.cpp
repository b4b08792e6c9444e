// The file replacement on Windows, with the promises it keeps on POSIX
// systems: the new text goes into a hidden file beside the target (Windows
// has no unnamed files), is flushed to the disk, and takes the target's
// place in one step: ReplaceFileW over an old file, which keeps its ACL
// (the old file's attributes are given to the new one first), or
// MoveFileExW with write-through for a new name. A device (NUL, CON) or a
// pipe is written in place. The hidden file is removed on every error, on
// destruction, and by the clean-up on Ctrl-C, Ctrl-Break and the console's
// closing; only a process killed outright leaves it. A read-only old file
// is refused, as a plain open for writing refuses it.
//
// Its states: nothing (no file open); named temporary (file_ open, its
// path in temporary_, known to the clean-up); committed; in place (file_ is
// the device or pipe itself).

#include "system/file_replacement.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "system/cleanup.h"
#include "system/replacement_state.h"
#include "system/windows/cleanup.h"
#include "system/windows/win32.h"

namespace {

HANDLE HandleOf(const Descriptor& file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file.get()));
}

// Marks the open file for deletion: it goes when its last handle closes.
bool DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition);
}

// The directory part of a full path, with its final separator.
std::wstring DirectoryOf(const std::wstring& path) {
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? L".\\"
                                         : path.substr(0, separator + 1);
}

// The attributes the new file takes: those of the old file that a plain
// file may have (hidden, system, archive, not indexed), and not the hidden
// one of the temporary file; a new name gets none.
DWORD KeptAttributes(const std::wstring& target) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD old = GetFileAttributesW(target.c_str());
  const DWORD kept = old == INVALID_FILE_ATTRIBUTES ? 0 : old & kKept;
  return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

// A test seam, set only by the tests (tests/program/windows_test.cpp): with
// TRAJECTORY_TEST_REPLACE_FILE_FAILS in the environment, ReplaceFileW is not
// called but fails as it can after it has moved the old file away
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT: the old file is gone, the new one still
// has its own name). With the value "name-taken" a directory then takes the
// old file's name, so that the rename after fails too. True when it failed
// so.
bool ReplaceFileFailsForTheTests(const std::wstring& target) {
  static const char* const seam =
      std::getenv("TRAJECTORY_TEST_REPLACE_FILE_FAILS");
  if (seam == nullptr) return false;
  DeleteFileW(target.c_str());
  if (std::string_view(seam) == "name-taken")
    CreateDirectoryW(target.c_str(), nullptr);
  SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  return true;
}

// How putting the new file in place ended.
enum class Placed {
  kDone,
  kFailed,    // nothing changed: the old file stands, the new one may go
  kStranded,  // the old file was moved away and the new one could not take
              // its name: the new one is all there is, and must stay
};

// Puts the complete, flushed file `temporary` in the place of `target`: an
// old file there is replaced keeping its attributes and ACL, a name
// without one is taken by a rename that reaches the disk before it
// returns. ReplaceFileW can fail after it has moved the old file away
// without moving the new one in; the new one then takes the name by a
// rename, so that the name is never left empty, and where even that fails
// it is kept under its hidden name.
Placed Replace(const std::wstring& target, const std::wstring& temporary) {
  constexpr DWORD kRename = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
    return MoveFileExW(temporary.c_str(), target.c_str(), kRename)
               ? Placed::kDone
               : Placed::kFailed;
  if (!ReplaceFileFailsForTheTests(target) &&
      ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return Placed::kDone;
  const DWORD error = GetLastError();
  if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
      error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    return Placed::kFailed;
  if (MoveFileExW(temporary.c_str(), target.c_str(), kRename))
    return Placed::kDone;
  SetLastError(error);
  return Placed::kStranded;
}

}  // namespace

// The same overrides as PosixReplacementState's (posix/replacement_state.h):
// each system derives FileReplacement::State once, in a file of its own that
// the other system does not compile, so the declarations stand in both.
class WindowsReplacementState final : public FileReplacement::State {
 public:
  WriteError Open(const char* target, std::uintmax_t minimum_size) override;
  WriteError OpenStandardOutput() override;
  std::error_code Write(std::string_view bytes) override;
  WriteError Commit() override;
  void Abandon() override;

 private:
  WriteError OpenReplacement(std::wstring target, std::uintmax_t minimum_size);
  WriteError WriteInPlace(HANDLE handle);
  WriteError CheckRoom(std::uintmax_t minimum_size) const;
  std::error_code CreateTemporary();

  Descriptor file_;         // the new file, or the device itself
  bool in_place_ = false;   // file_ is the target itself
  std::wstring target_;     // the target's full path, links followed
  std::wstring temporary_;  // the new file's full path
};

std::unique_ptr<FileReplacement::State> MakeReplacementState() {
  return std::make_unique<WindowsReplacementState>();
}

void WindowsReplacementState::Abandon() {
  const CleanUpSignalsHeld held;
  if (!in_place_ && file_) DeleteOnClose(HandleOf(file_));
  file_.Close();
  if (!temporary_.empty()) {
    DeleteFileW(temporary_.c_str());  // closed already, and not renamed
    ClearPendingTemporary();
    temporary_.clear();
  }
  in_place_ = false;
}

WriteError WindowsReplacementState::OpenStandardOutput() {
  Abandon();
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &copy,
                       0, FALSE, DUPLICATE_SAME_ACCESS))
    return LastWin32Error();
  return WriteInPlace(copy);
}

// The text goes into `handle` where it is, which the descriptor then owns.
WriteError WindowsReplacementState::WriteInPlace(HANDLE handle) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                 _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return std::make_error_code(std::errc::too_many_files_open);
  }
  file_ = Descriptor(fd);
  in_place_ = true;
  return {};
}

WriteError WindowsReplacementState::Open(const char* target,
                                         std::uintmax_t minimum_size) {
  Abandon();
  const std::wstring path = Widen(target);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::make_error_code(std::errc::is_a_directory);
  // Opened for writing as a plain open would (a read-only file refuses),
  // but not created, and not changed.
  const HANDLE found = CreateFileW(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (found == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return Win32Error(error);
    return OpenReplacement(FullPath(path), minimum_size);
  }
  // A device or a pipe is written where it is.
  if (GetFileType(found) != FILE_TYPE_DISK) return WriteInPlace(found);
  // The file the name reaches, through any link, is the one replaced.
  std::wstring reached = FinalPath(found, FullPath(path));
  CloseHandle(found);
  return OpenReplacement(std::move(reached), minimum_size);
}

WriteError WindowsReplacementState::OpenReplacement(
    std::wstring target, std::uintmax_t minimum_size) {
  target_ = std::move(target);
  if (WriteError no_room = CheckRoom(minimum_size)) return no_room;
  if (const std::error_code error = CreateTemporary()) {
    Abandon();
    return error;
  }
  return {};
}

// The file is refused before it is begun when it cannot fit: `minimum_size`
// is a lower bound, so a file that passes may still fill the disk, and then
// fails as any write would. Windows has no file-size limit to ask for.
WriteError WindowsReplacementState::CheckRoom(
    std::uintmax_t minimum_size) const {
  ULARGE_INTEGER available{}, total{};
  if (!GetDiskFreeSpaceExW(DirectoryOf(target_).c_str(), &available, &total,
                           nullptr) ||
      total.QuadPart == 0 || minimum_size <= available.QuadPart)
    return {};
  return NoRoom(WriteError::Room::kFileSystem, minimum_size,
                available.QuadPart);
}

// A hidden file beside the target, opened so that it can be deleted while
// it is open, and recorded for the clean-up in the same step.
std::error_code WindowsReplacementState::CreateTemporary() {
  const CleanUpSignalsHeld held;
  const std::wstring directory = DirectoryOf(target_);
  return MakeUnderHiddenName([&](const std::string& name) {
    const std::wstring path = directory + Widen(name);
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastWin32Error();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                   _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      DeleteOnClose(file);
      CloseHandle(file);
      return std::make_error_code(std::errc::too_many_files_open);
    }
    file_ = Descriptor(fd);
    temporary_ = path;
    SetPendingTemporary(temporary_);
    return std::error_code{};
  });
}

std::error_code WindowsReplacementState::Write(std::string_view bytes) {
  const HANDLE file = HandleOf(file_);
  while (!bytes.empty()) {
    const DWORD size =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), size, &written, nullptr)) {
      const std::error_code error = LastWin32Error();
      Abandon();
      return error;
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// The new file is flushed and given the old one's attributes, then takes
// the target's place in one step. The clean-up waits meanwhile, so that
// Ctrl-C either removes the new file before the step or finds the new
// table in place.
WriteError WindowsReplacementState::Commit() {
  if (in_place_) {
    // A device or a pipe holds nothing to flush to a disk (NUL refuses to
    // be asked, a pipe would wait for its reader).
    in_place_ = false;
    return file_.Close();
  }
  const CleanUpSignalsHeld held;
  std::error_code error = file_.Sync();
  FILE_BASIC_INFO attributes{};
  attributes.FileAttributes = KeptAttributes(target_);
  if (!error && !SetFileInformationByHandle(HandleOf(file_), FileBasicInfo,
                                            &attributes, sizeof attributes))
    error = LastWin32Error();
  if (!error) error = file_.Close();
  if (!error) {
    const Placed placed = Replace(target_, temporary_);
    if (placed != Placed::kDone) error = LastWin32Error();
    if (placed == Placed::kStranded) {
      // The old file is gone; the new one is the only copy: kept.
      WriteError stranded(error.message() +
                          "; the old file is gone, and "
                          "the new one is kept as " +
                          Narrow(temporary_));
      ClearPendingTemporary();
      temporary_.clear();
      return stranded;
    }
  }
  return EndPlacing(*this, error, temporary_);
}
