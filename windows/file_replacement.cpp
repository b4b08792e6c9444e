// The file replacement on Windows: the new table goes into a hidden file
// beside the target, is flushed to the disk, and replaces the target in one
// step (ReplaceFileW over an old file, keeping its attributes and ACL;
// MoveFileExW with write-through for a new one). A device (NUL, CON) or a
// pipe is written in place. Ctrl-C, Ctrl-Break and closing the console
// remove the hidden file before the process ends.
//
// A Descriptor here is a C runtime descriptor over a Win32 handle.

#include "file_replacement.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <random>
#include <string>

#include "number_text.h"
#include "terminal.h"
#include "win32.h"

namespace {

HANDLE HandleOf(const Descriptor& file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file.get()));
}

// The lock that CleanUpSignalsHeld takes, between the threads that change
// the pending temporary file and the console's control handler, which runs
// on a thread of its own. A critical section may be taken again by its
// holder, and has nothing to tear down at exit.
CRITICAL_SECTION& CleanUpLock() {
  static CRITICAL_SECTION* const lock = [] {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return &section;
  }();
  return *lock;
}

// The temporary file of the replacement in progress: its handle while it
// is open (with DELETE access), and its path, for the handler.
HANDLE pending_handle = INVALID_HANDLE_VALUE;
std::wstring pending_path;
volatile LONG progress_line_shown = 0;

// Marks the open file for deletion: it goes when its last handle closes.
bool DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition);
}

void RemovePending() {
  if (pending_handle != INVALID_HANDLE_VALUE) {
    if (!DeleteOnClose(pending_handle)) DeleteFileW(pending_path.c_str());
  } else if (!pending_path.empty()) {
    DeleteFileW(pending_path.c_str());
  }
}

void SetPending(HANDLE file, const std::wstring& path) {
  const CleanUpSignalsHeld held;
  pending_handle = file;
  pending_path = path;
}

// Ctrl-C, Ctrl-Break, the console closed: the temporary goes, the progress
// line is erased, and the lock stays taken, so that the table is never
// committed after. The system's handler, next, ends the process as the
// event would have (STATUS_CONTROL_C_EXIT).
BOOL WINAPI RemoveTemporaryAndStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT)
    return FALSE;
  EnterCriticalSection(&CleanUpLock());
  RemovePending();
  if (progress_line_shown) WriteToStandardError(TerminalLineEraser());
  return FALSE;
}

// A name for the new file beside the target, short and hidden.
std::wstring HiddenName() {
  static std::mt19937_64 random{std::random_device{}()};
  constexpr wchar_t kLetters[] =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::wstring name = L".trajectory-";
  for (int i = 0; i < 8; ++i)
    name += kLetters[random() % (sizeof kLetters / sizeof *kLetters - 1)];
  return name;
}

// The directory part of a full path, with its final separator.
std::wstring DirectoryOf(const std::wstring& path) {
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? L".\\"
                                         : path.substr(0, separator + 1);
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD used =
      GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  full.resize(used);
  return full;
}

// The path of the file an open handle reaches, links followed.
std::wstring FinalPath(HANDLE file, const std::wstring& otherwise) {
  const DWORD length =
      GetFinalPathNameByHandleW(file, nullptr, 0, VOLUME_NAME_DOS);
  if (length == 0) return otherwise;
  std::wstring path(length, L'\0');
  const DWORD used =
      GetFinalPathNameByHandleW(file, path.data(), length, VOLUME_NAME_DOS);
  if (used == 0 || used >= length) return otherwise;
  path.resize(used);
  return path;
}

