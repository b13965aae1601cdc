# Sourced by hostile.sh inside its desktop session: one function per row of the report.
# shellcheck shell=bash

row_fonts() {
    local p
    ping_start
    sleep 0.3
    sent_ok fonts file "$streams/scripts.txt" || return
    sleep 2
    p=$(ping_stop)
    set -- $p - - -
    shot "$shots/fonts-a11y$a11y-run$run.png"
    row fonts "$a11y" "$run" "$1 / $2" "" "226 letters, $(cat "$streams/scripts.info") in the screenful" \
        "≤ 100 ms" "$(verdict "$1" 100)"
}

row_blocks() {
    local burst repeated
    ping_start
    sleep 0.3
    sent_ok blocks file "$streams/blocks.txt" || return
    sleep 1
    burst=$(ping_stop)
    ping_start
    sent_ok blocks repeat "$streams/blocks.txt" 10 20 || return
    repeated=$(ping_stop)
    set -- $burst - - -
    local b1=$1 b2=$2
    set -- $repeated - - -
    row blocks "$a11y" "$run" "burst $b1 / $b2; repeated $1 / $2" \
        "$(awk -v kb="$(proc_kb "$app" VmRSS)" -v idle="$idle_kb" -v b="$(field sent "$(peer status)")" \
            'BEGIN { printf "+%.0f MiB RSS for %.1f MiB shown", (kb - idle) / 1024, b / 1048576 }')" \
        "2258 characters a burst, every 20 ms for 10 s" "≤ 100 ms" \
        "$(verdict "$(awk -v a="$b1" -v b="$1" 'BEGIN { print (a > b ? a : b) }')" 100)"
}

row_newlines() {
    local p shown rss hwm per count=""
    ping_start
    sent_ok newlines newlines "$H_NEWLINES" || return
    shown=$(field sent "$(peer status)")
    [ "$a11y" = 1 ] && count=$(timeout 300 "$python" "$here/hostilea11y.py" count "$app" Output: "$H_NEWLINES" 240)
    settled 120
    p=$(ping_stop)
    set -- $p - - -
    rss=$(proc_kb "$app" VmRSS) hwm=$(proc_kb "$app" VmHWM)
    per=$(per_mib "$rss" "$idle_kb" "$shown")
    row newlines "$a11y" 1 "$1 / $2" "$((rss / 1024)) MiB RSS, $per MiB/MiB (peak $(per_mib "$hwm" "$idle_kb" "$shown"))" \
        "$(awk -v b="$shown" 'BEGIN { printf "%.1f MiB", b / 1048576 }')${count:+; accessible count: $(field count "$count")}" \
        "≤ 1.5 MiB/MiB" "$(verdict "$per" 1.5)"
}

row_copy() {
    local x y w h bytes copied read_ms owner p1 p2 shown hwm per
    bytes=$((H_COPY_MIB * 1048576))
    sent_ok copy random "$bytes" 7 || return
    settled 300
    read -r x y w h <<<"$(pane_at Output:)"
    [ -n "$w" ] || { row copy "$a11y" 1 "" "" "the Output pane was not found" "" "**fail**"; return; }
    peer flood "$H_FLOOD" 9 >/dev/null
    sleep 1
    local before_kb
    before_kb=$(proc_kb "$app" VmRSS)
    ping_start
    xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2)) click 1
    # The owner before the keys: read after them, a quick Copy would already own it.
    local was
    was=$("$bin/hostileping" owner-now)
    xdotool key ctrl+a ctrl+c
    owner=$(timeout 900 "$bin/hostileping" owner 600 "$was")
    sleep 0.5
    p1=$(ping_stop)
    ping_start
    local t0
    t0=$(date +%s%N)
    copied=$(timeout 900 xclip -o -selection clipboard 2>/dev/null | wc -c)
    read_ms=$((($(date +%s%N) - t0) / 1000000))
    sleep 0.5
    p2=$(ping_stop)
    shown=$(field sent "$(peer status)")
    local stopped
    stopped=$(peer stop)
    case $stopped in ok*) stopped="" ;; *) stopped="; then the relay stopped taking bytes (${stopped//\"/})" ;; esac
    hwm=$(proc_kb "$app" VmHWM)
    per=$(per_mib "$hwm" "$idle_kb" "$shown")
    set -- $p1 - - -
    local c1=$1 c2=$2
    set -- $p2 - - -
    row copy "$a11y" 1 "Copy $c1 / $c2; clipboard read $1 / $2" \
        "RSS $((before_kb / 1024)) MiB before, peak $((hwm / 1024)) MiB: $per MiB/MiB" \
        "$H_COPY_MIB MiB pane + ${H_FLOOD} MiB/s flood; owner after $(field after_ms "$owner") ms; xclip read $copied bytes in $read_ms ms$stopped" \
        "≤ 250 ms, ≤ 2.6 MiB/MiB" \
        "$(if le "$(awk -v a="$c1" -v b="$1" 'BEGIN { print (a > b ? a : b) }')" 250 && le "$per" 2.6 && [ "$copied" -gt 0 ]; then echo pass; else echo "**fail**"; fi)"
}

