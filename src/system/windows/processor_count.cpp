#include "system/processor_count.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "system/processor_binding.h"

namespace {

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
    // The processors of the affinity mask, within one processor group.
    int count = ProcessorBinding::Processors();
    if (count <= 0)
      count = static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    if (const int quota = QuotaProcessors(); quota > 0)
      count = std::min(count, quota);
    return std::max(count, 1);
  }();
  return processors;
}
