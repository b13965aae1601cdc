#!/bin/bash
# The Windows zip as a user meets it, under Wine on an X desktop with a window manager:
#   WM=1 tests/support/desktop-session.sh tests/wine/check-zip.sh ZIP PREFIX
# PREFIX is a Wine prefix (made if missing). Unpacks the zip into a folder with a blank in its
# name, starts vantorel.exe from there with nothing else on its path, types the fields, presses
# Start, relays 64 MiB each way to Linux-side peers byte for byte (also with each side's end of
# sending passed on while the other direction goes on) and checks settings.ini beside
# the exe, the About box and System Info read from the registry, the Website command through
# cmd.exe, and the notification-area icon. Screenshots of the window and the About box are kept
# beside the zip, in zip-check/.
set -u
zip=$(realpath "$1") prefix=$(realpath -m "$2")
shots="$(dirname "$zip")/zip-check"
mkdir -p "$shots"
shoot() { # NAME: the whole screen as it is now
    import -window root "$shots/$1.png" 2>/dev/null && note "screenshot: $shots/$1.png"
}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vantorel-zip-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    xwininfo -root -tree 2>/dev/null | grep -E '"[^"]+"' | head -20 >&2
    exit 1
}
note() { echo "-- $*"; }

size=$(stat -c %s "$zip")
note "zip: $size bytes"
[ "$size" -le $((15 * 1024 * 1024)) ] || fail "the zip is over 15 MB"

folder="$work/Vantorel tools"
mkdir -p "$folder"
unzip -q "$zip" -d "$folder" || fail "the zip does not unpack"
app=$(find "$folder" -mindepth 1 -maxdepth 1 -type d)
[ "$(basename "$app")" = "$(basename "$zip" .zip)" ] || fail "the zip holds $(basename "$app"), not a folder named as the zip"
for f in vantorel.exe README.txt LICENSE.txt Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll libgcc_s_seh-1.dll libstdc++-6.dll \
    libwinpthread-1.dll licenses/Qt/LGPL-3.0-only.txt licenses/GCC-runtime-GPL-3.0.txt \
    licenses/GCC-runtime-exception-3.1.txt; do
    [ -f "$app/$f" ] || fail "the zip lacks $f"
done
grep -q "The Vantorel developers" "$app/LICENSE.txt" || fail "LICENSE.txt is not ours"
[ ! -e "$app/settings.ini" ] || fail "the zip ships a settings file"

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
if [ ! -f "$prefix/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver -w
fi
mkdir -p "$prefix/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/tahoma*.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null
# System Info is found through the registry: the first lookup names the program to start.
wine reg add 'HKLM\SOFTWARE\Microsoft\Shared Tools\MSINFO' /v PATH /t REG_SZ \
    /d 'C:\windows\notepad.exe' /f >/dev/null 2>&1 || fail "wine reg add failed"

(cd "$app" && exec wine vantorel.exe) >"$work/vantorel.log" 2>&1 &
pids+=($!)
window=""
for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name '^Vantorel$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { cat "$work/vantorel.log" >&2; fail "no window called Vantorel"; }
note "window Vantorel: $(xdotool getwindowgeometry "$window" | tr '\n' ' ')"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -eq 377 ] || fail "the window is $WIDTH pixels wide, not 377"
menubar=$((HEIGHT - 440))
[ "$menubar" -gt 10 ] && [ "$menubar" -lt 40 ] || fail "the window is $HEIGHT high: no menu bar above 440 pixels"

relay_port=47611 server_port=47612
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
sleep 0.5
# The focus starts in Remote Host; Tab goes on to Remote Port, Local Port and Start.
xdotool type --delay 20 "127.0.0.1"
xdotool key Tab && xdotool type --delay 20 "$server_port"
xdotool key Tab && xdotool type --delay 20 "$relay_port"
xdotool key Tab space

listening() { ss -ltn "sport = :$relay_port" | grep -q LISTEN; }
wait_listening() {
    for _ in $(seq 1 100); do listening && return 0; sleep 0.1; done
    return 1
}
wait_listening || fail "Start did not make it listen on $relay_port"
note "Start pressed; listening on $relay_port"
shoot window

