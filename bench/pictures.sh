#!/usr/bin/env bash
# pictures.sh BENCH_BINARY: every hostile picture as the icon thread meets it through the picture
# process, with the time until it is resolved, the memory it adds to the program and how long the
# message thread waited meanwhile (goals: 2.5 s, 20 MB, 50 ms); a quit during a hanging decode (0.5 s),
# first of the whole application (below), then of the client alone; the application's own memory with
# 16 MB hostile icons against ordinary ones (goal: 20 MB more at most); then the icons of the views
# benchmark's catalogue through the picture process against decoding them in the program's own process. Last line: "pictures ratio X" (the time in the program's process over
# the time through the picture process; goal 0.8). TAVRO_BENCH_ROUNDS rounds (default 5). A run of one
# round (CI's smoke run) takes a small set of the hostile pictures and leaves out the whole application.
#
# With TAVRO_BENCH_THEMES=1 it measures instead the scalable icons of the icon themes installed under
# /usr/share/icons (adwaita, breeze, papirus: installed by hand for this run, never by the set-up).
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TAVRO_BENCH_THEMES:-0}" = 1 ]; then
    themes=()
    for theme in Adwaita breeze Papirus; do
        [ -d "/usr/share/icons/$theme" ] && themes+=("/usr/share/icons/$theme")
    done
    exec "$bin" themes "${themes[@]}"
fi
top=${TAVRO_BENCH_DIR:-$root/build/bench/work}/views
# shellcheck source=common.bash
source "$root/bench/common.bash"

# The views benchmark's catalogue and its pictures, made offline and kept (TAVRO_BENCH_CARDS: fewer; a
# one-round run takes the small one of CI's smoke run).
if [ "${TAVRO_BENCH_ROUNDS:-5}" = 1 ] && [ -z "${TAVRO_BENCH_CARDS:-}" ]; then
    export TAVRO_BENCH_CARDS=12
fi
views_catalogue "$top"

# One round: this program's own part on its small set, well under a minute on two cores; the whole
# application's runs below take minutes in a sanitized build.
if [ "${TAVRO_BENCH_ROUNDS:-5}" = 1 ]; then
    exec "$bin" 1 "$views_top/images"
fi

# The whole application's quit during a hanging decode: the Release harness (the unchanged application)
# on the demo, signed in, shows VINTREL's page while the emulator answers every icon with a 1 x 1 PNG of
# 16 MB of compressed stream, which keeps the picture process busy until its deadline. Once a picture
# process is seen spending processor time, the window's close button is clicked; the time from the click
# to the program's end (waitpid) is measured, and every picture process seen must have ended with it.
# TAVRO_BENCH_ROUNDS rounds (at least 3 unless 1), on one home whose icon cache is emptied before each,
# so every quit also meets icons still arriving. TAVRO_BENCH_SERVICE names a running emulator's state folder, as
# in start.sh; the window gets a display of its own. TAVRO_BENCH_QUIT_PERF=1 records a perf profile of each
# quit (perf-ROUND.data beside the run's output); TAVRO_BENCH_QUIT_ONLY=1 ends after the quit.
quit_top=${TAVRO_BENCH_DIR:-$root/build/bench/work}/pictures-quit
harness=$(cd "$(dirname "$bin")/.." && pwd)/tavro-harness
[ -x "$harness" ] || { echo "pictures.sh: no harness at $harness" >&2; exit 1; }
mkdir -p "$quit_top"
bench_cleanup_at_exit

bench_service "$quit_top" demo
"$bin" endless-png 16 "$quit_top/endless.png"
node -e '
    const fs = require("fs");
    fs.writeFileSync(process.argv[2], JSON.stringify({ route: "icon", headers: { "content-type": "image/png" },
                                                      bodyBase64: fs.readFileSync(process.argv[1]).toString("base64") }));' \
    "$quit_top/endless.png" "$quit_top/fault.json"
bench_control /faults -H 'content-type: application/json' --data-binary "@$quit_top/fault.json" > /dev/null
unset TAVRO_BENCH_DISPLAY
bench_display "$quit_top"

