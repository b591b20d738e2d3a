# Cross build for AArch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), linked statically so that the one file runs on any
# AArch64 Linux, including under qemu-aarch64 on another machine:
#
#   cmake -S . -B build/aarch64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DTORVA_TESTS=OFF
#   ninja -C build/aarch64 torvaquelindrum
#
# TORVA_TESTS=OFF because GoogleTest is installed for the build machine only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TORVA_CROSS_TRIPLE aarch64-linux-gnu CACHE STRING "Prefix of the cross tools")
set(CMAKE_C_COMPILER ${TORVA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TORVA_CROSS_TRIPLE}-g++)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Headers and libraries from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TORVA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CMake (and anything it runs at build time) start target programs.
find_program(TORVA_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(TORVA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVA_QEMU_AARCH64})
endif()
