# Cross build for IBM Z (s390x), a big-endian 64-bit processor, with
# Debian's g++-s390x-linux-gnu, run under qemu-s390x (see linux-cross.cmake).
set(TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
