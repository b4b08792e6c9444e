# Cross build for 32-bit x86 (Debian's i386) with Debian's
# g++-i686-linux-gnu and its default flags, run under qemu-i386 (see
# linux-cross.cmake). Its compiler computes with the x87 unit by default;
# the build switches it to SSE2 (see CMakeLists.txt).
set(TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
