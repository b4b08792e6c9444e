// The clean-up on Windows: Ctrl-C, Ctrl-Break and closing the console run
// the handler on a thread of its own, which takes the same lock that
// CleanUpSignalsHeld takes, so that it never sees a change half made.

#include "system/cleanup.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "system/terminal.h"
#include "system/windows/cleanup.h"

namespace {

// A critical section may be taken again by its holder, and has nothing to
// tear down at exit, when the handler may still hold it.
CRITICAL_SECTION& CleanUpLock() {
  static CRITICAL_SECTION* const lock = [] {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return &section;
  }();
  return *lock;
}

// Guarded by the lock. The temporary file is open for deleting by others,
// so that it can be deleted by its path while the table is written into it.
std::wstring pending_path;
std::atomic<bool> replaced_in_place = false;
std::atomic<bool> progress_line_shown = false;

// Once the new file stands, the event ends nothing: the run goes on to its
// end and its status tells the truth. Before, the temporary file goes and
// the progress line is erased; the lock stays taken, so that nothing is
// committed after, and the system's handler, next, ends the process as the
// event would have (STATUS_CONTROL_C_EXIT).
BOOL WINAPI CleanUpAndStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT)
    return FALSE;
  EnterCriticalSection(&CleanUpLock());
  if (replaced_in_place) {
    LeaveCriticalSection(&CleanUpLock());
    return TRUE;
  }
  if (!pending_path.empty()) DeleteFileW(pending_path.c_str());
  if (progress_line_shown) WriteToStandardError(TerminalLineEraser());
  return FALSE;
}

}  // namespace

CleanUpSignalsHeld::CleanUpSignalsHeld() {
  EnterCriticalSection(&CleanUpLock());
}

CleanUpSignalsHeld::~CleanUpSignalsHeld() {
  LeaveCriticalSection(&CleanUpLock());
}

void RemoveTemporaryFileOnSignals() {
  SetConsoleCtrlHandler(CleanUpAndStop, TRUE);
}

void SetPendingTemporary(const std::wstring& path) {
  const CleanUpSignalsHeld held;
  pending_path = path;
}

void ClearPendingTemporary() {
  const CleanUpSignalsHeld held;
  pending_path.clear();
}

void SetReplacedFileInPlace(bool in_place) { replaced_in_place = in_place; }

void SetProgressLineShown(bool shown) { progress_line_shown = shown; }

// The system's own handler then ends the process, as it would have.
void EndCleanUpOnSignals() { SetConsoleCtrlHandler(CleanUpAndStop, FALSE); }
