# What the Linux cross builds share; each target's file sets TRIPLE, the
# processor and the qemu-user program that runs its binaries, then includes
# this one:
#   cmake -S . -B build-s390x -G Ninja -DBUILD_TESTING=ON \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
#   cmake --build build-s390x && ctest --test-dir build-s390x -L cross
# Debian's cross compilers (g++-<triple>) and qemu-user; the tests and the
# programs they start run under qemu with the target's libraries from
# /usr/<triple>.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_USER ${QEMU})
if(QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_USER} -L /usr/${TRIPLE})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/build-machine-boost.cmake)
