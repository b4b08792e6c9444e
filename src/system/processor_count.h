#pragma once

// Processors this process may run on: its affinity mask where the system
// keeps one, else the processors online; capped by a CPU quota where one is
// set (a cgroup's, on Linux). At least 1; counted once.
int UsableProcessors();
