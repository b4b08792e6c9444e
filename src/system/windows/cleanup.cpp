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
// An event came while the new file stood but its commit was not yet whole:
// the process ends once it is (EndReplacementCommit).
std::atomic<bool> remembered_event = false;
std::atomic<bool> progress_line_shown = false;

// While the new file stands and its commit is not yet whole, the event is
// remembered, to end the process once the commit is. Otherwise the
// temporary file goes and the progress line is erased; the lock stays
// taken, so that nothing is committed after, and the system's handler,
// next, ends the process as the event would have (STATUS_CONTROL_C_EXIT).
BOOL WINAPI CleanUpAndStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT)
    return FALSE;
  EnterCriticalSection(&CleanUpLock());
  if (replaced_in_place) {
    remembered_event = true;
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

void SetReplacedFileInPlace() {
  const CleanUpSignalsHeld held;
  pending_path.clear();
  replaced_in_place = true;
}

void SetProgressLineShown(bool shown) { progress_line_shown = shown; }

// The handler stays installed: with no temporary file pending, it lets the
// system's own handler end the process, after erasing a progress line
// still shown. A remembered event ends it here, the lock kept, as the
// system's handler would have.
void EndReplacementCommit() {
  EnterCriticalSection(&CleanUpLock());
  replaced_in_place = false;
  if (!remembered_event) {
    LeaveCriticalSection(&CleanUpLock());
    return;
  }
  if (progress_line_shown) WriteToStandardError(TerminalLineEraser());
  ExitProcess(STATUS_CONTROL_C_EXIT);
}
