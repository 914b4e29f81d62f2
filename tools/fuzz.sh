#!/usr/bin/env bash
# Fuzzes the readers of outside input: builds every libFuzzer target (clang, -DTZ_FUZZ=ON) in
# ${TZ_FUZZ_BUILD:-build-fuzz}, then runs each for the given number of seconds (default 600) with the limits a
# reader must keep: 1 GB of memory in all and for any one allocation, 10 s for any one input.
#   bash tools/fuzz.sh 600                 # every target
#   bash tools/fuzz.sh 600 fuzz_ini        # the targets named
# TZ_FUZZ_JOBS sets the workers of one target (default 1), TZ_FUZZ_PARALLEL how many targets run at once (default:
# as many as the cores allow). Each target's growing corpus and anything found (crash-*, timeout-*, oom-*, leak-*)
# go to ${TZ_FUZZ_DIR:-/tmp/tz-fuzz}/<target>, outside the tree; fuzz/corpus* hold the small seed files.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_TO_RUN=${1:-600}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_image_load fuzz_ini fuzz_hl7 fuzz_capture_file fuzz_handoff)
JOBS=${TZ_FUZZ_JOBS:-1}
PARALLEL=${TZ_FUZZ_PARALLEL:-$(( $(nproc) / JOBS > 0 ? $(nproc) / JOBS : 1 ))}
BUILD=${TZ_FUZZ_BUILD:-build-fuzz}
WORK=${TZ_FUZZ_DIR:-/tmp/tz-fuzz}

# The seeds of each target.
seeds() {
    case "$1" in
        fuzz_image_load) echo fuzz/corpus ;;
        fuzz_ini) echo fuzz/corpus-ini ;;
        fuzz_hl7) echo fuzz/corpus-hl7 ;;
        fuzz_capture_file) echo fuzz/corpus-capture ;;
        fuzz_handoff) echo fuzz/corpus-handoff ;;
    esac
}

export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DTZ_FUZZ=ON -DTZ_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target "${TARGETS[@]}"

export QT_QPA_PLATFORM=offscreen
run() {
    local target=$1 dir="$WORK/$1"
    mkdir -p "$dir/corpus" "$dir/findings"
    cp -n "$ROOT/$(seeds "$target")"/* "$dir/corpus/"
    rm -f "$dir"/fuzz-*.log "$dir/run.log"
    # The workers write fuzz-<n>.log in the folder they start in.
    (cd "$dir" && "$ROOT/$BUILD/fuzz/$target" -jobs="$JOBS" -workers="$JOBS" -max_total_time="$SECONDS_TO_RUN" \
        -rss_limit_mb=1024 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$dir/findings/" corpus >"$dir/run.log" 2>&1)
}

status=0
pids=()
for target in "${TARGETS[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do wait -n || status=1; done
    run "$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

# One line per worker: runs, speed and coverage as each worker last reported them.
total=0
for target in "${TARGETS[@]}"; do
    dir="$WORK/$target"
    for log in "$dir"/fuzz-*.log; do
        [ -f "$log" ] || continue
        last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
        runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
        echo "$target $(basename "$log"): ${last:-no progress line} ${runs:+(runs: $runs)}"
    done
    findings=$(find "$dir/findings" -type f | wc -l)
    total=$((total + findings))
    echo "$target: corpus $(find "$dir/corpus" -type f | wc -l) inputs; findings: $findings in $dir/findings"
done
[ "$total" -eq 0 ] && [ "$status" -eq 0 ]
