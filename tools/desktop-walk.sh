#!/usr/bin/env bash
# A person's path through the demo on a virtual X server, with keys and
# clicks only (no session script): the main job starts the client with a
# window (SDL backend) on an X server of its own (xvfb-run), and xdotool
# logs in, works through every task of the warehouse menu and logs out, as
# a person at a desktop would. A PNG of the window (xwd, turned into PNG by
# tools/xwd-to-png.py) is written at each screen into the folder given (by
# default <build dir>/desktop-walk-screens); at the end the transactions
# the walk queued are read back, and the walk fails unless all four are
# there and the delivery is recorded.
#
#   tools/desktop-walk.sh build/release [screenshot folder]
#
# Needs xvfb-run, xdotool, xwd (x11-apps) and python3; without them it says
# so and does nothing. The device root is a fresh one unless VEXLO_ROOT is set.
set -euo pipefail
usage="usage: tools/desktop-walk.sh <build dir> [screenshot folder]"
dir=$(cd "${1:?$usage}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
shots=${2:-$dir/desktop-walk-screens}

if [ -z "${VEXLO_WALK_ON_X:-}" ]; then
  missing=""
  for tool in xvfb-run xdotool xwd python3; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
  done
  if [ -n "$missing" ]; then
    echo "desktop-walk: skipped, it needs$missing (Debian: xvfb xdotool x11-apps python3)."
    exit 0
  fi
  mkdir -p "$shots"
  rm -f "$shots"/*.png
  # The window's own display, large enough for the window at the demo's scale.
  VEXLO_WALK_ON_X=1 exec xvfb-run -a -s "-screen 0 800x800x24" "$0" "$dir" "$shots"
fi

root=${VEXLO_ROOT:-$(mktemp -d /tmp/vexlo-walk.XXXXXX)}
export VEXLO_ROOT=$root
log="$shots/main-job.log"
echo "Device root: $root; the main job's output: $log"
"$top/tools/main-job.sh" "$dir" >"$log" 2>&1 &
job=$!
finish() {
  local code=$?
  # The client is the main job's child; both end with the walk.
  local child
  for child in $(pgrep -P "$job" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
  kill "$job" 2>/dev/null || true
  wait "$job" 2>/dev/null || true
  exit $code
}
trap finish EXIT

wid=$(timeout 120 xdotool search --sync --name '^Vexlo Client$' | head -n 1)
if [ -z "$wid" ]; then
  echo "desktop-walk: the client's window did not open (see $log)." >&2
  exit 1
fi

# Each action waits a little for the engine to answer: a person is no faster.
settle=${VEXLO_WALK_SETTLE:-1.2}
n=0
shot() {
  n=$((n + 1))
  sleep "$settle"
  local file
  file=$(printf '%s/%02d-%s.png' "$shots" "$n" "$1")
  timeout 30 xwd -id "$wid" -silent | python3 "$top/tools/xwd-to-png.py" "$file"
  echo "screen $n, $2: $file"
}
keys() {
  timeout 20 xdotool windowfocus --sync "$wid" key --clearmodifiers --delay 120 "$@"
  sleep "$settle"
}
typed() {
  timeout 30 xdotool windowfocus --sync "$wid" type --clearmodifiers --delay 60 "$1"
  sleep 0.4
}
# A click at (x, y) of the window, in its pixels.
click() {
  timeout 20 xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep "$settle"
}
# A signature: the pen down at the left, a zigzag to the right, up.
sign() {
  local x=$1 y=$2 w=$3 h=$4 i args=()
  args+=(mousemove --window "$wid" "$x" "$((y + h))" mousedown 1)
  for i in 1 2 3 4 5 6 7 8; do
    args+=(mousemove --window "$wid" "$((x + i * w / 8))" "$((y + (i % 2 ? 0 : h)))")
  done
  args+=(mouseup 1)
  timeout 30 xdotool "${args[@]}"
  sleep "$settle"
}

# Sizes below are the window's pixels at the demo's display scale of 2 (the
# handheld's 240 x 320 design, twice as large).
sleep 3
shot login "the login"
typed demo
keys Tab
typed demo
shot login-typed "user and password typed"
keys Return
shot menu "the menu"

# Goods receipt, opened with a click on its tile.
click 151 115
shot goods-receipt "the goods receipt"
typed A-100
keys Return
typed 5
keys Return
typed B-07
shot receipt-filled "the receipt filled in"
keys Return
shot receipt-queued "the receipt queued"
keys Return
shot receipt-next "ready for the next receipt"
keys Escape

# Put-away: the location from the combo box, chosen with Down.
click 297 115
typed A-100
keys Return
typed 5
keys Return
keys Down Down
shot put-away "the put-away filled in"
keys Return
shot put-away-asked "the put-away asked once more"
keys Return
shot put-away-queued "the put-away queued"
keys Return
keys Escape

# Stock count: who counts is asked as the sheet opens; two counts typed
# over in the grid; Tab completes it.
click 151 312
shot counted-by "the input box asks who counts"
typed ann
keys Return
shot stock-count "the count sheet"
typed 38
keys Return Down Down BackSpace BackSpace BackSpace
typed 118
keys Return
shot counted "two counts typed"
keys Tab
shot count-queued "the counts queued"
keys Return Escape

# Item lookup: a code typed narrows the list; Enter shows the item's stock.
click 297 312
typed A
keys Return Down
shot item-lookup "the items that start with A"
keys Return
shot item-stock "where the item is in stock"
keys Return Escape

# Proof of delivery: chosen with the arrow keys; the check box ticked with a
# click, the signature drawn with the mouse.
keys Down Left Return
typed SO-4711
keys Return
typed "J. Smith"
keys Return
click 40 220
sign 60 330 360 120
shot delivery "the delivery signed"
keys Return
shot delivered "the delivery recorded, the form empty for the next"
keys Escape

# Stock enquiry on the character screen; F4, the demo's Exit key, leaves it.
keys Right Return
typed B-300
keys Return
shot stock-enquiry "the stock enquiry"
keys F4

# The menu's last entry logs out.
keys Down
shot menu-log-out "Log out marked"
keys Return
shot logged-out "the login again"

queued=$(VEXLO_ROOT=$root "$dir/tools/vexlo-queue" | tee "$shots/queued.txt")
echo "$queued"
count=$(grep -c 'in VxQueue:' <<<"$queued" || true)
if [ "$count" -ne 4 ]; then
  echo "desktop-walk: $count transactions queued, 4 expected (see the screenshots in $shots)." >&2
  exit 1
fi
# The delivery is recorded by the form's macro in the warehouse's own table.
warehouse=$(find "$root" -iname Warehouse.db | head -n 1)
delivered=$(python3 -c 'import sqlite3, sys
print("\n".join(" | ".join(map(str, r)) for r in sqlite3.connect(sys.argv[1]).execute(
    "select OrderNo, Receiver, Undamaged from Deliveries")))' "$warehouse")
echo "Deliveries recorded: ${delivered:-none}"
if [ "$delivered" != "SO-4711 | J. Smith | 1" ]; then
  echo "desktop-walk: the delivery of SO-4711, undamaged, was not recorded (see $shots)." >&2
  exit 1
fi
echo "The walk ran to its end: $n screenshots in $shots."
