#!/usr/bin/env bash
# Installs what is needed, builds Brennic (Release), installs it for this user under ~/.local
# (program, launcher, desktop menu entry and icon) and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" Release -DBRENNIC_BUILD_TESTS=OFF -DBRENNIC_BUILD_TOOLS=OFF
cmake --install "$root/build/release" --prefix "$HOME/.local" >/dev/null
exec "$HOME/.local/bin/brennic"
