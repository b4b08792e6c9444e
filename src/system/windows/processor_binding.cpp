#include "system/processor_binding.h"

#include <windows.h>

#include <bit>
#include <cstring>

namespace {

// The processors of this process's affinity mask, or none when it is not
// known or the process runs in several processor groups (a thread's mask
// speaks of one group only).
DWORD_PTR Allowed() {
  USHORT groups = 0;
  if (!GetProcessGroupAffinity(GetCurrentProcess(), &groups, nullptr) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER && groups > 1)
    return 0;
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    return 0;
  return process_mask;
}

}  // namespace

ProcessorBinding::ProcessorBinding(int index) {
  DWORD_PTR allowed = Allowed();
  for (; allowed != 0; allowed &= allowed - 1) {
    if (index-- != 0) continue;
    const DWORD_PTR one = allowed & (~allowed + 1);  // its lowest processor
    const DWORD_PTR before = SetThreadAffinityMask(GetCurrentThread(), one);
    if (before != 0) {
      std::memcpy(before_, &before, sizeof before);
      bound_ = true;
    }
    return;
  }
}

ProcessorBinding::~ProcessorBinding() {
  if (!bound_) return;
  DWORD_PTR before;
  std::memcpy(&before, before_, sizeof before);
  SetThreadAffinityMask(GetCurrentThread(), before);
}

int ProcessorBinding::Processors() {
  return std::popcount(static_cast<std::uintptr_t>(Allowed()));
}
