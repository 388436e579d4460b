#!/usr/bin/env bash
# fuzz-bridge.sh [seconds] [build-folder]: builds the bridge fuzzer with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer (its own small build of tests/bridge/fuzz, outside the main
# CMake build), then fuzzes the bridge's line framing and request handling for a fixed time
# (default 120 s). Fails on any crash, sanitizer report, leak or JUCE assertion.
# Needs clang and libclang-rt-14-dev (scripts/install-deps.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
build=${2:-$root/build-fuzz-bridge}

command -v clang++ >/dev/null || { echo "clang++ not found: run scripts/install-deps.sh" >&2; exit 2; }

export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
cmake -S "$root/tests/bridge/fuzz" -B "$build" -G Ninja \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"

# The corpus grows in the build folder; the checked-in seeds start it.
corpus="$build/corpus"
mkdir -p "$corpus"
cp -n "$root/tests/bridge/fuzz/seeds/"* "$corpus/" 2>/dev/null || true

log="$build/fuzz.log"
cd "$build"   # crash reproducers land here
set +e
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
"$build/brennic_bridge_fuzzer" -max_total_time="$seconds" -max_len=262200 -timeout=10 -rss_limit_mb=4096 \
    -dict="$root/tests/bridge/fuzz/bridge.dict" -print_final_stats=1 "$corpus" >"$log" 2>&1
status=$?
set -e

tail -n 25 "$log"

if [ $status -ne 0 ]; then
    echo "fuzz-bridge: the fuzzer failed (exit $status); see $log" >&2
    exit 1
fi

if grep -q "JUCE Assertion failure" "$log"; then
    echo "fuzz-bridge: JUCE assertions fired; see $log" >&2
    exit 1
fi

echo "fuzz-bridge: no crash, leak or assertion in ${seconds} s"
