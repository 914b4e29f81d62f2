#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program. Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh
BIN="$PWD/${TZ_BUILD_DIR:-build}/tesk-zirure"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting under a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$BIN" "$@"
fi
exec "$BIN" "$@"
