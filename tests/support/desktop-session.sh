#!/bin/bash
# Runs a command on a throw-away X desktop: Xvfb on a free display and a private session D-Bus with
# the accessibility bus; WM=1 adds a window manager (openbox), TRAY=1 an XEmbed notification area
# (trayer). Cleans up after itself and exits with the command's code (97: Xvfb did not start).
# The command serves assistive technology as it does for a screen-reader user
# (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1); A11Y=0 leaves that out, as most desktops run it.
#   WM=1 TRAY=1 tests/support/desktop-session.sh COMMAND [ARGUMENTS...]
# Needs xvfb xauth dbus-x11 at-spi2-core, and openbox, trayer, xdotool, x11-utils on request.
set -u
if [ -z "${_VANTOREL_DESKTOP_INNER:-}" ]; then
    home=$(mktemp -d /tmp/vantorel-desktop-XXXXXX)
    mkdir -p "$home/run" && chmod 700 "$home/run"
    dfile="$home/display"
    Xvfb -displayfd 3 -screen 0 "${SCREEN:-1280x800x24}" -nolisten tcp 3>"$dfile" 2>"$home/xvfb.log" &
    xpid=$!
    for _ in $(seq 1 100); do [ -s "$dfile" ] && break; sleep 0.05; done
    dnum=$(tr -d '\n' < "$dfile")
    if [ -z "$dnum" ]; then
        echo "Xvfb did not start:" >&2
        cat "$home/xvfb.log" >&2
        kill "$xpid" 2>/dev/null
        rm -rf "$home"
        exit 97
    fi
    export DISPLAY=":$dnum" _VANTOREL_DESKTOP_INNER=1
    export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
        XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state"
    dbus-run-session -- "$0" "$@"
    rc=$?
    kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null
    rm -rf "$home"
    exit $rc
fi
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT
export QT_QPA_PLATFORM=xcb
if [ "${A11Y:-1}" = 0 ]; then
    unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON
else
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
fi
unset WAYLAND_DISPLAY
# Asking for the accessibility bus address starts it, so the program finds it at start-up.
for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.05
done
if [ "${WM:-0}" = 1 ]; then
    # Openbox names its theme on the root window once it has loaded it, after it took over as
    # the window manager; only then does it place new windows without delay. On a loaded machine
    # it now and then ends at once, failing to open a display that other clients open (about one
    # start in ten on two busy cores): it is started again.
    deadline=$((SECONDS + 30))
    wm=
    until xprop -root _OB_THEME 2>/dev/null | grep -q '"'; do
        if [ -z "$wm" ] || ! kill -0 "$wm" 2>/dev/null; then
            [ -z "$wm" ] || echo "openbox ended before it took over; starting it again" >&2
            openbox --sm-disable >/dev/null 2>&1 & wm=$!
            pids+=($wm)
        fi
        [ $SECONDS -lt $deadline ] || { echo "openbox has not started after 30 s" >&2; break; }
        sleep 0.05
    done
fi
if [ "${TRAY:-0}" = 1 ]; then
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
           --transparent false --expand true >/dev/null 2>&1 & pids+=($!)
    for _ in $(seq 1 100); do xdotool search --classname trayer >/dev/null 2>&1 && break; sleep 0.05; done
fi
"$@"
