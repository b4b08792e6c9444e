// Whether two names reach the same file, on Windows: the files they reach,
// where both exist, by volume and file index; otherwise their full paths
// ("." and ".." resolved, the directory's links followed where it exists),
// without regard to case, as the file system compares names.

#include "system/same_file.h"

#include <windows.h>

#include <optional>
#include <string>

#include "system/windows/win32.h"

namespace {

// An open handle to what `path` reaches, links followed, to ask about;
// INVALID_HANDLE_VALUE where nothing is there.
HANDLE OpenToAsk(const std::wstring& path) {
  return CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The volume and file index of what `path` reaches, where it exists.
std::optional<BY_HANDLE_FILE_INFORMATION> Identity(const std::wstring& path) {
  const HANDLE file = OpenToAsk(path);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!known) return std::nullopt;
  return info;
}

// Whether two identities are of the same file.
bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& one,
                  const BY_HANDLE_FILE_INFORMATION& other) {
  return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh &&
         one.nFileIndexLow == other.nFileIndexLow;
}

// The full path of `path` with its directory's links followed, where the
// directory exists.
std::wstring Resolved(const std::wstring& path) {
  const std::wstring full = FullPath(path);
  const auto separator = full.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return full;
  const HANDLE directory = OpenToAsk(full.substr(0, separator + 1));
  if (directory == INVALID_HANDLE_VALUE) return full;
  const std::wstring reached = FinalPath(directory, L"");
  CloseHandle(directory);
  if (reached.empty()) return full;
  return reached + L"\\" + full.substr(separator + 1);
}

}  // namespace

bool NameTheSameFile(const char* first, const char* second) {
  const std::wstring one = Widen(first), other = Widen(second);
  const auto one_is = Identity(one), other_is = Identity(other);
  if (one_is && other_is) return SameIdentity(*one_is, *other_is);
  const std::wstring a = Resolved(one), b = Resolved(other);
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool NamesStandardOutput(const char* name) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION out_is;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      GetFileType(out) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(out, &out_is))
    return false;
  const auto named_is = Identity(Widen(name));
  return named_is && SameIdentity(*named_is, out_is);
}
