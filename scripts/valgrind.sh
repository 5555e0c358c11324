#!/usr/bin/env bash
# Runs the link tests under valgrind's memcheck (leaks included) and says whether it is clean.
#
#   scripts/valgrind.sh [BUILD_DIR]     (default: build, a normal build folder)
#
# Exits non-zero when valgrind finds an error or a test fails. Takes about ten seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
command -v valgrind >/dev/null || { echo "valgrind: not installed (scripts/setup.sh)" >&2; exit 2; }
[ -f "$build/build.ninja" ] || { echo "valgrind: $build is not a build folder" >&2; exit 2; }
cmake --build "$build" --target link_tests >/dev/null

log="$(mktemp "${TMPDIR:-/tmp}/tarvo_valgrind.XXXXXX")"
status=0
valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --log-file="$log" "$build/tests/link/link_tests" --gtest_brief=1 || status=$?
summary="$(grep -h 'ERROR SUMMARY' "$log" | tail -n 1 | sed 's/^==[0-9]*== //')"
if [ "$status" -eq 0 ]; then
    echo "valgrind: link_tests clean ($summary)"
    rm -f "$log"
else
    echo "valgrind: link_tests UNCLEAN, exit $status ($summary); log: $log"
fi
exit "$status"
