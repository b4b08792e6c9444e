#include "system/standard_input.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

#include "system/windows/win32.h"

// ReadFile reads a console, a pipe and a file alike. At a console it
// returns a typed line, its "\r\n" included, and nothing when the line
// starts with Ctrl-Z: the end of the input, as Ctrl-D is elsewhere.
InputRead ReadInput(int fd, char* buffer, std::size_t size) {
  const HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (input == INVALID_HANDLE_VALUE)
    return {0, std::make_error_code(std::errc::bad_file_descriptor)};
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
  DWORD got = 0;
  if (ReadFile(input, buffer, wanted, &got, nullptr)) return {got, {}};
  const DWORD error = GetLastError();
  // A pipe whose writer has closed it has ended.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, {}};
  return {0, Win32Error(error)};
}
