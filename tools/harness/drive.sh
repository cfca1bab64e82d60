# Shell functions that drive the application under the harness by component name, as a user would:
# source this file, set HARNESS_PID (the running tavro-harness) and HARNESS_DUMP (its --dump file), and
# have DISPLAY point at its display. A NAME is an id, name, accessible title or text, or "OUTER > NAME"
# for one inside the component OUTER (see tree-query.js).
#   harness_dump               a fresh dump, made after this call
#   harness_wait NAME [SECS]   until a showing component of that name is there (default 30 s)
#   harness_click NAME [SECS] [BUTTON]
#                              a click (default: the left button; 3: the right one) in the middle of its
#                              visible part
#   harness_wheel NAME up|down [STEPS]
#                              mouse-wheel steps over the middle of its visible part (default: one)
#   harness_whole NAME         prints "x y w h" of all of it (also what is scrolled away), from the last dump
#   harness_text NAME          prints its text
#   harness_type TEXT          keystrokes into the focused window
#   harness_key KEYS...        keys in xdotool's names ("Return", "Escape", "ctrl+a")
#   harness_shot FILE [now]    the screen, once it has stopped changing (or at once: "now")

harness_query="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tree-query.js"

harness_dump() {
    local before now
    before=$(node "$harness_query" seq "$HARNESS_DUMP")
    kill -USR1 "$HARNESS_PID" 2>/dev/null || return 1
    for _ in $(seq 150); do
        now=$(node "$harness_query" seq "$HARNESS_DUMP")
        [ "$now" -gt "$before" ] && return 0
        kill -0 "$HARNESS_PID" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

harness_wait() {
    local name=$1 seconds=${2:-30} end
    end=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$end" ]; do
        harness_dump || return 1
        node "$harness_query" find "$HARNESS_DUMP" "$name" > /dev/null && return 0
        sleep 0.2
    done
    return 1
}

# Moves the pointer to "x y". A synchronous move never returns when the pointer is there already.
harness_pointer() {
    local x=$1 y=$2 where
    where=$(xdotool getmouselocation --shell 2>/dev/null) || return 1
    if grep -qx "X=$x" <<< "$where" && grep -qx "Y=$y" <<< "$where"; then
        return 0
    fi
    timeout 5 xdotool mousemove --sync "$x" "$y" || return 1
    # Apart from the click, so the program sees the pointer enter before the press.
    sleep 0.05
}

harness_click() {
    local point
    harness_wait "$1" "${2:-30}" || return 1
    point=$(node "$harness_query" find "$HARNESS_DUMP" "$1") || return 1
    # A popup menu drops, for good, a release within 250 ms of its opening (so that the press that opened
    # it chooses nothing); it was open when the dump just read was written.
    if node "$harness_query" menu "$HARNESS_DUMP" "$1"; then
        sleep 0.26
    fi
    # shellcheck disable=SC2086 # "x y"
    harness_pointer $point || return 1
    xdotool click "${3:-1}"
}

harness_wheel() {
    local point button=5
    [ "$2" = up ] && button=4
    harness_wait "$1" 10 || return 1
    point=$(node "$harness_query" find "$HARNESS_DUMP" "$1") || return 1
    # shellcheck disable=SC2086 # "x y"
    harness_pointer $point || return 1
    xdotool click --repeat "${3:-1}" --delay 40 "$button"
}

harness_whole() {
    node "$harness_query" whole "$HARNESS_DUMP" "$1"
}

harness_text() {
    harness_wait "$1" "${2:-30}" && node "$harness_query" text "$HARNESS_DUMP" "$1"
}

harness_type() {
    xdotool type --delay 12 -- "$1"
}

harness_key() {
    xdotool key --delay 12 -- "$@"
}

harness_shot() {
    local shot=$1 previous="$1.previous.png"
    if [ "${2:-}" = now ]; then
        import -window root "$shot"
        return
    fi
    import -window root "$previous" || return 1
    for _ in $(seq 20); do
        sleep 0.3
        import -window root "$shot" || return 1
        if [ "$(compare -metric AE "$shot" "$previous" null: 2>&1 || true)" = "0" ]; then
            rm -f "$previous"
            return 0
        fi
        mv "$shot" "$previous"
    done
    # Still moving (a spinner): the last picture will do.
    mv "$previous" "$shot"
}
