#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Between the two it builds
# the Debian package, lists what it holds and checks it with lintian,
# desktop-file-validate and appstreamcli (any error or warning fails the run),
# runs the link tests under valgrind and runs every fuzzer for a bounded time.
# Last, the threaded Qt-free tests run once more under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Each stage says how long it took, and the times are listed again at the
# end, also when a stage fails.
times=()
stage_name=""
stage_start=$SECONDS
run_start=$SECONDS
stage() {
    end_stage
    stage_name="$1"
    stage_start=$SECONDS
    echo "== $stage_name =="
}
end_stage() {
    [ -n "$stage_name" ] || return 0
    local took=$((SECONDS - stage_start))
    times+=("$(printf '%4d min %02d s  %s' $((took / 60)) $((took % 60)) "$stage_name")")
    echo "-- $stage_name: $((took / 60)) min $((took % 60)) s"
    stage_name=""
}
summary() {
    local status=$?
    end_stage
    echo "== times =="
    printf '%s\n' "${times[@]}"
    local total=$((SECONDS - run_start))
    printf '%4d min %02d s  in all (exit %d)\n' $((total / 60)) $((total % 60)) "$status"
}
trap summary EXIT

stage "setup"
"$root/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

# Line tables are all the debug information the run needs (valgrind's and
# the sanitizers' reports name file and line); full -g costs a quarter more
# compile time. The package is stripped either way.
lines_only="-O2 -g1 -DNDEBUG"
# Most tests wait on pseudo-terminals, processes and time-outs, not on the
# processor: a normal run keeps a fifth of the cores busy, a sanitizer run
# three quarters, with two tests per core.
jobs=$((2 * $(nproc)))

stage "build"
"$root/scripts/build.sh" "$root/build" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$lines_only"
stage "test"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

stage "Debian package"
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

stage "valgrind"
"$root/scripts/valgrind.sh" "$root/build"

stage "fuzzing, bounded"
"$root/scripts/fuzz.sh" 8

stage "sanitizer build"
"$root/scripts/build.sh" "$root/build-asan" -DTARVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DTARVO_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1
stage "sanitizer test"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"

# The threaded tests of the cores: Qt's own libraries are not built for
# ThreadSanitizer, whose reports on them would be false, so no window is
# here. Link objects side by side on their threads, the measurement flow's
# publisher and subscribers, two series engines on two links, each thread
# with its own recorder, both handing their series to one archive writer
# (Qt Core and SQL objects each used by one thread; the one false report of
# the C library's time zone lock is suppressed in that test), the simulated
# meter's serving thread, a procedure stopped from another thread while it
# waits, the SCPI instrument beside the thread that plays the multimeter,
# the station's slots side by side with their shared multimeter and prompts, a
# procedure's run recorded unit by unit through the archive writer's thread
# (Qt Core and SQL again, each object on one thread).
stage "thread sanitizer build"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$lines_only" -DTARVO_TSAN=ON -DTARVO_GUI=OFF \
    -DTARVO_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" -j "$(nproc)" --target link_tests measure_tests series_tests \
    series_engine_tests tarvo_sim_tests procedure_tests tarvo_instruments_tests station_tests \
    records_unit_tests tarvo_meter_sim
stage "thread sanitizer test"
for folder in link measure series sim procedure instruments station; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir "$root/build-tsan/tests/$folder" --output-on-failure -j "$(nproc)"
done
# Of the records' tests, only the unit recorder's is built here.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$root/build-tsan/tests/records" --output-on-failure -R '^UnitRecorderTest\.'

