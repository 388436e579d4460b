#!/usr/bin/env bash
# Installs what is needed, builds Brennic (Release) and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" Release -DBRENNIC_BUILD_TESTS=OFF -DBRENNIC_BUILD_TOOLS=OFF
exec "$root/build/release/Brennic/bin/Brennic"
