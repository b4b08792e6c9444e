#pragma once

// Reading the bytes of an input, such as standard input, as they come.

#include <cstddef>
#include <system_error>

struct InputRead {
  std::size_t bytes = 0;  // bytes read; 0 at the end of the input
  std::error_code error;  // why nothing could be read
};

// Reads at most `size` bytes of the input open as descriptor `fd` into
// `buffer`, returning as soon as some have come. A read cut short by a
// signal is tried again, and an input that has nothing yet but does not
// wait by itself (one set non-blocking) is waited for.
InputRead ReadInput(int fd, char* buffer, std::size_t size);
