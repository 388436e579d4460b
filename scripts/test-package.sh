#!/usr/bin/env bash
# test-package.sh: the Debian package on a machine that never built Brennic. Builds the package
# (scripts/package-deb.sh), installs it with apt into a minimal Debian 12 root (debootstrap
# minbase: none of the build dependencies), starts `brennic` there under Xvfb on a JACK dummy
# server, asks it for "status" with `brennic-bridge`, then purges the package and checks that
# none of the files it installed is left. Prints the time of each step, the package's size and
# the dependencies apt pulled in. Needs root (chroot, mounts) and the network (apt); takes
# minutes, so it is not part of the test suite.
#
# Brennic runs in a network namespace of its own (loopback only), so its fixed bridge port
# cannot meet another Brennic on this machine. The root image is the one
# ../shared/tools/fresh-machine-check caches in /tmp/fresh-root-cache; it is made here when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "test-package.sh needs root (chroot and mounts): sudo $0" >&2; exit 1; }

SECONDS=0
"$root/scripts/package-deb.sh" >/tmp/brennic-package-build.log 2>&1 \
    || { cat /tmp/brennic-package-build.log; echo "building the package failed" >&2; exit 1; }
package=$(ls "$root"/build/release/brennic_*_amd64.deb)
build_seconds=$SECONDS

# The minimal Debian 12 root, cached as a tar file. A new one is made aside and moved into place,
# so a run that stops half-way leaves no broken cache.
cache=/tmp/fresh-root-cache
if [ ! -f "$cache/rootfs.tar" ]; then
    command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
    mirror=$(grep -hE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null \
        | tr ' ' '\n' | grep -E '^https?://.*/debian/?$' | grep -v snapshot | head -n 1)
    fresh=$(mktemp -d /tmp/brennic-rootfs.XXXXXX)
    debootstrap --variant=minbase bookworm "$fresh/rootfs" "$mirror" >"$fresh/debootstrap.log" 2>&1 \
        || { tail "$fresh/debootstrap.log"; echo "debootstrap failed" >&2; exit 1; }
    tar -C "$fresh/rootfs" -cf "$fresh/rootfs.tar" .
    mkdir -p "$cache"
    [ -f "$cache/rootfs.tar" ] || mv "$fresh/rootfs.tar" "$cache/rootfs.tar"
    rm -rf "$fresh"
fi

machine=$(mktemp -d /tmp/brennic-package-test.XXXXXX)
cleanup() {
    for m in dev/pts dev/shm dev sys proc; do umount -l "$machine/$m" 2>/dev/null || true; done
    rm -rf "$machine"
}
trap cleanup EXIT
tar -C "$machine" -xf "$cache/rootfs.tar"
mount -t proc proc "$machine/proc"
mount --rbind /sys "$machine/sys"
mount --bind /dev "$machine/dev"
mount -t tmpfs shm "$machine/dev/shm"
mount -t devpts devpts "$machine/dev/pts" 2>/dev/null || true
cp /etc/resolv.conf "$machine/etc/resolv.conf"
cp "$package" "$machine/tmp/"
deb=/tmp/$(basename "$package")

inside() {
    chroot "$machine" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"
}

# What the machine has before: none of the build's tools or libraries.
for p in cmake g++ juce-modules-source libjack-jackd2-dev; do
    if inside dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        echo "the fresh root already has $p" >&2; exit 1
    fi
done

SECONDS=0
inside apt-get update -qq >/dev/null
before=$(inside dpkg-query -W -f='${Package}\n' | sort)
inside apt-get install -y -qq --no-install-recommends "$deb" >"$machine/tmp/apt-install.log" 2>&1 \
    || { cat "$machine/tmp/apt-install.log"; echo "apt could not install the package" >&2; exit 1; }
after=$(inside dpkg-query -W -f='${Package}\n' | sort)
pulled_in=$(comm -13 <(echo "$before") <(echo "$after") | grep -vx brennic | tr '\n' ' ')
install_seconds=$SECONDS

