# Cross build for 32-bit ARM with hardware floating point (Debian's armhf,
# Raspberry Pi OS's 32-bit system) with Debian's g++-arm-linux-gnueabihf,
# run under qemu-arm (see linux-cross.cmake).
set(TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
