#pragma once

// What the file replacement tells the clean-up on POSIX systems (the rest
// is in system/cleanup.h).

// Records the named temporary file to remove: its directory's descriptor
// and its name there. Call with the clean-up signals held, in the same step
// as the file is named, so that no signal falls between.
void SetPendingTemporary(int directory, const char* name);
