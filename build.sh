#!/usr/bin/env bash
# The two set-up commands of the project:
#   ./build.sh test                install what is missing, build, run every test
#   ./build.sh run                 install what is missing, build what the main job runs, run it
# and six for developers and CI:
#   ./build.sh test --sanitize     every test under AddressSanitizer and UBSan
#   ./build.sh test --tsan         the tests of more than one thread under ThreadSanitizer
#   ./build.sh test --reentry      the engine's, client's, connector's, node's, management
#                                  library's and VexloConfig's tests and the main job under ASan
#                                  with the re-entry injector
#   ./build.sh test --all          CI: every build above, then their test stages side by side
#                                  (below 8 cores: one lean build, its suite and re-entry stage)
#   ./build.sh fuzz [seconds]      build the fuzz targets with clang and run each for a while
#   ./build.sh bench               build and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

install_deps() {
  local missing=() p
  while read -r p; do
    p=${p%%#*}; p=${p//[[:space:]]/}
    [ -n "$p" ] || continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done < "$top/deps.txt"
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }

# The compiler cache takes paths below the checkout as relative ones, so that a
# fresh clone in another folder (CI's) finds what a build of the same sources
# elsewhere on the machine left there.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}

# configure_and_build DIR "TARGETS" [cmake options...]
configure_and_build() {
  local dir=$1 targets=$2; shift 2
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  # shellcheck disable=SC2086 # the targets are a list
  cmake --build "$dir" -j "$(jobs)" --target $targets
}

# run_tests DIR [ctest options...]
run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" -j "$(jobs)" --output-on-failure --timeout 600 "$@"
}

# The test programs whose code runs on more than one thread: the link, the
# local database connector, the platform's threads, sockets and windows across
# threads, the data connections, the engine with its connector, the client
# shell around the engine. A whole program is chosen (every test carries its
# program's name as a label), so new tests in these folders run unasked.
tsan_tests="test_net test_localdb test_platform_kernel test_platform_net test_platform_window test_platform_ui
  test_data test_engine_runtime test_engine_script test_client_shell"

# The test programs of the deliverables whose calls pump messages, run under the
# re-entry injector (VEXLO_REENTRY) for each of the fixed seeds: the engine's,
# the client's (its controls, shell, device services and dialogs), the local
# database connector's, the node's, the management library's and VexloConfig's.
reentry_tests="test_engine_runtime test_engine_script test_client_controls test_client_shell test_client_services
  test_client_ui test_localdb test_cnc test_mdm test_config"
reentry_seeds="1 2"

# What the main job runs: the client with the engine and the Basic engine
# beside it, their registration, the demo application database and the tools
# that show the queue and the error log. Tests and benchmarks are left out:
# they are most of the build.
main_job_targets="VexloClient VexloClientModules vexlo_regsvr vexlo_demodb vexlo_demo_db vexlo-queue vexlo-log"

# ---- The test stages: each builds what it runs, then runs it ----

build_release() { configure_and_build build/release all -DCMAKE_BUILD_TYPE=RelWithDebInfo; }
test_release() { run_tests build/release "$@"; }

build_sanitize() {
  # The re-entry stage runs on the same build: one build for both.
  configure_and_build build/sanitize all -DCMAKE_BUILD_TYPE=Debug -DVEXLO_SANITIZE=ON -DVEXLO_BENCH=OFF
}
sanitizer_options() {
  # The address sanitizer guesses where a module's thread storage starts from a block's
  # address, and a block that happens to lie 16 bytes into a page is read as a header it
  # is not: the leak check at exit then faults on that made-up range. Without the
  # interception those blocks are ordinary heap blocks reached from the thread's vector,
  # so they are still scanned.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
}
test_sanitize() {
  sanitizer_options
  run_tests build/sanitize "$@"
}

