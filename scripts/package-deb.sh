#!/usr/bin/env bash
# package-deb.sh: builds Brennic in Release and makes the Debian package from CMake's install
# rules (cpack): build/release/brennic_<version>_amd64.deb, installed under /usr. Then lintian
# checks it. Install the package with: sudo apt install ./build/release/brennic_<version>_amd64.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"

# The packaging tools: dpkg-shlibdeps (dpkg-dev) computes the run-time dependencies from the
# binaries, file and fakeroot serve cpack and lintian. Only this script needs them.
tools=(dpkg-dev fakeroot file lintian)
missing=()
for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Only what the package holds is built (not the benchmarks); cpack then installs without
# building everything first.
BRENNIC_BUILD_TARGETS="Brennic VelunorPluginScanner brennic-bridge" \
    "$root/scripts/build.sh" Release -DBRENNIC_BUILD_TESTS=OFF -DBRENNIC_BUILD_TOOLS=ON \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON

cd "$root/build/release"
rm -f brennic_*.deb
cpack -G DEB >/dev/null
package=$(ls brennic_*_amd64.deb)

echo "$root/build/release/$package ($(stat -c %s "$package") bytes)"
dpkg-deb -f "$package" Version Depends Suggests
# lintian's findings, each mended or explained in the README's packaging section.
lintian --info "$package" || true
