#!/usr/bin/env bash
# The main job: the handheld client in mobile mode on the demo application.
# It makes the demo application database under the device root when there is
# none, registers the engine's COM server, and starts VexloClient. With a
# display the window opens and a person logs in (user "demo", password
# "demo"); without one the same session runs from resources/demo/session.txt
# on the off-screen backend: a goods receipt with a refused quantity and its
# message box, then a good one, completed and queued as a transaction, a PNG
# of each screen written and the queued transaction read back. A session
# that gets stuck ends after a minute with a message and a nonzero exit.
set -euo pipefail
dir=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
client="$dir/client/VexloClient"
if [ ! -x "$client" ]; then
  echo "Vexlo: the client program was not built ($client is missing)." >&2
  exit 1
fi

root=${VEXLO_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/vexlo}
mkdir -p "$root"
export VEXLO_ROOT="$root"
echo "Device root: $root"

# The demo database was made at build time under a root of its own; it goes to
# the same place under the device root unless a database is there already.
made=$(cd "$dir/demo-root" && find . -name '*.xdb' | head -n 1)
if [ -z "$made" ]; then
  echo "Vexlo: the demo database was not made at build time." >&2
  exit 1
fi
if [ ! -e "$root/$made" ]; then
  mkdir -p "$(dirname "$root/$made")"
  cp "$dir/demo-root/$made" "$root/$made"
  echo "Made the demo application database: $root/${made#./}"
else
  echo "Using the application database there: $root/${made#./}"
fi

(cd "$dir/client" && ./vexlo_regsvr VexloEnv.dll && ./vexlo_regsvr vx_script.dll)

export VEXLO_CLIENT_SCRIPT="$top/resources/demo/session.txt"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting Vexlo Client; log in as demo with the password demo."
  exec "$client" -batch
fi
shots="$dir/main-job-screens"
rm -rf "$shots"
echo "No display: the session of $VEXLO_CLIENT_SCRIPT runs off-screen."
VEXLO_UI_BACKEND=offscreen VEXLO_CLIENT_SHOTS="$shots" "$client" -batch
