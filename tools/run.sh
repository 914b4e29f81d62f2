#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program. Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
# The program, the bridge and what they open at run time; tools/test.sh builds the tests.
TZ_BUILD_TARGETS=tz_run bash tools/build.sh
BIN="$PWD/${TZ_BUILD_DIR:-build}/tesk-zirure"
HOME_DIR="${TESK_ZIRURE_HOME:-$(dirname "$BIN")}"
# The program says it itself on the start that makes the first staff account.
if [ -f "$HOME_DIR/FirstLogin.txt" ]; then
  echo "Log in as \"administrator\"; the first password is in $HOME_DIR/FirstLogin.txt (readable by its owner only)."
elif [ -d "$HOME_DIR/LocalDB" ]; then
  echo "Log in as \"administrator\" with the password TESK_ZIRURE_ADMIN_PASSWORD gave at the first start."
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting under a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$BIN" "$@"
fi
exec "$BIN" "$@"