ini="$app/settings.ini"
printf '[Settings]\r\nREMOTEHOST=127.0.0.1\r\nREMOTEPORT=%s\r\nLISTENPORT=%s\r\n' "$server_port" "$relay_port" >"$work/ini"
# Written by the same click, just after the port listens, a field at a time: a slow machine may
# see the port before the whole file.
for _ in $(seq 1 100); do cmp -s "$ini" "$work/ini" && break; sleep 0.1; done
[ -f "$ini" ] || fail "no settings.ini beside vantorel.exe"
cmp -s "$ini" "$work/ini" || { od -c "$ini" | head >&2; fail "settings.ini holds something else"; }
note "settings.ini beside vantorel.exe holds the three fields"

start_again() {
    # The relay ends once both peers have closed, which may come a moment after the transfer
    # (Start is disabled until then): Start is pressed again until the program listens.
    for _ in $(seq 1 20); do
        listening && return 0
        # Start sits at 3360,960 twips in the Options frame (120,0): its middle in pixels.
        xdotool mousemove --window "$window" $(((120 + 3360 + 487) / 15)) $((menubar + (960 + 127) / 15)) click 1
        for _ in $(seq 1 10); do listening && return 0; sleep 0.1; done
    done
    return 1
}
relay() { # MODE: one client through the relay, then Start again for the next
    local out
    out=$(timeout 300 python3 "$here/peers.py" "$relay_port" "$server_port" 64 "$1")
    local rc=$?
    echo "$out"
    # The relay ends with the client; wait for the idle look, then Start again.
    for _ in $(seq 1 100); do listening || break; sleep 0.1; done
    sleep 0.5
    start_again || fail "Start did not listen again after the $1 transfer"
    return $rc
}
for mode in download upload exchange; do
    out=$(relay "$mode") || fail "through the relay: $out"
    note "through the relay, $out"
    note "direct, $(timeout 300 python3 "$here/peers.py" "$server_port" "$server_port" 64 "$mode")"
done
# Each direction goes on after the other one's end has been passed on.
for mode in down up both; do
    out=$(relay "$mode") || fail "half-close not kept: through the relay, $out"
    note "half-close kept: through the relay, $out"
    note "direct, $(timeout 300 python3 "$here/peers.py" "$server_port" "$server_port" 64 "$mode")"
done

# Help, About: the box, then System Info from the registry.
xdotool windowactivate --sync "$window" 2>/dev/null
xdotool key alt+h a
about=""
for _ in $(seq 1 100); do
    about=$(xdotool search --onlyvisible --name '^About Vantorel$' 2>/dev/null | head -1)
    [ -n "$about" ] && break
    sleep 0.1
done
[ -n "$about" ] || fail "Help, About opened no box called About Vantorel"
note "About box: $(xdotool getwindowgeometry "$about" | tr '\n' ' ')"
sleep 0.5
shoot about
system_info_starts() { # PROGRAM FAILURE: System Info in the About box starts PROGRAM
    xdotool windowactivate --sync "$about" 2>/dev/null
    xdotool key alt+s
    for _ in $(seq 1 100); do
        pgrep -f "$1" >/dev/null && break
        sleep 0.1
    done
    pgrep -f "$1" >/dev/null || fail "$2"
    pkill -f "$1" 2>/dev/null
}
system_info_starts 'notepad.exe' "System Info started nothing from the registry's path"
note "System Info started the program named in the registry (notepad.exe)"
# Without the first value, the second names the folder that holds MSINFO32.EXE.
wine reg delete 'HKLM\SOFTWARE\Microsoft\Shared Tools\MSINFO' /v PATH /f >/dev/null 2>&1
mkdir -p "$prefix/drive_c/msinfo test"
cp "$prefix/drive_c/windows/notepad.exe" "$prefix/drive_c/msinfo test/MSINFO32.EXE"
wine reg add 'HKLM\SOFTWARE\Microsoft\Shared Tools Location' /v MSINFO /t REG_SZ \
    /d 'C:\msinfo test' /f >/dev/null 2>&1 || fail "wine reg add failed"
