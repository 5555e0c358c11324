#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for a bounded time, starting from its seeds in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [--save-corpus]
#
# SECONDS_PER_TARGET defaults to 10 (every target in about two minutes). New inputs
# go to a temporary folder; --save-corpus merges those that add coverage into fuzz/corpus/.
# Exits non-zero when a target crashes or breaks an invariant; the input that did it is kept
# and its path printed. Build folder: build-fuzz (TARVO_FUZZ_BUILD to change it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVO_FUZZ_BUILD:-$root/build-fuzz}"
seconds=10
save=0
for argument in "$@"; do
    case "$argument" in
        --save-corpus) save=1 ;;
        ''|*[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET] [--save-corpus]" >&2; exit 2 ;;
        *) seconds="$argument" ;;
    esac
done
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/setup.sh)" >&2; exit 2; }

targets=(reply_text stack_percent entry_frame series_counts data_file meter port_option port_table data_file_reader procedure_file)

echo "== fuzz: build in $build =="
# Line tables only: a crash's report names file and line all the same.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_COMPILER=clang++ -DTARVO_GUI=OFF -DTARVO_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_all

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvo_fuzz.XXXXXX")"
failed=()
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    log="$work/$target.log"
    # New inputs land in the first folder; the seeds are only read.
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$target-" \
        "$work/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
        echo "fuzz_$target: ok, ${runs:-?} runs, $(ls "$work/$target" | wc -l) new inputs"
    else
        failed+=("$target")
        echo "fuzz_$target: FAILED"
        grep -E 'invariant broken|ERROR: |SUMMARY: |runtime error' "$log" | head -n 5 || true
        ls "$work/$target"-* 2>/dev/null | sed 's/^/  input: /' || true
        echo "  log: $log"
    fi
    if [ "$save" = 1 ]; then
        "$build/fuzz/fuzz_$target" -merge=1 "$root/fuzz/corpus/$target" "$work/$target" \
            >>"$log" 2>&1 || true
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz: ${#failed[*]} target(s) failed: ${failed[*]} (inputs and logs in $work)"
    exit 1
fi
rm -rf "$work"
echo "fuzz: all ${#targets[@]} targets clean, $seconds s each"
