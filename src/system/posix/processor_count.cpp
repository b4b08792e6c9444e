#include "system/processor_count.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "system/processor_binding.h"

namespace {

#if TRAJECTORY_LINUX_CALLS
// The processors of a cgroup (v2) CPU quota, "max" or "quota period" in
// cpu.max; 0 when there is none.
int QuotaProcessors() {
  std::ifstream membership("/proc/self/cgroup");
  std::string line, group;
  while (std::getline(membership, line))
    if (line.starts_with("0::")) group = line.substr(3);
  if (group.empty()) return 0;
  std::ifstream limit("/sys/fs/cgroup" + group + "/cpu.max");
  std::string quota;
  double period = 0;
  if (!(limit >> quota >> period) || quota == "max" || period <= 0) return 0;
  return std::max(1, static_cast<int>(std::ceil(std::stod(quota) / period)));
}
#else
// Other systems keep no quota in a place of its own.
int QuotaProcessors() { return 0; }
#endif

// The processors online (every POSIX system of note has the name), or the
// C++ library's idea of them.
int OnlineProcessors() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<int>(std::min(online, 1L << 20));
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

int UsableProcessors() {
  static const int processors = [] {
    // The processors of the affinity mask, where the system keeps one.
    int count = ProcessorBinding::Processors();
    if (count <= 0) count = OnlineProcessors();
    if (const int quota = QuotaProcessors(); quota > 0)
      count = std::min(count, quota);
    return std::max(count, 1);
  }();
  return processors;
}
