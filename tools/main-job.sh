#!/usr/bin/env bash
# The main job of the system is the client program. Until it is built, say plainly what there is.
set -euo pipefail
dir=$1
client="$dir/client/VexloClient"
if [ -x "$client" ]; then
  exec "$client" "${@:2}"
fi
echo "Vexlo: the client program (VexloClient) is not built yet, so there is nothing to run as the main job."
echo "What is built and can be run today:"
echo "  the test suites:   ./build.sh test   (or: ctest --test-dir $dir)"
echo "  the benchmarks:    ./build.sh bench"
echo "Built libraries and programs in $dir:"
find "$dir" -maxdepth 3 \( -name 'lib*.so' -o -name 'lib*.a' \) -printf '  %P\n' | sort
exit 0
