#pragma once

// For the libraries the tests preload into the program: the function of
// the C library that a wrapper of the same name stands in front of.

#include <dlfcn.h>

template <class Function>
Function Real(const char* symbol) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}
