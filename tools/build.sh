#!/usr/bin/env bash
# Configures and builds into ${TZ_BUILD_DIR:-build}: everything, or only the targets TZ_BUILD_TARGETS names.
# Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TZ_BUILD_DIR:-build}
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${TZ_BUILD_TYPE:-Release} "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j"$(nproc)" ${TZ_BUILD_TARGETS:+--target $TZ_BUILD_TARGETS}
