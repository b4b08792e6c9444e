#pragma once

#include <system_error>

#include "file_replacement.h"
#include "func.h"
#include "processor_count.h"
#include "progress.h"

// Steps `flight` and writes its whole table into `file`, left for the caller
// to commit, adding each stretch written to `counters`.
//
// A small table, or a process that may use only one processor, is made by
// this thread alone: step, format and write through one buffer. A large one
// on several processors goes through a pipeline: one thread steps, up to
// four format, and this one writes. Threads that cannot be started are
// done without.
std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters);
