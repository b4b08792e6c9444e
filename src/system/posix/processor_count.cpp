#include "system/processor_count.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "system/posix/cgroup_quota.h"
#include "system/processor_binding.h"

namespace {

#if TRAJECTORY_LINUX_CALLS
// The text of this process's cgroup (v2) cpu.max; "" where there is none.
std::string CpuMaxText() {
  std::ifstream membership("/proc/self/cgroup");
  std::string line, group;
  while (std::getline(membership, line))
    if (line.starts_with("0::")) group = line.substr(3);
  if (group.empty()) return {};
  std::ifstream limit("/sys/fs/cgroup" + group + "/cpu.max");
  std::string text;
  std::getline(limit, text);
  return text;
}
#else
// Other systems keep no quota in a place of their own.
std::string CpuMaxText() { return {}; }
#endif

// The processors online (every POSIX system of note has the name), or the
// C++ library's idea of them.
int OnlineProcessors() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<int>(std::min(online, 1L << 20));
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

int ProcessorsUnderQuota(int processors, std::string_view cpu_max) {
  std::istringstream text{std::string(cpu_max)};
  std::string quota;
  double period = 0;
  if (text >> quota >> period && quota != "max" && period > 0) {
    char* end = nullptr;
    const double microseconds = std::strtod(quota.c_str(), &end);
    if (*end == '\0' && microseconds > 0)
      processors = static_cast<int>(
          std::min<double>(processors, std::ceil(microseconds / period)));
  }
  return std::max(processors, 1);
}

int UsableProcessors() {
  static const int processors = [] {
    // The processors of the affinity mask, where the system keeps one.
    int count = ProcessorBinding::Processors();
    if (count <= 0) count = OnlineProcessors();
    return ProcessorsUnderQuota(count, CpuMaxText());
  }();
  return processors;
}
