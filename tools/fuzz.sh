#!/usr/bin/env bash
# Fuzzes the image loader: builds fuzz_image_load (clang, -DTZ_FUZZ=ON) in ${TZ_FUZZ_BUILD:-build-fuzz},
# then runs it for the given number of seconds (default 600) on every core, with the limits a load must
# keep: 1 GB of memory in all and for any one allocation, 10 s for any one input.
#   bash tools/fuzz.sh 600
# The growing corpus and anything found (crash-*, timeout-*, oom-*, leak-*) go to ${TZ_FUZZ_DIR:-/tmp/tz-fuzz},
# outside the tree; fuzz/corpus holds the small seed files it starts from. TZ_FUZZ_JOBS sets the number
# of parallel workers.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_TO_RUN=${1:-600}
JOBS=${TZ_FUZZ_JOBS:-$(nproc)}
BUILD=${TZ_FUZZ_BUILD:-build-fuzz}
WORK=${TZ_FUZZ_DIR:-/tmp/tz-fuzz}

export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DTZ_FUZZ=ON -DTZ_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target fuzz_image_load

mkdir -p "$WORK/corpus" "$WORK/findings"
cp -n fuzz/corpus/* "$WORK/corpus/"
cd "$WORK"
rm -f fuzz-*.log
export QT_QPA_PLATFORM=offscreen
status=0
"$ROOT/$BUILD/fuzz/fuzz_image_load" -jobs="$JOBS" -workers="$JOBS" -max_total_time="$SECONDS_TO_RUN" \
    -rss_limit_mb=1024 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$WORK/findings/" corpus || status=$?

# One line per worker: runs, speed and coverage as each worker last reported them.
for log in fuzz-*.log; do
    [ -f "$log" ] || continue
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
    echo "$log: ${last:-no progress line} ${runs:+(runs: $runs)}"
done
findings=$(find "$WORK/findings" -type f | wc -l)
echo "corpus: $(find "$WORK/corpus" -type f | wc -l) inputs; findings: $findings in $WORK/findings"
[ "$findings" -eq 0 ] && [ "$status" -eq 0 ]
