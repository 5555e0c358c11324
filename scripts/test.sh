#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Between the two it builds
# the Debian package, lists what it holds and checks it with lintian,
# desktop-file-validate and appstreamcli (any error or warning fails the run),
# runs the link tests under valgrind and runs every fuzzer for a bounded time.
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
    dpkg-deb -f "$deb" Package Version Depends Recommends
    dpkg-deb -c "$deb"
    # Warnings fail too; the package's own overrides carry their reasons.
    lintian --fail-on error,warning --display-info "$deb"
    unpacked="$(mktemp -d)"
    dpkg-deb -x "$deb" "$unpacked"
    for entry in "$unpacked"/usr/share/applications/*.desktop; do
        desktop-file-validate "$entry"
    done
    appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
    rm -rf "$unpacked"
done

echo "== valgrind =="
"$root/scripts/valgrind.sh" "$root/build"

echo "== fuzzing, bounded =="
"$root/scripts/fuzz.sh" 8

echo "== sanitizer build and test =="
"$root/scripts/build.sh" "$root/build-asan" -DTARVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DTARVO_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$(nproc)"
