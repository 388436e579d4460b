#!/usr/bin/env bash
# Installs the Debian packages Brennic needs to build, run and be tested, and any further packages
# named as arguments (tools only one script needs). Quick when they are already present: apt is
# only asked when something is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source libjack-jackd2-dev libx11-dev libdbus-1-dev
    libgtest-dev libgmock-dev
    # strict JSON for everything read from outside (bridge lines, settings, saved states)
    nlohmann-json3-dev
    # PipeWire with its JACK library: the PipeWire rehearsal runs Brennic through pw-jack
    pipewire pipewire-bin pipewire-jack
    # strict, non-recursive XML for the plug-in cache, scan results and saved audio state
    libexpat1-dev
    jackd2 zam-plugins xvfb xauth x11-utils x11-apps imagemagick dbus
    fonts-roboto-unhinted fonts-jetbrains-mono
    # clang with its sanitizer and libFuzzer runtimes: scripts/fuzz-bridge.sh
    clang libclang-rt-14-dev
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    # jackd2 asks about real-time priority through debconf; the default answer is fine here.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo_cmd debconf-set-selections 2>/dev/null || true
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
