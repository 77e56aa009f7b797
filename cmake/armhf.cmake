# Cross-building for the switch: 32-bit little-endian ARM (armhf, glibc),
# with Debian's arm-linux-gnueabihf toolchain, and running what is built
# (the tests, the interpreter) under qemu-user.
#
# TARGET_ROOT names a folder holding the target's files as they lie on the
# switch: its Python 2.7 interpreter (/usr/bin/python2.7, its library and
# headers) and the C and C++ runtimes they load (.ci/armhf fetches them).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

if(NOT TARGET_ROOT)
  set(TARGET_ROOT "$ENV{TARGET_ROOT}")
endif()
if(NOT TARGET_ROOT)
  message(FATAL_ERROR "armhf.cmake: TARGET_ROOT names no folder (-DTARGET_ROOT=...)")
endif()
get_filename_component(TARGET_ROOT "${TARGET_ROOT}" ABSOLUTE)
set(ENV{TARGET_ROOT} "${TARGET_ROOT}")  # for the compiler checks' own runs
find_program(QEMU_ARM NAMES qemu-arm-static qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM} -L ${TARGET_ROOT})

# Libraries and headers of the target only (the toolchain's own and those
# in TARGET_ROOT); programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf ${TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
