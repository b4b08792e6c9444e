#pragma once

// What the Windows files share: errors of the Win32 API as error codes, the
// UTF-8 of the program's texts as the UTF-16 of the API's, and full paths.

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

// The error `code` of GetLastError(). The ones that POSIX systems also
// know are said as they say them ("Permission denied"), so that the
// program's messages read the same; the rest in Windows's own words.
std::error_code Win32Error(DWORD code);
inline std::error_code LastWin32Error() { return Win32Error(GetLastError()); }

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// The full path of `path`, with "." and ".." resolved; `path` itself where
// it has none.
std::wstring FullPath(const std::wstring& path);

// The path of the file an open handle reaches, links followed; `otherwise`
// where it cannot be told.
std::wstring FinalPath(HANDLE file, const std::wstring& otherwise);
