#!/usr/bin/env bash
# Installs what is needed, builds the whole project with its tests, and runs the suite through
# CTest against real services: an Xvfb display and a JACK server with the dummy driver, both
# started here and stopped (by PID) when the run ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" Debug -DBRENNIC_BUILD_TESTS=ON

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

# A display of our own: the first free number from 90 on.
for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# The default JACK server, unless one already answers.
if ! JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
    jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
fi

cd "$root/build/debug"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
