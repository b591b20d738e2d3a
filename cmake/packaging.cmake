# Debian packages through CPack: `cpack -G DEB` in a build directory.
#
# amd64 (or whatever the build machine is): from the ordinary build, linked
# against the system's libstdc++, with dependencies found by dpkg-shlibdeps.
# arm64: from the cross build (cmake/aarch64-linux-gnu.cmake), which is
# static and so depends on nothing. cmake/build-debs.sh makes both.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvaquelindrum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Torvaquelindrum maintainers <maintainers@users.noreply.c-seed-830570e8.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "compile small shell scripts into stand-alone AArch64 Linux executables")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Torvaquelindrum reads a script in a small dialect of the shell language\n\
(variables, integer arithmetic, echo, if, while, for, bracket tests and\n\
external commands) and writes one static ELF executable for 64-bit Arm\n\
Linux that makes raw system calls and needs no library, loader or shell.\n\
The programs run on Android phones (Termux, file managers), on ARM Linux\n\
boards, and elsewhere under qemu-aarch64.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # torvaquelindrum_1.1.0_amd64.deb
set(CPACK_STRIP_FILES ON)

# Debian's name for the machine the package's program runs on.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _torva_cpu)
if(_torva_cpu MATCHES "^(aarch64|arm64)$")
  set(_torva_deb_arch arm64)
elseif(_torva_cpu MATCHES "^(x86_64|amd64)$")
  set(_torva_deb_arch amd64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _torva_deb_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_torva_deb_arch})

if(CMAKE_CROSSCOMPILING)
  # The cross build links statically (see the toolchain file).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  find_program(TORVA_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TORVA_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()
if(NOT _torva_deb_arch STREQUAL "arm64")
  # Generated programs are AArch64: elsewhere they run under qemu-user.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-user")
endif()

include(CPack)