row_reader() {
    if [ "$a11y" = 0 ]; then
        row reader 0 - "" "" "needs assistive technology" "" "n/a"
        return
    fi
    local p answer
    sent_ok reader random $((H_READER_MIB * 1048576)) 11 || return
    settled 120
    ping_start
    answer=$(timeout 600 "$python" "$here/hostilea11y.py" whole "$app" Output:)
    p=$(ping_stop)
    set -- $p - - -
    row reader 1 1 "$1 / $2" "" "$H_READER_MIB MiB random: $(echo "$answer" | sed 's/^ok=1 //')" \
        "stays on the bus, ≤ 100 ms" \
        "$(if [ "$(field on_bus "$answer")" = 1 ] && [ "$(field second "$answer")" = answered ] && le "$1" 100; then echo pass; else echo "**fail**"; fi)"
}

row_glyphs() {
    local file=$shots/glyphs-a11y$a11y.png text verdicts="" cp
    sent_ok glyphs file "$streams/glyphs.txt" || return
    sleep 1
    shot "$file"
    if [ "$a11y" = 1 ]; then
        text=$(timeout 60 "$python" "$here/hostilea11y.py" readback "$app" Output:)
        echo "$text" >"$shots/glyphs-a11y.txt"
        local boxed=0 bare=0
        for cp in 034F 2800 FFF0 FFF8 FFFC; do
            if echo "$text" | grep -q "<U+$cp>"; then bare=$((bare + 1)); verdicts="$verdicts $cp:as-itself"; else boxed=$((boxed + 1)); verdicts="$verdicts $cp:boxed"; fi
        done
        row glyphs 1 1 "" "" "read back:$verdicts; wide ones: look at $(basename "$file")" "boxed, inside cells" \
            "$([ "$bare" = 0 ] && echo "pass (text)" || echo "**fail** ($bare of 5 not boxed)")"
    else
        row glyphs 0 1 "" "" "screenshot $(basename "$file")" "boxed, inside cells" "look"
    fi
}

row_lead() {
    if [ "$a11y" = 0 ]; then
        row lead 0 - "" "" "read over the accessibility bus: needs assistive technology" "" "n/a"
        return
    fi
    local p sent seen out=$work/lead.out probe
    sent_ok lead hex 616263 || return
    : >"$out"
    timeout 30 "$python" "$here/hostilea11y.py" lead "$app" Output: 5 >"$out" 2>&1 &
    probe=$!
    helpers+=("$probe")
    wait_for 25 grep -q ready "$out"
    ping_start
    sent=$(field t "$(peer hex F0)")
    wait "$probe" 2>/dev/null
    p=$(ping_stop)
    seen=$(field seen "$(tail -1 "$out")")
    set -- $p - - -
    local ms="" shown="not within 5 s"
    if [ -n "$seen" ] && [ "$seen" != never ] && [ -n "$sent" ]; then
        ms=$(awk -v a="$seen" -v b="$sent" 'BEGIN { printf "%.0f", (a - b) * 1000 }')
        shown="$ms ms"
    fi
    row lead 1 "$run" "$1 / $2" "" "F0 shown after: $shown" "≤ 100 ms" "$(verdict "$ms" 100)"
}
