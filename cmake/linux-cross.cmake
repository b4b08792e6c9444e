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

# Boost is headers only and the same for every processor: Debian's serve
# the cross build too, through a directory that holds them alone (not the
# rest of /usr/include, whose C headers are the build machine's).
if(EXISTS /usr/include/boost/version.hpp)
  set(boost_headers ${CMAKE_BINARY_DIR}/boost-headers)
  file(MAKE_DIRECTORY ${boost_headers})
  if(NOT EXISTS ${boost_headers}/boost)
    file(CREATE_LINK /usr/include/boost ${boost_headers}/boost SYMBOLIC)
  endif()
  set(Boost_NO_BOOST_CMAKE ON)
  set(Boost_INCLUDE_DIR ${boost_headers} CACHE PATH "Boost's headers")
endif()
