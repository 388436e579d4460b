#!/usr/bin/env bash
# docs-screenshots.sh [build-folder]: regenerates the pictures in docs/screenshots/ from the real
# program. Run on demand; CI never runs it.
#
# It builds Brennic, the scanner, the fixture plug-ins and brennic-bridge in the build folder
# (default build/release), then, at interface scale 1.0 and 1.15, starts Brennic twice under a
# private Xvfb (no window manager, so windows show without a title bar) with a temporary HOME,
# a private JACK dummy server and a settings.json whose racks hold the fixture delay and Debian's
# ZamDelay. Over the control bridge it sends rack 1 to program 5 and crossfades to it; it opens
# the dialogs with xdotool clicks at the places the window layout gives (1180 points wide; every
# figure below is in points and multiplied by the scale), types into the plug-in search with
# xdotool, and crops each picture to its window with ImageMagick. A private D-Bus bus carries
# stand-ins for the desktop's power services (tools/power-service-stand-in), so the status line
# shows what it shows on a desktop instead of a failed sleep inhibition.
#
# It runs in a network namespace of its own (unshare -n, needs root) so that the fixed bridge
# port meets no other Brennic on the machine; without one it insists that the port is free.
# It installs what it needs when missing (xdotool and jq are used by this script alone).
# BRENNIC_SHOTS_SCALES="1.15" limits a run to the scales named. A last run at 115 % on a second Xvfb
# the size of a small laptop screen (1366 x 768) opens the settings dialog, scrolls it to its end
# with the mouse wheel and captures the whole screen (settings-scrolled-1366x768-115.png), showing
# that the dialog fits and its last row can be reached; BRENNIC_SHOTS_SMALL_SCREEN=0 leaves it out.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
out="$root/docs/screenshots"

