// On Windows a Descriptor is a C runtime descriptor over a Win32 handle.

#include "system/file_types.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "system/windows/win32.h"

// FlushFileBuffers. Errors that only mean there is nothing to flush (NUL, a
// console, a pipe) are none.
std::error_code Descriptor::Sync() {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_))))
    return {};
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION ||
      error == ERROR_NOT_SUPPORTED)
    return {};
  return Win32Error(error);
}

std::error_code Descriptor::Close() {
  if (fd_ < 0) return {};
  return _close(Release()) == 0 ? std::error_code{} : LastError();
}
