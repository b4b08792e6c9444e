# Boost is headers only and the same for every system and processor: the
# build machine's (Debian's) serve a cross build too, through a directory
# that holds them alone (not the rest of /usr/include, whose C headers are
# the build machine's). Included by the cross toolchain files.
if(EXISTS /usr/include/boost/version.hpp)
  set(boost_headers ${CMAKE_BINARY_DIR}/boost-headers)
  file(MAKE_DIRECTORY ${boost_headers})
  if(NOT EXISTS ${boost_headers}/boost)
    file(CREATE_LINK /usr/include/boost ${boost_headers}/boost SYMBOLIC)
  endif()
  set(Boost_NO_BOOST_CMAKE ON)
  set(Boost_INCLUDE_DIR ${boost_headers} CACHE PATH "Boost's headers")
endif()
