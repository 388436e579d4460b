#!/usr/bin/env bash
# package-deb.sh: builds Brennic in Release and makes the Debian package from CMake's install
# rules (cpack): build/release/brennic_<version>_amd64.deb, installed under /usr. Then lintian
# checks it. Install the package with: sudo apt install ./build/release/brennic_<version>_amd64.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# With the packaging tools: dpkg-shlibdeps (dpkg-dev) computes the run-time dependencies from the
# binaries, file and fakeroot serve cpack and lintian. Only this script needs them.
"$root/scripts/install-deps.sh" dpkg-dev fakeroot file lintian

# Only what the package holds is built (not the benchmarks); cpack then installs without
# building everything first.
BRENNIC_BUILD_TARGETS="Brennic VelunorPluginScanner BrennicRackHost brennic-bridge" \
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