# The display for the test only; it is not one of Brennic's dependencies.
inside apt-get install -y -qq --no-install-recommends xvfb >/dev/null 2>&1

# The run: Xvfb, a JACK dummy server, Brennic reopening the JACK device from its settings, and
# brennic-bridge asking for the status until Brennic answers (or a minute has passed).
cat >"$machine/tmp/run-brennic.sh" <<'RUN'
set -u
pids=""
trap 'for p in $pids; do kill -TERM $p 2>/dev/null; done; wait 2>/dev/null' EXIT
mkdir -p /root/.config/Velunor/Brennic
printf '%s' '{"audioState":"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>\r\n","rackCount":1}' \
    > /root/.config/Velunor/Brennic/settings.json
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>/tmp/display >/tmp/xvfb.log 2>&1 & pids="$pids $!"
jackd --no-realtime -d dummy -r 48000 -p 256 >/tmp/jackd.log 2>&1 & pids="$pids $!"
for _ in $(seq 100); do grep -q '^[0-9]' /tmp/display && JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=:$(cat /tmp/display)
JACK_NO_START_SERVER=1 brennic >/tmp/brennic-output.txt 2>&1 & brennic=$!; pids="$brennic $pids"
for _ in $(seq 60); do
    if brennic-bridge status --timeout 1000 >/tmp/status.json 2>/tmp/status.err; then
        # The status once the saved JACK device is open again.
        grep -q '"audioReady": *true' /tmp/status.json && break
    fi
    kill -0 $brennic 2>/dev/null || { echo "brennic exited"; cat /tmp/brennic-output.txt; exit 1; }
    sleep 1
done
echo "status: $(head -c 160 /tmp/status.json)... $(grep -o '"audioReady": *[a-z]*' /tmp/status.json)"
grep -q '"audioReady": *true' /tmp/status.json || { cat /tmp/status.json /tmp/status.err /tmp/brennic-output.txt; exit 1; }
echo "JACK ports: $(jack_lsp | tr '\n' ' ')"
kill -TERM $brennic
for _ in $(seq 100); do kill -0 $brennic 2>/dev/null || break; sleep 0.1; done
! kill -0 $brennic 2>/dev/null || { echo "brennic did not quit on SIGTERM"; exit 1; }
RUN
SECONDS=0
unshare -n sh -c "ip link set lo up; chroot '$machine' /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin sh /tmp/run-brennic.sh"
run_seconds=$SECONDS

# Purge, then nothing the package installed may remain: no file, and no directory that it
# alone held (a directory other packages still fill stays, as it should).
SECONDS=0
inside dpkg -L brennic >"$machine/tmp/brennic-files.txt"
inside apt-get purge -y -qq brennic >/dev/null 2>&1
left=()
while read -r path; do
    [ -n "$path" ] && [ "$path" != "/." ] || continue
    if [ -L "$machine$path" ] || [ -f "$machine$path" ]; then
        left+=("$path")
    elif [ -d "$machine$path" ] && [ -z "$(ls -A "$machine$path")" ]; then
        left+=("$path/")
    fi
done <"$machine/tmp/brennic-files.txt"
purge_seconds=$SECONDS
if inside dpkg-query -W -f='${Status}' brennic 2>/dev/null | grep -q "install ok installed\|config-files"; then
    echo "dpkg still knows brennic after the purge" >&2; exit 1
fi
[ ${#left[@]} -eq 0 ] || { echo "left after the purge: ${left[*]}" >&2; exit 1; }

echo "package: $(basename "$package"), $(stat -c %s "$package") bytes, $(grep -c . "$machine/tmp/brennic-files.txt") paths"
echo "Depends: $(dpkg-deb -f "$package" Depends)"
echo "apt installed with it $(echo "$pulled_in" | wc -w) packages: $pulled_in"
echo "times: build ${build_seconds}s, install ${install_seconds}s, run ${run_seconds}s, purge ${purge_seconds}s; nothing left after the purge"
