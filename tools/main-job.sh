#!/usr/bin/env bash
# The main job: the handheld client in mobile mode on the demo application.
# It makes the demo application database under the device root when there is
# none (or when the one there holds nothing but the empty tables a client
# made on its own), registers the engine's COM server, and starts
# VexloClient. With a display the window opens and a person logs in (user
# "demo", password "demo"); without one the same session runs from
# resources/demo/session.txt on the off-screen backend, a PNG of each screen
# written and the queued transactions read back. A session that gets stuck
# ends after a minute with a message and a nonzero exit. At the end it says
# where the screenshots, the device root and the queued transactions are.
set -euo pipefail
dir=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
client="$dir/client/VexloClient"
for program in "$client" "$dir/tools/vexlo_demodb" "$dir/tools/vexlo-queue"; do
  if [ ! -x "$program" ]; then
    echo "Vexlo: $program was not built." >&2
    exit 1
  fi
done

root=${VEXLO_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/vexlo}
mkdir -p "$root"
export VEXLO_ROOT="$root"
echo "Device root: $root"

# The demo database was made at build time under a root of its own; it goes to
# the same place under the device root unless an application database is
# there already.
made=$(cd "$dir/demo-root" && find . -name '*.xdb' | head -n 1)
if [ -z "$made" ]; then
  echo "Vexlo: the demo database was not made at build time." >&2
  exit 1
fi
db="$root/${made#./}"
# The demo's local database (the warehouse's tables) lies beside it; one
# already there is the device's data and is kept.
# Which demo a database under the root was made from: a stamp of the demo's
# sources, kept beside the root's settings. The session script is written for
# this build's demo; a database kept from an older demo may not fit it.
stamp="$root/.demo-made-from"
kept_from_before=0
demo_sources() { (cd "$top/resources/demo" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 cat) | sha1sum | cut -d' ' -f1; }
install_demo() {
  mkdir -p "$(dirname "$db")"
  cp "$dir/demo-root/$made" "$db"
  demo_sources > "$stamp"
  local beside
  for beside in "$(dirname "$dir/demo-root/$made")"/*; do
    [ "$beside" = "$dir/demo-root/$made" ] || cp -n "$beside" "$(dirname "$db")/"
  done
}
if [ ! -e "$db" ]; then
  install_demo
  echo "Made the demo application database: $db"
else
  # A client started on a fresh device root makes an empty database of its
  # own; with it the demo user could never log in.
  state=0
  "$dir/tools/vexlo_demodb" --check "$db" || state=$?
  case $state in
    0)
      echo "Using the application database there: $db"
      if [ "$(cat "$stamp" 2>/dev/null)" != "$(demo_sources)" ]; then
        kept_from_before=1
        echo "  It was not made from this build's demo (kept from an earlier run or another source): the"
        echo "  demo's session may not fit it. Move it away to have the demo made again, or use another"
        echo "  device root: VEXLO_ROOT=<folder> ./build.sh run"
      fi
      ;;
    3)
      install_demo
      echo "The application database there held no application, only the empty tables a client made: replaced it with the demo: $db"
      ;;
    4)
      echo "Vexlo: the application database $db holds no application the demo can log in to," >&2
      echo "  but data of its own (see above), so it is left where it is. Move it away to run the demo" >&2
      echo "  there (it is made again), or use another device root: VEXLO_ROOT=<folder> ./build.sh run" >&2
      exit 1
      ;;
    *)
      echo "Vexlo: $db is no application database the client can open (see above); it is left" >&2
      echo "  where it is. Move it away to run the demo there (it is made again), or use another" >&2
      echo "  device root: VEXLO_ROOT=<folder> ./build.sh run" >&2
      exit 1
      ;;
  esac
fi

# The engine, its Basic engine and the local database connector, which serves
# the warehouse's tables to the application.
(cd "$dir/client" && ./vexlo_regsvr VexloEnv.dll && ./vexlo_regsvr vx_script.dll && ./vexlo_regsvr VexloLocalDb.dll)

# Where everything is, said once the client has ended, whichever way it ended.
shots="$dir/main-job-screens"
summary() {
  local code=$?
  if [ "$code" != 0 ] && [ "$kept_from_before" = 1 ]; then
    echo
    echo "The application database was kept from before and is not this build's demo; the session is"
    echo "written for the demo. Move $db away, or use another device root (VEXLO_ROOT=<folder>)."
  fi
  echo
  echo "The queued transactions (the same any time with: VEXLO_ROOT=$root $dir/tools/vexlo-queue):"
  "$dir/tools/vexlo-queue" "$db" | sed 's/^/  /' || true
  echo "Device root: $root (application database $db)"
  [ -d "$shots" ] && echo "Screenshots of the session: $shots"
  echo "Error log as text: VEXLO_ROOT=$root $dir/tools/vexlo-log"
  exit $code
}
trap summary EXIT

export VEXLO_CLIENT_SCRIPT="$top/resources/demo/session.txt"
# The display scale (the settings' group 29, "Scale Display"): a window on a
# desktop screen shows the handheld's 240 x 320 design at twice its size,
# text and forms alike; the off-screen session keeps the handheld's own.
# VEXLO_SCALE=<number above 0, at most 10> chooses another.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  scale=${VEXLO_SCALE:-2}
else
  scale=${VEXLO_SCALE:-1}
fi
"$dir/tools/vexlo_demodb" --env "$db" 29 "$scale"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  shots=""
  echo "Starting Vexlo Client; log in as demo with the password demo."
  "$client" -batch
  exit
fi
rm -rf "$shots"
echo "No display: the session of $VEXLO_CLIENT_SCRIPT runs off-screen."
VEXLO_UI_BACKEND=offscreen VEXLO_CLIENT_SHOTS="$shots" "$client" -batch
