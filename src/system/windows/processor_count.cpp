#include "system/processor_count.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// The processors of this process's affinity mask, unless it is known to
// run in several processor groups (the mask speaks of one group only); 0
// when it is not known.
int AffinityProcessors() {
  USHORT groups = 0;
  if (!GetProcessGroupAffinity(GetCurrentProcess(), &groups, nullptr) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER && groups > 1)
    return 0;
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    return 0;
  return std::popcount(static_cast<std::uintptr_t>(process_mask));
}

// The processors of a hard CPU-rate cap on the job this process runs in,
// in hundredths of a percent of all processors; 0 when there is none.
int QuotaProcessors() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation,
                                 &rate, sizeof rate, nullptr))
    return 0;
  constexpr DWORD kCapped =
      JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
  if ((rate.ControlFlags & kCapped) != kCapped) return 0;
  const double all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return std::max(1, static_cast<int>(std::ceil(all * rate.CpuRate / 10000)));
}

}  // namespace

int UsableProcessors() {
  static const int processors = [] {
    int count = AffinityProcessors();
    if (count <= 0)
      count = static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    if (const int quota = QuotaProcessors(); quota > 0)
      count = std::min(count, quota);
    return std::max(count, 1);
  }();
  return processors;
}
