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

# A display of our own: Xvfb picks a free number itself and writes it to descriptor 3 once it
# accepts connections (probing numbers races with other servers and trips over stale locks).
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qx '[0-9][0-9]*' "$displayfile" && break; sleep 0.1; done
number=$(grep -x '[0-9][0-9]*' "$displayfile" || true)
rm -f "$displayfile"
[ -n "$number" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"

# The default JACK server, unless one already answers.
if ! JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
    jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
fi

cd "$root/build/debug"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
