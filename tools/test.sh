#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. Test servers (MariaDB, DICOM peers)
# are started and stopped by the test fixtures themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh
cd "${TZ_BUILD_DIR:-build}"
# Two tests per core: many wait on servers, peers and child programs, and the cores would idle meanwhile.
ctest --output-on-failure -j"$((2 * $(nproc)))" --timeout 600
