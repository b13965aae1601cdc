#!/bin/bash
# On an X desktop with an XEmbed notification area: minimising the main window hides it and puts
# its icon into the tray; a double-click on the icon, or Restore from the icon's menu, brings the
# window back and takes the icon away. The menu is used twice: the second right click comes at the
# same spot well within the double-click time of the first, which Qt does not report as a press.
# A right double-click opens the menu and chooses nothing from it.
# Exits 77 (skipped) where the desktop tools are missing.
#   tests/window/tray_desktop_test.sh PATH-TO-VANTOREL
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/main-window.sh"

if [ "${1:-}" != --inside ]; then
    program=$(realpath "${1:?usage: $0 PATH-TO-VANTOREL}")
    for tool in Xvfb xauth dbus-run-session dbus-send openbox trayer xdotool xwininfo xprop; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
    WM=1 TRAY=1 exec "$here/../support/desktop-session.sh" "$0" --inside "$program"
fi
program=$2

fail() {
    echo "FAIL: $*"
    echo "--- windows:"
    xwininfo -root -tree | grep -i vantorel
    exit 1
}

# Waits up to 10 s for the shell condition "$@" to hold.
wait_for() {
    for _ in $(seq 1 200); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Map State: //p'; }
window_viewable() { [ "$(map_state "$win")" = IsViewable ]; }
window_unmapped() { [ "$(map_state "$win")" = IsUnMapped ]; }
# The icon is a 22x22 window of the program's class docked inside the tray.
tray_icon() {
    xwininfo -root -tree | grep '("vantorel" "Vantorel")' | grep ' 22x22+0+0 ' | awk '{print $1}' | head -1
}
icon_shown() { icon=$(tray_icon); [ -n "$icon" ] && [ "$(map_state "$icon")" = IsViewable ]; }
icon_gone() { [ -z "$(tray_icon)" ]; }
# The window stays hidden for half a second.
stays_unmapped() {
    for _ in $(seq 1 10); do
        window_unmapped || return 1
        sleep 0.05
    done
}
menu_open() { xwininfo -root -tree | grep '("vantorel" "Vantorel")' | grep -v ' 22x22+0+0 ' | grep -qv ' 377x'; }

workdir=$(mktemp -d)
trap 'kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; rm -rf "$workdir"' EXIT
# A program folder of its own, so no settings file of another run is read.
cp "$program" "$workdir/vantorel"
"$workdir/vantorel" >"$workdir/log" 2>&1 &
app=$!

# The client leader window carries the caption too; the main window is the visible one.
win=$(main_window "$app" 60) || fail "the main window did not appear"
wait_for window_viewable || fail "the main window is not shown"
icon_gone || fail "an icon is in the tray before the window was minimised"

for restore in double-click menu menu right-double-click; do
    xdotool windowminimize "$win"
    wait_for icon_shown || fail "minimising put no icon into the tray"
    wait_for window_unmapped || fail "minimising did not hide the window"
    case $restore in
    double-click)
        xdotool mousemove --window "$icon" 5 5 click --repeat 2 --delay 80 1
        ;;
    menu)
        xdotool mousemove --window "$icon" 5 5 click 3
        wait_for menu_open || fail "a right click on the icon opened no menu"
        window_unmapped || fail "the menu brought the window back before Restore was chosen"
        xdotool key Down Return
        ;;
    right-double-click)
        # Its second click lands on the menu its first click opened, which chooses nothing.
        xdotool mousemove --window "$icon" 5 5 click --repeat 2 --delay 80 3
        wait_for menu_open || fail "a right double-click on the icon left no menu open"
        stays_unmapped || fail "a right double-click on the icon brought the window back"
        menu_open || fail "a right double-click on the icon closed its menu"
        xdotool key Down Return
        ;;
    esac
    wait_for window_viewable || fail "$restore on the icon did not bring the window back"
    wait_for icon_gone || fail "the icon stayed in the tray after $restore"
    echo "ok: minimise, then $restore"
done

kill -0 "$app" 2>/dev/null || fail "the program ended"
echo PASS
