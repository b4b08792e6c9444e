/*
 * Returns what a single successful read gives, hiding interrupted calls and descriptors in
 * non-blocking mode from the caller.
 */
#include "system/standard_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Waits until `fd` has something to read, or its end, or an error.
std::error_code WaitForInput(int fd) {
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, -1) < 0)
    if (errno != EINTR) return LastError();
  return {};
}

}  // namespace

InputRead ReadInput(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(fd, buffer, size);
    // May be less than `size`; 0 is the end of input, not an error.
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, LastError()};
    // Hang-ups also end the wait; the next read then tells the outcome.
    if (const std::error_code error = WaitForInput(fd)) return {0, error};
  }
}
