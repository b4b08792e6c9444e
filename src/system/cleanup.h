#pragma once

// The process's clean-up when it is stopped from outside: what is left to
// undo when it ends, and when it must wait. The clean-up signals
// are, on POSIX systems, every signal whose default action ends the process
// and that can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM,
// SIGUSR1, ...; posix/cleanup.cpp lists them); on Windows, Ctrl-C,
// Ctrl-Break and the console closed. Only what nothing can catch (SIGKILL)
// leaves a named temporary file behind.
//
// The file replacement tells it of a named temporary file to remove (each
// system's cleanup.h, in posix/ and windows/, says how it is named) and of
// a new file that is in place; the progress line tells it of a line to
// erase. It knows nothing of either.

// Makes the clean-up signals remove the pending temporary file and erase
// the progress line before they end the process as usual, or wait while a
// new file is being put in place (see SetReplacedFileInPlace and
// EndReplacementCommit); and makes a file-size limit (SIGXFSZ) and a reader
// gone from a pipe (SIGPIPE) fail the write instead of killing the process.
// A signal the caller ignores stays ignored. Installed once a process: each
// replacement (the table, a report) names its own temporary file to it, and
// between replacements a signal ends the process as its default action
// would.
void RemoveTemporaryFileOnSignals();

// No named temporary file to remove any more.
void ClearPendingTemporary();

// A new file has taken the old one's place (and its temporary name is no
// longer to be removed), and is not yet known to be on the disk: until
// EndReplacementCommit, a clean-up signal is remembered rather than acted
// on, so that the commit is not cut in two.
void SetReplacedFileInPlace();

// The replacement's commit is whole, however it ended. A clean-up signal
// remembered since SetReplacedFileInPlace is acted on now: the new file
// stands, and the process ends by that signal, as it would for any signal
// after the commit (status 128+n on POSIX systems). Otherwise the next
// signal ends the process as its default action would, until the next
// replacement names a temporary file.
void EndReplacementCommit();

// Tells the clean-up signals that a progress line is on standard error, to
// be erased before the process ends.
void SetProgressLineShown(bool shown);

// Holds the clean-up signals back in the calling thread for as long as
// it lives; one that comes meanwhile is handled once they are let go.
// Threads started meanwhile keep them blocked for good, so that only the
// main thread ever runs the clean-up. Holds nest. (On Windows, where the
// clean-up runs on a thread of its own, it waits while one is held.)
class CleanUpSignalsHeld {
 public:
  CleanUpSignalsHeld();
  ~CleanUpSignalsHeld();
  CleanUpSignalsHeld(const CleanUpSignalsHeld&) = delete;
  CleanUpSignalsHeld& operator=(const CleanUpSignalsHeld&) = delete;
};