build_reentry() {
  configure_and_build build/sanitize "$reentry_tests $main_job_targets" -DCMAKE_BUILD_TYPE=Debug -DVEXLO_SANITIZE=ON \
    -DVEXLO_BENCH=OFF
}
# test_reentry SEEDS [ctest options...]: on the build in $reentry_dir (the sanitizer
# build, or the lean build on a small machine)
reentry_dir=build/sanitize
test_reentry() {
  local seeds=$1 dir=$reentry_dir status=0 seed log jobroot code; shift
  sanitizer_options
  for seed in $seeds; do
    echo "== re-entry seed $seed: the tests (a test's own assertions are reported, not failed on)"
    # A test that hangs fails at its time-out.
    VEXLO_REENTRY=$seed run_tests "$dir" --timeout 180 -L "^($(echo $reentry_tests | tr ' ' '|'))\$" "$@" ||
      status=1
    echo "== re-entry seed $seed: the main job"
    log=$(mktemp)
    jobroot=$(mktemp -d)
    # The session's own failures (a screen it did not expect) are reported; a crash, a
    # sanitizer's report or a hang fail the stage.
    code=0
    VEXLO_REENTRY=$seed VEXLO_ROOT="$jobroot" timeout -k 10 300 "$top/tools/main-job.sh" "$dir" >"$log" 2>&1 ||
      code=$?
    tail -n 15 "$log"
    if [ $code -ge 124 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
      echo "re-entry seed $seed: the main job crashed, hung or broke a sanitizer's check (exit $code); repeat it with" \
        "VEXLO_REENTRY=$seed VEXLO_ROOT=\$(mktemp -d) tools/main-job.sh $dir"
      grep -E -A30 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log" | head -n 60 || true
      status=1
    elif [ $code -ne 0 ]; then
      echo "re-entry seed $seed: the main job's session ended otherwise than scripted (exit $code): reported"
    fi
    rm -rf "$log" "$jobroot"
  done
  return $status
}

build_tsan() {
  # Optimised, so that the instrumented tests keep to their time-outs.
  configure_and_build build/tsan "$tsan_tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_TSAN=ON -DVEXLO_BENCH=OFF
}
test_tsan() {
  # A reported race fails the test (exit code 66 at its end).
  export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}
  run_tests build/tsan -L "^($(echo $tsan_tests | tr ' ' '|'))\$" "$@"
}

build_fuzz() {
  configure_and_build build/fuzz fuzzers -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_FUZZ=ON -DVEXLO_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
}
# run_fuzz SECONDS: the targets run side by side, one per core; each one's
# output goes to its own log (printed whole when it found a fault), and what it
# found beside it.
run_fuzz() {
  local seconds=$1 dir=build/fuzz logs=build/fuzz/fuzz-logs names=() f name corpus seeds status=0
  mkdir -p "$logs"
  for f in "$dir"/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    names+=("$name")
    corpus="$dir/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "$top/fuzz/seeds/$name" ] && seeds=("$top/fuzz/seeds/$name")
    rm -f "$logs/$name.failed"
    while [ "$(builtin jobs -rp | wc -l)" -ge "$(jobs)" ]; do sleep 1; done
    echo "== $name for ${seconds}s"
    ( if "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$logs/$name-" "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1; then
        rm -f "$logs/$name.failed"
      else
        touch "$logs/$name.failed"
      fi ) &
  done
  wait
  for name in "${names[@]}"; do
    echo "== $name"
    if [ -e "$logs/$name.failed" ]; then
      cat "$logs/$name.log"
      echo "$name found a fault"; status=1
    else
      tail -n 12 "$logs/$name.log"
    fi
  done
  return $status
}

# CI's shape follows the machine it runs on (the cores nproc counts).
# From ci_full_cores on: every build one after the other (each takes every
# core), then the test stages side by side, since most of a test's time is
# waiting (timers, the real clock, other processes): the release tests, the
# sanitizer tests, each re-entry seed and the ThreadSanitizer tests, each with
# half the cores' jobs, and the fuzz targets last on every core.
# Below it, the lean shape (test_all_lean): one build without debug
# information, whose whole suite and re-entry stage run side by side.
ci_full_cores=8

