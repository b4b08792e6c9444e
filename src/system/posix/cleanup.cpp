#include "system/cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "system/posix/cleanup.h"
#include "system/terminal.h"

namespace {

constexpr int kCleanUpSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler reads. Atomics that need no lock, so a signal handler
// may read them; the name is written only while the clean-up signals are
// held, and before the directory that makes it valid.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<int> pending_directory = -1;
char pending_name[NAME_MAX + 1];
std::atomic<bool> replaced_in_place = false;
std::atomic<bool> progress_line_shown = false;

void CleanUpAndDie(int signal_number) {
  if (replaced_in_place) return;  // the new file stands: the run ends well
  if (const int directory = pending_directory; directory >= 0)
    unlinkat(directory, pending_name, 0);
  if (progress_line_shown) WriteToStandardError(TerminalLineEraser());
  // Raised again with the default action, the signal ends the process the
  // way it would have, once this handler returns.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

sigset_t CleanUpSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kCleanUpSignals) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

namespace {
// The calling thread's holds, and its signal mask from before the first.
thread_local int holds = 0;
thread_local sigset_t mask_before_holds;
}  // namespace

CleanUpSignalsHeld::CleanUpSignalsHeld() {
  if (holds++ > 0) return;
  const sigset_t blocked = CleanUpSignalSet();
  pthread_sigmask(SIG_BLOCK, &blocked, &mask_before_holds);
}

CleanUpSignalsHeld::~CleanUpSignalsHeld() {
  if (--holds > 0) return;
  pthread_sigmask(SIG_SETMASK, &mask_before_holds, nullptr);
}

void SetPendingTemporary(int directory, const char* name) {
  const CleanUpSignalsHeld held;
  pending_directory = -1;
  const std::size_t length = std::strlen(name);
  if (directory < 0 || length > NAME_MAX) return;
  std::memcpy(pending_name, name, length + 1);
  pending_directory = directory;
}

void ClearPendingTemporary() { pending_directory = -1; }

void SetReplacedFileInPlace(bool in_place) { replaced_in_place = in_place; }

void SetProgressLineShown(bool shown) { progress_line_shown = shown; }

void EndCleanUpOnSignals() {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  for (int signal_number : kCleanUpSignals) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler == CleanUpAndDie)
      sigaction(signal_number, &by_default, nullptr);
  }
}

void RemoveTemporaryFileOnSignals() {
  struct sigaction action {};
  action.sa_handler = CleanUpAndDie;
  // One clean-up at a time: the others wait while it runs.
  action.sa_mask = CleanUpSignalSet();
  for (int signal_number : kCleanUpSignals) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler != SIG_IGN)
      sigaction(signal_number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);  // a reader gone fails the write (EPIPE)
}
