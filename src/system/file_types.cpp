// The parts of the owned descriptor that are the same on every system;
// syncing and closing are each family's own (posix/, windows/).

#include "system/file_types.h"

#include <cerrno>

std::error_code LastError() { return {errno, std::generic_category()}; }

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

Descriptor::~Descriptor() { Close(); }

int Descriptor::Release() { return std::exchange(fd_, -1); }

std::error_code Descriptor::SyncAndClose() {
  const std::error_code synced = Sync();
  const std::error_code closed = Close();
  return synced ? synced : closed;
}
