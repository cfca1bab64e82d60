#!/usr/bin/env bash
# idle.sh BENCH_BINARY: CPU while idle, the bare main window against the application's family page of
# 4,000 cards with its icons decoded, in alternating rounds under a private display (TAVRO_BENCH_ROUNDS
# rounds of TAVRO_BENCH_SECONDS each side). Last line: "idle ratio X" (the bare window's CPU over ours).
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
top=${TAVRO_BENCH_DIR:-$root/build/bench/work}/views
rounds=${TAVRO_BENCH_ROUNDS:-2}
seconds=${TAVRO_BENCH_SECONDS:-20}
mkdir -p "$top"
# shellcheck source=common.bash
source "$root/bench/common.bash"
views_catalogue "$top"

trap bench_display_stop EXIT
bench_display "$top"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

bare_total=0 ours_total=0 timers=0 bare_wakeups= page_wakeups= bare_peak=0 page_peak=0
run() { # side -> prints the side's output, sets cpu
    local out
    # The application's log lines go to a file beside the run.
    if [ "$1" = bare ]; then out=$("$bin" bare "$seconds" 2>> "$top/idle.log")
    else out=$("$bin" page "$seconds" "$views_top/catalogue.json" "$views_top/images" 2>> "$top/idle.log"); fi
    echo "$out" | sed "s/^/  $1: /"
    cpu=$(echo "$out" | awk '$1 == "cpu_percent" {print $2}')
    wakeups=$(echo "$out" | awk '/^thread JUCE Timer/ {print $(NF - 1)}')
    if [ "$1" = bare ]; then bare_wakeups="$bare_wakeups $wakeups"; else page_wakeups="$page_wakeups $wakeups"; fi
    [ "$1" = page ] && timers=$((timers + $(echo "$out" | awk '$1 == "timers_running" {print $2}')))
    local peak
    peak=$(echo "$out" | awk '$1 == "peak_kb" {print $2}')
    if [ "$1" = bare ]; then [ "$peak" -gt "$bare_peak" ] && bare_peak=$peak
    else [ "$peak" -gt "$page_peak" ] && page_peak=$peak; fi
    return 0
}
for round in $(seq 1 "$rounds"); do
    for side in $( [ $((round % 2)) -eq 1 ] && echo "bare page" || echo "page bare"); do
        run "$side"
        if [ "$side" = bare ]; then bare_total=$(awk -v a="$bare_total" -v b="$cpu" 'BEGIN {print a + b}')
        else ours_total=$(awk -v a="$ours_total" -v b="$cpu" 'BEGIN {print a + b}'); fi
        echo "round $round $side: $cpu % of a core"
    done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v b="$bare_total" -v o="$ours_total" -v n="$rounds" 'BEGIN {printf "idle CPU: bare window %.2f %%, page %.2f %% of a core (goal: page <= 1.2 x bare)\n", b / n, o / n}'
# A timer of ours adds wake-ups of JUCE's timer thread beyond the display's refresh timer.
echo "JUCE Timer thread wake-ups/s: bare window$bare_wakeups; page$page_wakeups"
echo "reachable timers of ours running on the page, all rounds: $timers (goal 0)"
echo "peak memory (VmHWM): page $((page_peak / 1024)) MB, bare window $((bare_peak / 1024)) MB"
awk -v b="$bare_total" -v o="$ours_total" 'BEGIN {printf "idle ratio %.2f\n", (o > 0 ? b / o : 0)}'
