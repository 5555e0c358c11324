#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Between the two it builds
# the Debian package and lists what it holds, runs the link tests under
# valgrind and runs every fuzzer for a bounded time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

echo "== build and test =="
"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"

echo "== Debian package =="
rm -f "$root/build"/*.deb
(cd "$root/build" && cpack -G DEB)
for deb in "$root/build"/*.deb; do
    dpkg-deb -f "$deb" Package Version Depends
    dpkg-deb -c "$deb"
done

echo "== valgrind =="
"$root/scripts/valgrind.sh" "$root/build"

echo "== fuzzing, bounded =="
"$root/scripts/fuzz.sh" 8

echo "== sanitizer build and test =="
"$root/scripts/build.sh" "$root/build-asan" -DTARVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$(nproc)"
