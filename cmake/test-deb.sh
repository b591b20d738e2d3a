#!/usr/bin/env bash
# Shows that the package for this machine installs a working compiler and its
# manual page: builds it, installs it with dpkg -i, compiles and runs
# examples/hello.sh with the installed compiler, finds and renders the manual
# page, then removes the package again (unless --keep). Needs root.
# The arm64 package, when present, is checked for its contents.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=${1:-}
[ "$(id -u)" -eq 0 ] || { echo "run as root (dpkg -i)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' torvaquelindrum 2>/dev/null | grep -q "install ok installed"; then
  echo "torvaquelindrum is already installed; remove it first" >&2
  exit 1
fi

bash cmake/build-debs.sh
arch=$(dpkg --print-architecture)
deb=$(ls build/debs/torvaquelindrum_*_"$arch".deb)
fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() { [ "$keep" = --keep ] || dpkg -r torvaquelindrum >/dev/null 2>&1 || true; }
trap cleanup EXIT

echo "== dpkg -i $deb"
dpkg -i "$deb"
[ -x /usr/bin/torvaquelindrum ] || fail "no /usr/bin/torvaquelindrum"
/usr/bin/torvaquelindrum -h | head -1 | grep -qx 'Torvaquelindrum v1.1' || fail "usage text"

echo "== compile and run examples/hello.sh with the installed compiler"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; cleanup' EXIT
cp /usr/share/doc/torvaquelindrum/examples/hello.sh "$tmp"/
(cd "$tmp" && torvaquelindrum -i hello.sh)
if [ "$(uname -m)" = aarch64 ]; then run=(); else run=(qemu-aarch64); fi
got=$("${run[@]}" "$tmp/hello")
[ "$got" = "$(cat examples/hello.expected)" ] || fail "hello printed: $got"
echo "$got"

echo "== the manual page"
page=$(man -w torvaquelindrum)
echo "$page"
[ "$page" = /usr/share/man/man1/torvaquelindrum.1.gz ] || fail "man -w: $page"
warnings=$(man --warnings -P cat torvaquelindrum 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
MANWIDTH=80 man -P cat torvaquelindrum | grep -q 'error: no valid statements' ||
  fail "the page lacks its diagnostics"
dpkg -L torvaquelindrum | grep -qx /usr/share/doc/torvaquelindrum/README.md || fail "no README"

arm=$(ls build/debs/torvaquelindrum_*_arm64.deb 2>/dev/null || true)
if [ -n "$arm" ] && [ "$arch" != arm64 ]; then
  echo "== $arm"
  dpkg-deb -f "$arm" Architecture | grep -qx arm64 || fail "arm64 package architecture"
  dpkg-deb -x "$arm" "$tmp/arm64"
  file_info=$(od -An -tx1 -j18 -N2 "$tmp/arm64/usr/bin/torvaquelindrum" | tr -d ' ')
  [ "$file_info" = b700 ] || fail "arm64 package holds no AArch64 program"
  (cd "$tmp" && qemu-aarch64 "$tmp/arm64/usr/bin/torvaquelindrum" -i hello.sh -o hello-arm64 >/dev/null)
  cmp "$tmp/hello" "$tmp/hello-arm64" || fail "the arm64 compiler writes a different executable"
  echo "arm64 package: static AArch64 compiler, same executable as the amd64 one"
fi
echo "PASS: the package installs a working compiler and its manual page"
