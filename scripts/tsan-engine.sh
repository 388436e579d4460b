#!/usr/bin/env bash
# tsan-engine.sh [build-folder]: builds the engine's concurrency test with ThreadSanitizer in a
# build folder of its own (default build-tsan-engine) and runs it: the audio thread in a loop
# while other threads exchange plug-ins, queue presets, switch slots and connect the audio
# channel. Exits non-zero when ThreadSanitizer reports a race or the test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-tsan-engine}
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRENNIC_TSAN=ON -DBRENNIC_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" --target brennic_engine_realtime_tests

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 suppressions=$root/tests/engine/tsan-suppressions.txt print_suppressions=1 ${TSAN_OPTIONS:-}" \
    "$dir/tests/engine/brennic_engine_realtime_tests" --gtest_filter='RealtimeSafety.*' 2>&1 | tee "$log" || status=$?

races=$(grep -c '^WARNING: ThreadSanitizer' "$log" || true)
suppressed=$(grep -o 'Matched [0-9]* suppressions' "$log" | head -1 || true)
echo "ThreadSanitizer warnings: $races (suppressed inside the uninstrumented fixture bundles: ${suppressed:-none})"
[ "$status" -eq 0 ] && [ "$races" -eq 0 ]
