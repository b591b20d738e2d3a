#!/usr/bin/env bash
# Builds the Debian packages: one for this machine (amd64 here) from a
# release build, and an arm64 one from the static cross build. They land in
# build/debs/.  Usage: bash cmake/build-debs.sh [--native-only]
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/debs
mkdir -p "$out"
jobs=$(nproc)

package() {  # build directory, then extra configure arguments
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVA_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && cpack -G DEB -B "$PWD/cpack" >/dev/null)
  cp "$dir"/cpack/*.deb "$out"/
}

package build/deb-native
if [ "${1:-}" != "--native-only" ]; then
  if command -v aarch64-linux-gnu-g++ >/dev/null; then
    package build/deb-arm64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
  else
    echo "aarch64-linux-gnu-g++ not found: no arm64 package (install g++-aarch64-linux-gnu)" >&2
  fi
fi
ls -l "$out"/*.deb