// Errors of flushing that only mean there is nothing to flush: NUL, a
// console, a pipe.
bool NothingToFlush(DWORD error) {
  return error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED;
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

// Puts the complete, flushed file `temporary` in the place of `target`: an
// old file there is replaced keeping its attributes and ACL, a name
// without one is taken by a rename that reaches the disk before it
// returns. ReplaceFileW can fail after it has moved the old file away
// without moving the new one in; the new one then takes the name by a
// rename, so that the name is never left empty.
bool Replace(const std::wstring& target, const std::wstring& temporary) {
  constexpr DWORD kRename = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
    return MoveFileExW(temporary.c_str(), target.c_str(), kRename);
  if (ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return true;
  const DWORD error = GetLastError();
  if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
      error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    return false;
  if (MoveFileExW(temporary.c_str(), target.c_str(), kRename)) return true;
  SetLastError(error);
  return false;
}

}  // namespace

CleanUpSignalsHeld::CleanUpSignalsHeld() {
  EnterCriticalSection(&CleanUpLock());
}

CleanUpSignalsHeld::~CleanUpSignalsHeld() {
  LeaveCriticalSection(&CleanUpLock());
}

void SetProgressLineShown(bool shown) { progress_line_shown = shown; }

void RemoveTemporaryFileOnSignals() {
  SetConsoleCtrlHandler(RemoveTemporaryAndStop, TRUE);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

Descriptor::~Descriptor() { Close(); }

int Descriptor::Release() { return std::exchange(fd_, -1); }

std::error_code Descriptor::Sync() {
  if (FlushFileBuffers(HandleOf(*this))) return {};
  const DWORD error = GetLastError();
  return NothingToFlush(error) ? std::error_code{} : Win32Error(error);
}

std::error_code Descriptor::Close() {
  if (fd_ < 0) return {};
  if (_close(Release()) == 0) return {};
  return {errno, std::generic_category()};
}

std::error_code Descriptor::SyncAndClose() {
  const std::error_code synced = Sync();
  const std::error_code closed = Close();
  return synced ? synced : closed;
}

FileReplacement::~FileReplacement() { Abandon(); }

void FileReplacement::Abandon() {
  const CleanUpSignalsHeld held;
  if (!in_place_ && file_) DeleteOnClose(HandleOf(file_));
  file_.Close();
  if (!temporary_.empty() && !in_place_)
    DeleteFileW(Widen(temporary_).c_str());  // closed, not yet renamed
  SetPending(INVALID_HANDLE_VALUE, {});
  temporary_.clear();
  in_place_ = false;
}

WriteError FileReplacement::Open(const char* target,
                                 std::uintmax_t minimum_size) {
  Abandon();
  size_ = started_ = 0;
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
    return OpenReplacement(Narrow(FullPath(path)), minimum_size, nullptr);
  }
  if (GetFileType(found) != FILE_TYPE_DISK) {
    // A device or a pipe: the table goes into it where it is.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(found),
                                   _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(found);
      return std::make_error_code(std::errc::too_many_files_open);
    }
    file_ = Descriptor(fd);
    in_place_ = true;
    return {};
  }
  // The file the name reaches, through any link, is the one replaced.
  const std::wstring reached = FinalPath(found, FullPath(path));
  CloseHandle(found);
  struct stat old {};  // only that there is one counts here
  return OpenReplacement(Narrow(reached), minimum_size, &old);
}

// `resolved` is the target's full path; `old` is null when there is no
// file there yet.
WriteError FileReplacement::OpenReplacement(const std::string& resolved,
                                            std::uintmax_t minimum_size,
                                            const struct stat* old) {
  (void)old;  // the commit looks again, as the rename would
  name_ = resolved;
  if (WriteError no_room = CheckRoom(minimum_size)) return no_room;
  const std::error_code error = CreateTemporary(0);
  if (error) Abandon();
  return error;
}

// The table is refused before it is begun when it cannot fit: `minimum_size`
// is a lower bound, so a table that passes may still fill the disk, and then
// fails as any write would.
WriteError FileReplacement::CheckRoom(std::uintmax_t minimum_size) const {
  ULARGE_INTEGER available{}, total{};
  if (GetDiskFreeSpaceExW(DirectoryOf(Widen(name_)).c_str(), &available, &total,
                          nullptr) &&
      total.QuadPart > 0 && minimum_size > available.QuadPart)
    return WriteError("the table needs at least " + HumanSize(minimum_size) +
                      " and the file system has " +
                      HumanSize(available.QuadPart) + " free");
  return {};
}

// A hidden file beside the target, opened so that it can be deleted while
// it is open, and recorded for the control handler in the same step.
std::error_code FileReplacement::CreateTemporary(mode_t) {
  const CleanUpSignalsHeld held;
  const std::wstring directory = DirectoryOf(Widen(name_));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path = directory + HiddenName();
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return LastWin32Error();
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                   _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      DeleteOnClose(file);
      CloseHandle(file);
      return std::make_error_code(std::errc::too_many_files_open);
    }
    file_ = Descriptor(fd);
    temporary_ = Narrow(path);
    SetPending(file, path);
    return {};
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code FileReplacement::Write(std::string_view bytes) {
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
    size_ += written;
  }
  return {};
}

void FileReplacement::StartWriteback() {}

// The new file is flushed and given the old one's attributes, then replaces the
// target in one step. The lock is held throughout, so that Ctrl-C either
// removes the new file before the step or finds the new table in place.
WriteError FileReplacement::Commit() {
  if (in_place_) {
    // A device or a pipe holds nothing to flush to a disk (NUL refuses to
    // be asked, a pipe would wait for its reader).
    in_place_ = false;
    return file_.Close();
  }
  const CleanUpSignalsHeld held;
  const HANDLE file = HandleOf(file_);
  std::error_code error = file_.Sync();
  FILE_BASIC_INFO attributes{};
  attributes.FileAttributes = KeptAttributes(Widen(name_));
  if (!error && !SetFileInformationByHandle(file, FileBasicInfo, &attributes,
                                            sizeof attributes))
    error = LastWin32Error();
  if (error) {
    Abandon();
    return error;
  }
  file_.Close();
  SetPending(INVALID_HANDLE_VALUE, Widen(temporary_));
  const std::wstring target = Widen(name_), temporary = Widen(temporary_);
  if (!Replace(target, temporary)) {
    error = LastWin32Error();
    Abandon();
    return error;
  }
  SetPending(INVALID_HANDLE_VALUE, {});
  temporary_.clear();
  return {};
}
