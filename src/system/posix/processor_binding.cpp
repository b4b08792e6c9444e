#include "system/processor_binding.h"

#if TRAJECTORY_LINUX_CALLS
#include <sched.h>

#include <cstring>

namespace {

// The processors this thread may run on, or an empty set.
cpu_set_t Allowed() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) CPU_ZERO(&allowed);
  return allowed;
}

}  // namespace

ProcessorBinding::ProcessorBinding(int index) {
  static_assert(sizeof(cpu_set_t) <= sizeof before_);
  const cpu_set_t allowed = Allowed();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || index-- != 0) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) {
      std::memcpy(before_, &allowed, sizeof allowed);
      bound_ = true;
    }
    return;
  }
}

ProcessorBinding::~ProcessorBinding() {
  if (!bound_) return;
  cpu_set_t before;
  std::memcpy(&before, before_, sizeof before);
  sched_setaffinity(0, sizeof before, &before);
}

int ProcessorBinding::Processors() {
  const cpu_set_t allowed = Allowed();
  return CPU_COUNT(&allowed);
}

#else
// POSIX has no call that binds a thread to a processor, and the systems
// that have one each have their own; threads go where the scheduler puts
// them.
ProcessorBinding::ProcessorBinding(int) {}
ProcessorBinding::~ProcessorBinding() {}
int ProcessorBinding::Processors() { return 0; }
#endif
