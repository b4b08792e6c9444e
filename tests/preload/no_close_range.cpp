// Loaded into the program with LD_PRELOAD, makes close_range fail with
// ENOSYS, as on a kernel before Linux 5.9 or under a system-call filter
// that refuses it (a container's, say); everything else goes through.

#include <cerrno>

extern "C" {

int close_range(unsigned, unsigned, int) {
  errno = ENOSYS;
  return -1;
}

}  // extern "C"