system_info_starts 'MSINFO32.EXE' "System Info did not start MSINFO32.EXE from the folder in the registry"
note "System Info started MSINFO32.EXE from the folder named by the second registry value"
# Neither value: the message, titled with the program's name.
wine reg delete 'HKLM\SOFTWARE\Microsoft\Shared Tools Location' /v MSINFO /f >/dev/null 2>&1
xdotool windowactivate --sync "$about" 2>/dev/null
xdotool key alt+s
box=""
for _ in $(seq 1 100); do
    box=$(xdotool search --onlyvisible --name '^Vantorel$' 2>/dev/null | grep -vx "$window" | head -1)
    [ -n "$box" ] && break
    sleep 0.1
done
[ -n "$box" ] || fail "System Info with no registry values showed no message titled Vantorel"
note "System Info with neither registry value: a message box titled Vantorel"
xdotool windowactivate --sync "$box" 2>/dev/null
xdotool key Return
for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name '^Vantorel$' 2>/dev/null | grep -vxq "$window" || break
    sleep 0.1
done
xdotool windowactivate --sync "$about" 2>/dev/null
xdotool key Escape
for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name '^About Vantorel$' >/dev/null 2>&1 || break
    sleep 0.1
done

# Help, Website. Windows has no start.exe, so the direct launch of "start ..." fails there and the
# command falls back on website.bat through cmd.exe; Wine's own start.exe goes, to meet that path.
rm -f "$prefix/drive_c/windows/system32/start.exe" "$prefix/drive_c/windows/syswow64/start.exe"
xdotool windowactivate --sync "$window" 2>/dev/null
xdotool key alt+h Down Return
bat="$app/website.bat"
for _ in $(seq 1 50); do [ -f "$bat" ] && break; sleep 0.1; done
[ -f "$bat" ] || fail "Help, Website wrote no website.bat beside vantorel.exe"
printf 'start https://vantorel.example.org/\r\n' | cmp -s - "$bat" || fail "website.bat holds $(od -c "$bat" | head -3)"
for _ in $(seq 1 50); do pgrep -f -i 'cmd.exe' >/dev/null && break; sleep 0.1; done
pgrep -f -i 'cmd.exe' >/dev/null && note "website.bat runs through cmd.exe" || note "cmd.exe was already done"
for _ in $(seq 1 200); do [ -f "$bat" ] || break; sleep 0.1; done
[ ! -f "$bat" ] || fail "website.bat is still there after 20 s"
note "Help, Website: the direct launch refused, website.bat written, run through cmd.exe and deleted"

# Minimised, the window leaves the screen for the notification area; the icon brings it back.
xdotool windowminimize --sync "$window" 2>/dev/null || xdotool windowminimize "$window"
for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name '^Vantorel$' >/dev/null 2>&1 || break
    sleep 0.1
done
xdotool search --onlyvisible --name '^Vantorel$' >/dev/null 2>&1 && fail "the minimised window is still shown"
# Wine draws the notification area in a window of its own where no desktop shell has one.
tray=""
for _ in $(seq 1 50); do
    tray=$(xdotool search --onlyvisible --name '^Wine System Tray$' 2>/dev/null | head -1)
    [ -n "$tray" ] && break
    sleep 0.1
done
[ -n "$tray" ] || fail "minimised, the window put no icon into the notification area"
note "minimised: the window is hidden and its icon is in Wine's notification area"
xdotool mousemove --window "$tray" 10 10 click --repeat 2 --delay 80 1
for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name '^Vantorel$' >/dev/null 2>&1 && break
    sleep 0.1
done
xdotool search --onlyvisible --name '^Vantorel$' >/dev/null 2>&1 || fail "a double-click on the icon did not restore the window"
for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name '^Wine System Tray$' >/dev/null 2>&1 || break
    sleep 0.1
done
if xdotool search --onlyvisible --name '^Wine System Tray$' >/dev/null 2>&1; then
    fail "the icon stayed in the notification area after the restore"
fi
note "a double-click on the icon restored the window and took the icon away"

xdotool windowactivate --sync "$window" 2>/dev/null
xdotool key alt+f x
for _ in $(seq 1 100); do kill -0 "${pids[0]}" 2>/dev/null || break; sleep 0.1; done
kill -0 "${pids[0]}" 2>/dev/null && fail "File, Exit did not end the program"
echo "the zip works under Wine"
