#pragma once

// The process's clean-up when it is stopped from outside: what is left to
// undo when it ends, and when it may not end at all. The clean-up signals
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
// the progress line before they end the process as usual, or end nothing
// while a new file is being put in place (see SetReplacedFileInPlace and
// EndCleanUpOnSignals); and makes a file-size limit (SIGXFSZ) and a reader
// gone from a pipe (SIGPIPE) fail the write instead of killing the process.
// A signal the caller ignores stays ignored.
void RemoveTemporaryFileOnSignals();

// No named temporary file to remove any more.
void ClearPendingTemporary();

// While set, a new file has taken the old one's place and is not yet known
// to be on the disk: the clean-up signals end nothing, so that the run goes
// on to say how putting it in place ended, and its status tells the truth
// about it.
void SetReplacedFileInPlace(bool in_place);

// The new file is in place and on the disk: nothing is left to clean up, and
// the clean-up signals take their default action again for the rest of the
// process, so that whatever the program does after (a summary that takes
// long) can be stopped as any program can. A signal the caller ignores
// stays ignored.
void EndCleanUpOnSignals();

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
