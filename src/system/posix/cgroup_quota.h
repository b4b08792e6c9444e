#pragma once

// The CPU quota of a Linux cgroup (v2), as UsableProcessors applies it on
// POSIX systems; declared apart so that a test can give it the quota's
// text.

#include <string_view>

// What a cgroup's CPU quota leaves of `processors`: `cpu_max` is the text
// of its cpu.max, "QUOTA PERIOD" (microseconds of processor time each
// period, so QUOTA / PERIOD processors, rounded up) or "max PERIOD" (no
// quota). `processors` where the text holds no quota; at least 1.
int ProcessorsUnderQuota(int processors, std::string_view cpu_max);
