# Sourced by the desktop tests. main_window PID SECONDS prints the id of the program's visible
# main window once the window manager has shown it, waiting up to SECONDS by the clock. On a
# loaded machine the first start of a desktop (fonts, the accessibility registry, the window
# manager's theme) can take many seconds, so the deadline is generous; when it passes, what the
# desktop holds goes to stderr, so a failure says whether the program, the window manager or
# the window was missing.
main_window() { # PID SECONDS
    local pid=$1 deadline=$((SECONDS + $2)) found
    while [ $SECONDS -lt $deadline ]; do
        found=$(xdotool search --onlyvisible --classname '^vantorel$' 2>/dev/null | head -1)
        [ -n "$found" ] && { echo "$found"; return 0; }
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    {
        echo "--- no visible main window after $2 s; the program is $(kill -0 "$pid" 2>/dev/null && echo running || echo gone)"
        echo "--- load: $(cat /proc/loadavg)"
        echo "--- window manager: $(xprop -root _NET_SUPPORTING_WM_CHECK _OB_THEME 2>&1 | tr '\n' ' ')"
        echo "--- the program's windows:"
        xwininfo -root -tree | grep -i vantorel
        for w in $(xdotool search --classname '^vantorel$' 2>/dev/null); do
            echo "$w: $(xwininfo -id "$w" 2>/dev/null | sed -n 's/^ *Map State: //p')"
        done
    } >&2
    return 1
}
