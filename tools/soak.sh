#!/usr/bin/env bash
# The soak: the headless client run as a warehouse runs it, in one device root.
#
#   tools/soak.sh <build dir> [sessions] [receipts]
#
# First <sessions> demo sessions one after another (the main job's session of
# resources/demo/session.txt, each queueing one receipt), then one long
# session generated here that logs in once and completes <receipts> goods
# receipts in a row. Defaults: 300 sessions, 20000 receipts; 0 skips a part.
# Every client run is watched from outside: its peak memory (VmHWM) and the
# most file handles it held open. At the end it prints, per part, the exit
# codes, the peak memory and handles of the first and last runs (flat is
# good), the sizes of the files under the device root, and the transactions
# queued in the application database against the receipts the sessions made.
# VEXLO_ROOT names the device root to use (a fresh temporary one by default);
# it ends with exit code 1 when a run failed or a count does not match.
set -euo pipefail
dir=$(cd "${1:?usage: tools/soak.sh <build dir> [sessions] [receipts]}" && pwd)
sessions=${2:-300}
receipts=${3:-20000}
top=$(cd "$(dirname "$0")/.." && pwd)
client="$dir/client/VexloClient"
[ -x "$client" ] || { echo "soak: $client is missing (build the client first)" >&2; exit 1; }

root=${VEXLO_ROOT:-$(mktemp -d /tmp/vexlo-soak-XXXXXX)}
mkdir -p "$root"
export VEXLO_ROOT="$root"
work=$(mktemp -d /tmp/vexlo-soak-work-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "Device root: $root"

made=$(cd "$dir/demo-root" && find . -name '*.xdb' | head -n 1)
[ -n "$made" ] || { echo "soak: the demo database was not made at build time" >&2; exit 1; }
db="$root/${made#./}"
if [ ! -e "$db" ]; then
  mkdir -p "$(dirname "$db")"
  cp "$dir/demo-root/$made" "$db"
fi
(cd "$dir/client" && ./vexlo_regsvr VexloEnv.dll >/dev/null && ./vexlo_regsvr vx_script.dll >/dev/null)

# The queued transactions of the device: rows of the default queue.
queued() { sqlite3 "$db" 'select count(*) from VxQueue' 2>/dev/null || echo 0; }

# run_client SCRIPT LOG: one headless client run, watched every 0.2 s; prints
# "<exit code> <peak KiB> <most handles>".
run_client() {
  local script=$1 log=$2 pid peak=0 handles=0 n hwm
  VEXLO_UI_BACKEND=offscreen VEXLO_CLIENT_SCRIPT="$script" VEXLO_CLIENT_SHOTS="$work/shots" \
    "$client" -batch >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ]; then peak=$hwm; fi
    n=$( (find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null || true) | wc -l)
    if [ "$n" -gt "$handles" ]; then handles=$n; fi
    sleep 0.2
  done
  local code=0
  wait "$pid" || code=$?
  echo "$code $peak $handles"
}

failed=0
before=$(queued)
echo "Queued before: $before"

if [ "$sessions" -gt 0 ]; then
  echo "== $sessions demo sessions"
  ok=0 bad=0 first="" last="" maxPeak=0 maxHandles=0 start=$SECONDS
  for i in $(seq 1 "$sessions"); do
    read -r code peak handles < <(run_client "$top/resources/demo/session.txt" "$work/session.log")
    if [ "$code" -eq 0 ]; then ok=$((ok + 1)); else
      bad=$((bad + 1))
      echo "session $i ended with exit code $code:"; tail -n 5 "$work/session.log"
    fi
    if [ -z "$first" ]; then first="$peak KiB, $handles handles"; fi
    last="$peak KiB, $handles handles"
    if [ "$peak" -gt "$maxPeak" ]; then maxPeak=$peak; fi
    if [ "$handles" -gt "$maxHandles" ]; then maxHandles=$handles; fi
    if [ $((i % 25)) -eq 0 ]; then echo "  $i sessions, $(($SECONDS - start)) s, last: $last"; fi
  done
  after=$(queued)
  echo "sessions: $ok ended 0, $bad failed; $(($SECONDS - start)) s"
  echo "peak memory and handles: first run $first, last run $last, most $maxPeak KiB, $maxHandles handles"
  echo "receipts made: $ok; queued by the sessions: $((after - before))"
  if [ "$bad" -ne 0 ] || [ $((after - before)) -ne "$ok" ]; then failed=1; fi
  before=$after
fi

if [ "$receipts" -gt 0 ]; then
  echo "== one session of $receipts receipts"
  script="$work/long.txt"
  {
    echo "wait 3000"; echo "expect VxLogin"
    echo "type demo"; echo "key tab"; echo "wait 200"; echo "type demo"; echo "key enter"; echo "wait 3000"
    echo "expect VxMenu"; echo "key enter"; echo "wait 3000"; echo "expect GoodsReceipt"
    for i in $(seq 1 "$receipts"); do
      echo "type A-$i"; echo "key enter"; echo "type $((i % 97 + 1))"; echo "key enter"
      echo "type B-$((i % 40))"; echo "key enter"; echo "wait 200"
    done
    echo "queue $receipts"
  } >"$script"
  start=$SECONDS
  read -r code peak handles < <(run_client "$script" "$work/long.log")
  after=$(queued)
  made=$(grep -c '^queued in VxQueue: ReceiveGoods' "$work/long.log" || true)
  echo "long session: exit code $code, $(($SECONDS - start)) s, peak $peak KiB, most $handles handles"
  echo "receipts typed: $receipts; read back as this session's: $made; queued in the database: $((after - before))"
  if [ "$code" -ne 0 ]; then tail -n 5 "$work/long.log"; failed=1; fi
  if [ "$made" -ne "$receipts" ] || [ $((after - before)) -ne "$receipts" ]; then failed=1; fi
  # Doubles: the same item queued twice would show as a repeated parameter list.
  doubles=$(grep '^queued in VxQueue: ReceiveGoods' "$work/long.log" | sed 's/, queued .*//' | sort | uniq -d | wc -l)
  echo "receipts queued twice: $doubles"
  if [ "$doubles" -ne 0 ]; then failed=1; fi
fi

echo "== files under the device root"
find "$root" -type f -printf '%s\t%P\n' | sort -k2 | awk -F '\t' '{ printf "%12d  %s\n", $1, $2 }'
exit $failed