if [ -z "${BRENNIC_SHOTS_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null \
   && unshare -n true 2>/dev/null; then
    exec unshare -n env BRENNIC_SHOTS_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build"
fi

missing=()
for tool in xdotool:xdotool jq:jq dbus-daemon:dbus xwininfo:x11-utils import:imagemagick Xvfb:xvfb jackd:jackd2 jack_lsp:jackd2; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    export CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target Brennic VelunorPluginScanner BrennicRackHost brennic_fixtures brennic-bridge brennic_power_service_stand_in

app="$build/Brennic/bin/Brennic"
bridge="$build/tools/brennic-bridge/brennic-bridge"
standIn="$build/tools/power-service-stand-in/brennic_power_service_stand_in"
fixture="$build/fixtures/BrennicFixtureDelay.vst3"
zamDelay=/usr/lib/vst3/ZamDelay.vst3
[ -d "$zamDelay" ] || { echo "ZamDelay is missing: apt-get install zam-plugins" >&2; exit 1; }

if [ -z "${BRENNIC_SHOTS_NETNS:-}" ] && ss -ltn 2>/dev/null | grep -q ':47621 '; then
    echo "Another program listens on the bridge port 47621; run this as root for a private network." >&2
    exit 1
fi

work=$(mktemp -d /tmp/brennic-shots.XXXXXX)
pids=()
cleanup()
{
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Polls a command until it succeeds or the deadline (seconds) passes.
wait_for()
{
    local what=$1 seconds=$2; shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        if [ $SECONDS -ge $deadline ]; then
            echo "Timed out waiting for $what" >&2
            [ -f "$work/performer/brennic-output.txt" ] && grep -v BadAtom "$work/performer/brennic-output.txt" | tail -20 >&2
            local w; for w in $(xdotool search --name . 2>/dev/null); do echo "window $w: $(xdotool getwindowname "$w")" >&2; done
            return 1
        fi
        sleep 0.1
    done
}

# The display: a private Xvfb with a screen of the given size, made the DISPLAY.
start_display() # WIDTHxHEIGHT
{
    local n
    display=""
    for n in $(seq 140 199); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 "$1x24" -nolisten tcp -noreset >"$work/xvfb-$1.log" 2>&1 &
        pids+=($!)
        if wait_for "Xvfb :$n" 10 xdpyinfo -display ":$n"; then display=":$n"; break; fi
    done
    [ -n "$display" ] || { echo "No Xvfb display could be started" >&2; exit 1; }
    export DISPLAY=$display
}
start_display 1920x1080

# The audio device: a JACK server of our own, so the saved audio set-up is restored.
export JACK_DEFAULT_SERVER="brennic-shots-$$" JACK_NO_START_SERVER=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_for "the JACK dummy server" 15 jack_lsp -s "$JACK_DEFAULT_SERVER"

# The desktop's power services: logind and the screen saver on a bus of our own.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork >"$work/dbus.log" 2>&1 &
pids+=($!)
wait_for "the D-Bus daemon" 10 test -S "$work/bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
"$standIn" "$DBUS_SYSTEM_BUS_ADDRESS" >"$work/power.log" 2>&1 &
pids+=($!)
wait_for "the power service stand-ins" 15 grep -q ready "$work/power.log"

# One HOME for every run: the first run scans, the later ones start from the plug-in cache. The
# plug-in folder holds only the fixture delay (the fixture folder also has deliberately broken
# bundles, whose scan would take the time limit).
home="$work/performer"
mkdir -p "$home/plugins" "$home/.config/Velunor/Brennic"
ln -s "$fixture" "$home/plugins/BrennicFixtureDelay.vst3"

write_settings() # scale, rack count, plug-in of rack 1, of rack 2
{
    local audio=$'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"\r\n             audioInputDeviceName="system"/>\r\n'
    jq -n --argjson scale "$1" --argjson count "$2" --arg one "$3" --arg two "$4" \
          --arg folder "$home/plugins" --arg audio "$audio" '
        def rack(n; id): { targetId: "rack-\(n)", pluginIdentifier: id, midiIdentifier: "",
                           pluginStateA: "", pluginStateB: "", loaded: (id != "") };
        { guitarGainDb: 0, inputMode: 0, muteInactiveRacks: true, preserveTails: true,
          maximumTailSeconds: 3.0, crossfadeMs: 60, bankCrossfadeMs: 6, interfaceScale: $scale,
          pluginFolders: [ $folder ], diagnosticsExpanded: false, audioState: $audio,
          rackCount: $count, racks: [ rack(1; $one), rack(2; $two), rack(3; "") ] }' \
        >"$home/.config/Velunor/Brennic/settings.json"
}

status_holds() # jq condition on the bridge's status document
{
    "$bridge" status --timeout 2000 2>/dev/null | jq -e "$1" >/dev/null
}

window_of() # exact title -> window id
{
    xdotool search --name "^$1\$" 2>/dev/null | head -1
}

point() # points -> pixels at the current scale
{
    awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", v * s + 0.5 }'
}

click() # window, x, y in points
{
    xdotool mousemove --window "$1" "$(point "$2")" "$(point "$3")" click 1
}

capture() # window -> PNG of the screen area it covers
{
    local geometry
    geometry=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
                                        /Width:/ { w = $2 } /Height:/ { h = $2 } END { printf "%dx%d+%d+%d", w, h, x, y }')
    import -display "$display" -window root -crop "$geometry" +repage "$2"
}

# Returns once two captures of the window 300 ms apart are equal (it has settled), leaving the
# last one in $work/b.png.
settle() # window
{
    local deadline=$((SECONDS + 10)) a="$work/a.png" b="$work/b.png"
    sleep 0.3
    capture "$1" "$a"
    while :; do
        sleep 0.3
        capture "$1" "$b"
        if cmp -s <(convert "$a" rgba:-) <(convert "$b" rgba:-) || [ $SECONDS -ge $deadline ]; then return; fi
        mv "$b" "$a"
    done
}

# The settled window as docs/screenshots/NAME-SCALE.png, kept small: no metadata, maximum
# compression.
shoot() # window, name
{
    settle "$1"
    convert "$work/b.png" -strip -define png:compression-level=9 "$out/$2-$tag.png"
    echo "  $2-$tag.png $(identify -format '%wx%h' "$out/$2-$tag.png") $(du -k "$out/$2-$tag.png" | cut -f1) KiB"
}

start_brennic()
{
    HOME="$home" "$app" >"$home/brennic-output.txt" 2>&1 &
    brennic=$!
    pids+=("$brennic")
    wait_for "the main window" 30 window_of "Velunor: Brennic"
    main=$(window_of "Velunor: Brennic")
    wait_for "the bridge" 30 status_holds '.ok'
}

stop_brennic()
{
    kill -TERM "$brennic" 2>/dev/null || true
    local deadline=$((SECONDS + 20))
    while kill -0 "$brennic" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    kill -KILL "$brennic" 2>/dev/null || true
    wait "$brennic" 2>/dev/null || true
    wait_for "the main window to go" 10 bash -c '[ -z "$(xdotool search --name "^Velunor: Brennic\$" 2>/dev/null)" ]'
}

# Rack 1 plays program 5 in slot B; slot A stays ready. Slot A rings out ("ХВОСТ") for at most
# maximumTailSeconds (3 s) after the crossfade, so the labels have settled on
# "АКТИВЕН  PC 5" and "ГОТОВ" once that has passed.
program_five_on_rack_one()
{
    local generation
    generation=$("$bridge" prepare --target rack-1 --program 5 | jq -er '.generation')
    "$bridge" activate --target rack-1 --generation "$generation" >/dev/null
    wait_for "rack 1 on slot B" 10 status_holds '.targets[0].activeSlot == "B"'
    sleep 3.5
}

mkdir -p "$out"

for scale in ${BRENNIC_SHOTS_SCALES:-1.0 1.15}; do
    tag=$( [ "$scale" = "1.0" ] && echo 100 || echo 115 )
    echo "Interface scale $scale:"

    # One rack: the main window, the rack settings call-out, the settings dialog.
    write_settings "$scale" 1 "$home/plugins/BrennicFixtureDelay.vst3" ""
    start_brennic
    wait_for "rack 1 loaded" 180 status_holds '.ready and .targets[0].pluginsReady'
    program_five_on_rack_one
    shoot "$main" main-1-rack

    click "$main" 1094 285              # rack 1's gear button
    shoot "$main" rack-settings
    click "$main" 200 50                # a click outside the call-out dismisses it
    settle "$main"

    click "$main" 1040 135              # "Настройки"
    wait_for "the settings dialog" 10 window_of "Настройки Brennic"
    shoot "$(window_of "Настройки Brennic")" settings
    stop_brennic

    # Three racks: the fixture delay, ZamDelay and an empty one added with its button; the
    # plug-in search of the empty rack; the editors of both plug-ins.
    write_settings "$scale" 2 "$home/plugins/BrennicFixtureDelay.vst3" "$zamDelay"
    start_brennic
    wait_for "racks 1 and 2 loaded" 120 status_holds '.ready and .targets[0].pluginsReady and .targets[1].pluginsReady'
    program_five_on_rack_one
    click "$main" 152 428               # "Добавить стойку +" below rack 2
    wait_for "the third rack" 10 status_holds '(.targets | length) == 3'
    shoot "$main" main-3-racks

    click "$main" 1094 457              # rack 3's gear button: the last rack can be removed
    shoot "$main" rack-settings-last
    click "$main" 200 50
    settle "$main"

    click "$main" 327 457               # rack 3's plug-in selector
    settle "$main"                      # the bubble is up and its search field has the focus
    xdotool type --delay 60 "zam"
    shoot "$main" plugin-search
    xdotool key Escape                  # clears the search text
    xdotool key Escape                  # closes the bubble
    settle "$main"

    click "$main" 680 285               # rack 1, slot A: "Открыть"
    wait_for "the fixture's editor" 10 window_of "Brennic Fixture Effect / 1A"
    shoot "$(window_of "Brennic Fixture Effect / 1A")" editor-generic

    click "$main" 680 371               # rack 2, slot A: "Открыть"
    wait_for "ZamDelay's editor" 10 window_of "ZamDelay / 2A"
    shoot "$(window_of "ZamDelay / 2A")" editor-zamdelay
    stop_brennic
done

if [ "${BRENNIC_SHOTS_SMALL_SCREEN:-1}" != 0 ]; then
    # A small laptop screen at 115 %: the settings dialog fits the screen and scrolls. The wheel
    # turns over the label column, where no slider takes it for itself.
    start_display 1366x768
    scale=1.15
    tag=1366x768-115
    echo "Interface scale $scale on a 1366 x 768 screen:"
    write_settings "$scale" 1 "$home/plugins/BrennicFixtureDelay.vst3" ""
    start_brennic
    wait_for "rack 1 loaded" 180 status_holds '.ready and .targets[0].pluginsReady'

    click "$main" 1040 135              # "Настройки"
    wait_for "the settings dialog" 10 window_of "Настройки Brennic"
    dialog=$(window_of "Настройки Brennic")
    settle "$dialog"
    xdotool mousemove --window "$dialog" "$(point 60)" "$(point 200)"
    xdotool click --repeat 40 --delay 40 5
    shoot "$(xwininfo -root | awk '/Window id:/ { print $4 }')" settings-scrolled
    stop_brennic
fi
