// Loaded into the program with LD_PRELOAD, makes it look like a machine
// out of memory: every allocation through operator new of 100 kB or more
// fails with std::bad_alloc; smaller ones go through.

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLargest = 100000;

void* Allocate(std::size_t size) {
  if (size >= kLargest) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (size >= kLargest) throw std::bad_alloc();
  const auto align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (size + align - 1) / align * align;
  if (void* memory = std::aligned_alloc(align, rounded == 0 ? align : rounded))
    return memory;
  throw std::bad_alloc();
}

}  // namespace

// The C library's free releases both, as the standard library's own
// operator delete does.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
