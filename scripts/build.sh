#!/usr/bin/env bash
# build.sh <Release|Debug> [extra cmake args...]: configures and builds into build/<type>.
# BRENNIC_BUILD_TARGETS="a b" builds only those targets instead of everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
type=${1:-Release}; shift || true
dir="$root/build/$(echo "$type" | tr '[:upper:]' '[:lower:]')"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths relative to the checkout, so another clone or work tree of the project hits the same cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$dir" ${BRENNIC_BUILD_TARGETS:+--target $BRENNIC_BUILD_TARGETS}
