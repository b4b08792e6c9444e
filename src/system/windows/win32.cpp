/*
 * Turns error codes of the Win32 API into std::error_code and carries strings between UTF-8 and
 * UTF-16. Codes with a POSIX counterpart become generic errors; the rest keep their number in a
 * category that asks the system for the words only when message() is called, and passes them
 * through Narrow. The conversions and path lookups each call the API twice, first for the length,
 * then to fill a string of that size. When the length query fails, the path lookups return a
 * fallback path.
 */
#include "system/windows/win32.h"

namespace {

// Windows's own message for an error, in UTF-8, without the final period
// and line end.
class Win32Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in `text`, hence the cast. Inserts
    // such as %1 stay as they are, since no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text),
        0, nullptr);
    if (length == 0) return "Windows error " + std::to_string(code);
    std::string said = Narrow({text, length});
    // Freed only now that Narrow has copied the text out.
    LocalFree(text);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' ||
                             said.back() == ' ' || said.back() == '.'))
      said.pop_back();
    return said;
  }
};

}  // namespace

std::error_code Win32Error(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::filename_too_long);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    default:
      break;
  }
  // An error_code holds a pointer to its category and compares it by address, so there is one
  // object, which lasts as long as the program.
  static const Win32Category category;
  return {static_cast<int>(code), category};
}

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The size is passed, so `text` needs no terminating null and none is counted: the two bytes of
  // "é" give a length of 1.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr,
                                         0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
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

std::wstring FinalPath(HANDLE file, const std::wstring& otherwise) {
  const DWORD length =
      GetFinalPathNameByHandleW(file, nullptr, 0, VOLUME_NAME_DOS);
  if (length == 0) return otherwise;
  std::wstring path(length, L'\0');
  const DWORD used =
      GetFinalPathNameByHandleW(file, path.data(), length, VOLUME_NAME_DOS);
  // `length` counts the terminating null, `used` on success does not; a `used` that is not smaller
  // means the path outgrew the buffer between the calls.
  if (used == 0 || used >= length) return otherwise;
  path.resize(used);
  return path;
}