# run_stage NAME COMMAND...: the command in the background, its output and time
# into NAME's log; wait_stages then prints each log whole in the order started,
# and how long the stages took side by side.
run_stage() {
  local name=$1; shift
  if [ ${#stage_pids[@]} -eq 0 ]; then
    rm -rf "$ci_logs"
    mkdir -p "$ci_logs"
    stages_started=$SECONDS
  fi
  ( local t0=$SECONDS c=0
    "$@" >"$ci_logs/$name.log" 2>&1 || c=$?
    echo "== stage $name: exit $c after $((SECONDS - t0)) s" >>"$ci_logs/$name.log"
    exit $c ) &
  stage_pids+=($!)
  stage_names+=("$name")
}
wait_stages() {
  local i code status=0
  for i in "${!stage_pids[@]}"; do
    code=0
    wait "${stage_pids[$i]}" || code=$?
    echo "===== ${stage_names[$i]}"
    cat "$ci_logs/${stage_names[$i]}.log"
    [ $code -eq 0 ] || status=1
  done
  echo "== the test stages side by side took $((SECONDS - stages_started)) s"
  stage_pids=()
  stage_names=()
  return $status
}
ci_logs=build/ci-logs
stage_pids=()
stage_names=()
stages_started=0

test_all() {
  if [ "$(jobs)" -ge "$ci_full_cores" ]; then test_all_full; else test_all_lean; fi
}

test_all_full() {
  local status=0 t0=$SECONDS seed half
  echo "== CI on $(jobs) cores: every build, every test stage"
  build_release
  build_sanitize
  build_tsan
  build_fuzz
  echo "== the builds took $((SECONDS - t0)) s"
  half=$(( ($(jobs) + 1) / 2 ))
  run_stage release test_release -j "$half"
  run_stage sanitize test_sanitize -j "$half"
  for seed in $reentry_seeds; do run_stage "reentry-$seed" test_reentry "$seed" -j "$half"; done
  run_stage tsan test_tsan -j "$half"
  wait_stages || status=1
  run_fuzz 60 || status=1
  return $status
}

# The lean shape, for machines of fewer cores (a new machine of two cores
# builds all four variants in about 100 minutes, more than CI may take): the
# release build without debug information and without the benchmarks, then
# side by side its whole suite and the re-entry stage (every seed) on that
# same build, where a crash, a hang or a broken invariant still fails a test.
# The sanitizer, ThreadSanitizer and fuzz stages, the benchmarks' build and
# the re-entry stage's memory checks are left to machines of ci_full_cores.
# Each stage runs as many jobs as there are cores: on so few, waiting is
# still most of a test's time.
build_lean() {
  configure_and_build build/lean all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_LEAN=ON -DVEXLO_BENCH=OFF
}
test_all_lean() {
  local status=0 t0=$SECONDS seed
  echo "== CI on $(jobs) cores (fewer than $ci_full_cores): the lean build, its whole suite and the re-entry" \
    "stage; the sanitizer, ThreadSanitizer and fuzz stages run on machines of $ci_full_cores cores"
  build_lean
  echo "== the build took $((SECONDS - t0)) s"
  reentry_dir=build/lean
  run_stage release run_tests build/lean -j "$(jobs)"
  for seed in $reentry_seeds; do run_stage "reentry-$seed" test_reentry "$seed" -j "$(jobs)"; done
  wait_stages || status=1
  return $status
}

cmd=${1:-}
[ -n "$cmd" ] || usage
shift
case "$cmd" in
  test)
    variant=release
    for a in "$@"; do
      case "$a" in
        --sanitize) variant=sanitize ;;
        --tsan) variant=tsan ;;
        --reentry) variant=reentry ;;
        --all) variant=all ;;
        *) usage ;;
      esac
    done
    install_deps
    case $variant in
      release) build_release && test_release ;;
      sanitize) build_sanitize && test_sanitize ;;
      tsan) build_tsan && test_tsan ;;
      reentry) build_reentry && test_reentry "$reentry_seeds" ;;
      all) test_all ;;
    esac
    ;;
  run)
    dir=build/release
    echo "Vexlo: building what the main job runs (the client, the engine modules, the demo database and the tools that read the queue and the log) in $dir, then running the demo session."
    install_deps
    configure_and_build "$dir" "$main_job_targets" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec "$top/tools/main-job.sh" "$dir"
    ;;
  fuzz)
    install_deps
    build_fuzz
    run_fuzz "${1:-60}"
    ;;
  bench)
    install_deps
    dir=build/release
    configure_and_build "$dir" all -DCMAKE_BUILD_TYPE=RelWithDebInfo
    summary=$(mktemp)
    for b in "$dir"/bench/bench_*; do
      [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      "$b" | tee -a "$summary"
    done
    # Every program prints its side-by-side rows as "@@<tab>fields": one table of them all.
    echo
    { printf '@@\tmeasure\tproject\tanchor\tratio\ttarget\n'; grep -o '@@.*' "$summary" || true; } |
      awk -F '\t' '{ printf "%-58s %-28s %-28s %8s  %s\n", $2, $3, $4, $5, $6 }'
    rm -f "$summary"
    ;;
  *) usage ;;
esac
