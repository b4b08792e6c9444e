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

// The signals whose default action ends the process and that a handler may
// catch, told to the process from outside: each removes the pending
// temporary file first, and all are held together. SIGXFSZ and SIGPIPE are
// not among them: they fail the write instead (see
// RemoveTemporaryFileOnSignals).
constexpr int kCleanUpSignals[] = {
    SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM,
    SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(__linux__)
    SIGPOLL, SIGPWR,  SIGSTKFLT,  // Linux's, which end a process there
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
};

// The faults of the program's own, which end it too: they remove the
// temporary file as well, but are never held (a fault that is blocked ends
// the process at once) and always end it, even while a new file is put in
// place.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL,
                                 SIGTRAP, SIGABRT, SIGSYS};

// What the handler reads. Atomics that need no lock, so a signal handler
// may read them; the name is written only while the clean-up signals are
// held, and before the directory that makes it valid.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<int> pending_directory = -1;
char pending_name[NAME_MAX + 1];
std::atomic<bool> replaced_in_place = false;
// The first clean-up signal that came while a new file was in place but not
// yet on the disk, to act on once it is; 0 for none.
std::atomic<int> remembered_signal = 0;
std::atomic<bool> progress_line_shown = false;

bool IsFault(int signal_number) {
  for (int fault : kFaultSignals)
    if (fault == signal_number) return true;
  return false;
}

void CleanUpAndDie(int signal_number) {
  if (replaced_in_place && !IsFault(signal_number)) {
    // The new file stands, not yet on the disk: the commit ends first, and
    // then this signal ends the process (EndReplacementCommit).
    if (remembered_signal == 0) remembered_signal = signal_number;
    return;
  }
  if (const int directory = pending_directory; directory >= 0)
    unlinkat(directory, pending_name, 0);
  if (progress_line_shown) WriteToStandardError(TerminalLineEraser());
  // Raised again with the default action, the signal ends the process the
  // way it would have, once this handler returns.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Calls `each(signal_number)` for every signal the clean-up handles.
template <class Each>
void ForEachHandledSignal(Each each) {
  for (int signal_number : kCleanUpSignals) each(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  // The real-time signals the C library leaves to programs end a process
  // too.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    each(signal_number);
#endif
  for (int signal_number : kFaultSignals) each(signal_number);
}

// The clean-up signals, to hold; with the faults too, to block while the
// handler runs.
sigset_t CleanUpSignalSet(bool with_faults = false) {
  sigset_t set;
  sigemptyset(&set);
  ForEachHandledSignal([&](int signal_number) {
    if (with_faults || !IsFault(signal_number)) sigaddset(&set, signal_number);
  });
  return set;
}

// Whether `action` is the default action.
bool IsTheDefault(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

// Whether `signal_number`'s action now is the default action.
bool HasTheDefaultAction(int signal_number) {
  struct sigaction current;
  return sigaction(signal_number, nullptr, &current) == 0 &&
         IsTheDefault(current);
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

void SetReplacedFileInPlace() {
  const CleanUpSignalsHeld held;
  pending_directory = -1;
  replaced_in_place = true;
}

void SetProgressLineShown(bool shown) { progress_line_shown = shown; }

// The handler stays installed: with no temporary file pending it does what
// the default action would, after erasing a progress line still shown.
void EndReplacementCommit() {
  int remembered = 0;
  {
    const CleanUpSignalsHeld held;
    replaced_in_place = false;
    remembered = remembered_signal.exchange(0);
  }
  // Handled at once, the holds let go of: the handler ends the process.
  if (remembered != 0) raise(remembered);
}

void RemoveTemporaryFileOnSignals() {
  struct sigaction action {};
  action.sa_handler = CleanUpAndDie;
  // One clean-up at a time: the others wait while it runs.
  action.sa_mask = CleanUpSignalSet(true);
  // Only where the default action stands: a signal the caller ignores stays
  // ignored, and a handler installed before (a sanitizer's) stays. The
  // clean-up signals are held meanwhile, so each is installed in one call
  // that also returns the action it replaced, put back where that was not
  // the default: one that comes in between meets the action it is left
  // with. The faults, which cannot be held, are asked first.
  const sigset_t clean_up_signals = CleanUpSignalSet();
  sigset_t mask_before;
  pthread_sigmask(SIG_BLOCK, &clean_up_signals, &mask_before);
  ForEachHandledSignal([&](int signal_number) {
    if (IsFault(signal_number)) {
      if (HasTheDefaultAction(signal_number))
        sigaction(signal_number, &action, nullptr);
      return;
    }
    struct sigaction replaced;
    if (sigaction(signal_number, &action, &replaced) == 0 &&
        !IsTheDefault(replaced))
      sigaction(signal_number, &replaced, nullptr);
  });
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);  // a reader gone fails the write (EPIPE)
}