home=$quit_top/home
rm -rf "$home"
mkdir -p "$home/run"
chmod 700 "$home" "$home/run"
bench_home_environment "$home"
env "${env_vars[@]}" node "$root/tools/content-service/seed-demo-home.js" --home "$home" > /dev/null
env "${env_vars[@]}" "$bin" home "$home" "$service_file"

# The picture processes among the program's children ("PID" lines), and one's processor time in ticks.
picture_processes() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        tr '\0' ' ' < "/proc/$child/cmdline" 2>/dev/null | grep -q -- '--picture-process' && echo "$child"
    done
}
# A process's resident memory in kB.
resident_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}
# The program's peak resident memory in kB.
peak_kb() {
    awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}

# Waits until a picture process of app_pid holds the 16 MB picture it was sent (its resident memory
# 12 MB above what it held when first seen): it then decodes it until its limit. That state lasts, so
# a loaded machine that samples seldom still meets it (a rate of processor time it might never reach).
# Sets busy to it and seen to every picture process met; false after 600 s or when the program ended.
wait_for_a_held_picture() {
    local end=$((SECONDS + 600)) first=() child rss entry
    busy="" seen=()
    while [ -z "$busy" ] && [ "$SECONDS" -lt "$end" ] && kill -0 "$app_pid" 2>/dev/null; do
        for child in $(picture_processes "$app_pid"); do
            rss=$(resident_kb "$child")
            [ "$rss" -gt 0 ] || continue
            if [[ " ${seen[*]} " != *" $child "* ]]; then seen+=("$child"); first+=("$child:$rss"); fi
            for entry in "${first[@]}"; do
                if [ "${entry%%:*}" = "$child" ] && [ "$rss" -ge $(( ${entry#*:} + 12 * 1024 )) ]; then busy=$child; fi
            done
        done
        [ -n "$busy" ] || sleep 0.05
    done
    [ -n "$busy" ]
}

# Starts the application on the home with an empty icon cache (output to $1) and waits until its window's
# close button shows; sets app_pid. False when it does not show within 120 s.
start_application() {
    # The harness writes its first dump unasked once it answers signals; an old one would be taken for it.
    rm -f "$home/tree.json"
    rm -rf "$home/.config/Tavro/pellar/cache/images"
    env "${env_vars[@]}" "$harness" --config "$quit_top/harness.json" --dump "$home/tree.json" > "$1" 2>&1 &
    app_pid=$!
    HARNESS_PID=$app_pid HARNESS_DUMP=$home/tree.json
    for _ in $(seq 1200); do
        if [ -s "$HARNESS_DUMP" ] || ! kill -0 "$app_pid" 2>/dev/null; then break; fi
        sleep 0.1
    done
    harness_wait close 120
}

# shellcheck source=../tools/harness/drive.sh
source "$root/tools/harness/drive.sh"
quit_rounds=${TAVRO_BENCH_ROUNDS:-5}
if [ "$quit_rounds" -gt 1 ] && [ "$quit_rounds" -lt 3 ]; then quit_rounds=3; fi
quit_times=() left_alive=0 quit_failed=0 busy="" seen=()
echo "quit load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$quit_rounds"); do
    out=$quit_top/run-$round.txt
    if ! start_application "$out"; then
        echo "pictures.sh: the window's close button did not show within 120 s (round $round):" >&2
        tail -n 20 "$out" >&2
        exit 1
    fi
    # The pointer waits over the close button, so that the click is all that is left to do.
    # shellcheck disable=SC2046 # "x y"
    harness_pointer $(node "$harness_query" find "$HARNESS_DUMP" close)

    if ! wait_for_a_held_picture; then
        echo "pictures.sh: no picture process was seen holding its picture within 600 s (round $round)" >&2
        tail -n 20 "$out" >&2
        exit 1
    fi

    # waitpid; a program still running after 30 s is killed and counts as a failed quit.
    sleep 30 &
    sleeper=$!
    if [ -n "${TAVRO_BENCH_QUIT_PERF:-}" ]; then perf record -q -F 1000 --call-graph dwarf,16384 -p "$app_pid" -o "$quit_top/perf-$round.data" > /dev/null 2>&1 & sleep 0.5; fi
    started=$EPOCHREALTIME
    xdotool click 1
    status=0 which=""
    wait -n -p which "$app_pid" "$sleeper" || status=$?
    ended=$EPOCHREALTIME
    if [ "$which" = "$sleeper" ]; then
        kill -KILL "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
        status=timeout
    else
        kill "$sleeper" 2>/dev/null || true
        wait "$sleeper" 2>/dev/null || true
    fi
    app_pid=""
    ms=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.0f", (b - a) * 1000 }')

    alive=0
    for child in "${seen[@]}"; do
        if [ -e "/proc/$child" ] && tr '\0' ' ' < "/proc/$child/cmdline" 2>/dev/null | grep -q -- '--picture-process'; then
            alive=$((alive + 1))
        fi
    done
    left_alive=$((left_alive + alive))
    if [ "$status" != 0 ]; then quit_failed=$((quit_failed + 1)); fi
    quit_times+=("$ms")
    echo "quit round $round: the program ended $ms ms after the close (exit status $status) while picture process $busy decoded;" \
         "picture processes seen ${#seen[@]}, left alive $alive"
done
quit_median=$(bench_median "${quit_times[@]}")
quit_max=$(printf '%s\n' "${quit_times[@]}" | sort -n | tail -n1)
echo "quit load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "quit of the application during a hanging decode: ${#quit_times[@]} rounds, median $quit_median ms, max $quit_max ms;" \
     "picture processes left alive $left_alive; quits that failed $quit_failed"
if [ "$quit_max" -le 500 ] && [ "$left_alive" -eq 0 ] && [ "$quit_failed" -eq 0 ]; then
    echo "goal met: the application ends within 500 ms of its close during a hanging decode, leaving no picture process"
else
    echo "goal NOT met: the application ends within 500 ms of its close during a hanging decode, leaving no picture process"
fi
# The program's own memory with those hostile icons against ordinary ones (goal: at most 20 MB more):
# its peak once the emulator has sent every icon of the page and the program has answered a dump since,
# and, with hostile icons, once a picture process holds one of them.
icons_sent() {
    bench_control "/log?route=icon" | node -e '
        const entries = JSON.parse(require("fs").readFileSync(0, "utf8")).entries;
        process.exit(entries.length > 0 && entries.every((e) => e.completed || e.aborted) ? 0 : 1);'
}
memory_peak() {
    local kind=$1 end
    bench_control /log -X DELETE > /dev/null
    start_application "$quit_top/memory-$kind.txt" || { echo "pictures.sh: no window for the memory run ($kind)" >&2; exit 1; }
    end=$((SECONDS + 600))
    until icons_sent; do
        [ "$SECONDS" -lt "$end" ] || { echo "pictures.sh: the icons were not all sent within 600 s ($kind)" >&2; exit 1; }
        sleep 0.1
    done
    harness_dump || true
    if [ "$kind" = hostile ] && ! wait_for_a_held_picture; then
        echo "pictures.sh: no picture process held a hostile icon within 600 s" >&2
        exit 1
    fi
    peak=$(peak_kb "$app_pid")
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}
memory_peak hostile
hostile_kb=$peak
bench_control /faults -X DELETE > /dev/null
memory_peak ordinary
ordinary_kb=$peak
added_mb=$(( (hostile_kb - ordinary_kb) / 1024 ))
echo "program peak with 16 MB hostile icons $((hostile_kb / 1024)) MB, with ordinary icons $((ordinary_kb / 1024)) MB: $added_mb MB more"
if [ "$added_mb" -le 20 ]; then
    echo "goal met: hostile icons add at most 20 MB to the program's memory"
else
    echo "goal NOT met: hostile icons add at most 20 MB to the program's memory"
fi

bench_cleanup
trap - EXIT

[ -n "${TAVRO_BENCH_QUIT_ONLY:-}" ] && exit 0
exec "$bin" "${TAVRO_BENCH_ROUNDS:-5}" "$views_top/images"
