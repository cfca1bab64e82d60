#!/usr/bin/env bash
# start.sh BENCH_BINARY: cold start to the first painted family page on the demo (fixture "demo", the
# seeded demo home, signed in by an earlier session, the licence agreement accepted), under a private
# display. TAVRO_BENCH_ROUNDS rounds (default 5), each a first start of a fresh home (empty icon cache)
# and then a second start of the same home (icons cached). Each start is the Release harness, the
# unchanged application, which reports (TAVRO_HARNESS_FIRST_PAINT=1) the end of the first paint pass that
# draws the family page with cards in view, in milliseconds since its process started (the kernel's start
# time, to 10 ms), and when the cards in view have painted their icons. No reference program.
# Last line: "start median X ms", the median of the first starts (goal: at most 1500).
# TAVRO_BENCH_SERVICE names the state folder of an emulator already running (scripts/service-fixture),
# where a tenant of the demo fixture stands in for an emulator of its own; TAVRO_BENCH_DISPLAY names a
# running display's folder (CI's smoke run gives both).
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$(dirname "$bin")/.." && pwd)
harness=$build/tavro-harness
top=${TAVRO_BENCH_DIR:-$root/build/bench/work}/start
rounds=${TAVRO_BENCH_ROUNDS:-5}
# After the first paint, how long a start may go on waiting for more icons, and how long without a new one ends it.
icon_limit=${TAVRO_BENCH_ICON_SECONDS:-15}
icon_quiet=${TAVRO_BENCH_ICON_QUIET_SECONDS:-3}
mkdir -p "$top"
[ -x "$harness" ] || { echo "start.sh: no harness at $harness" >&2; exit 1; }

# shellcheck source=common.bash
source "$root/bench/common.bash"
bench_cleanup_at_exit

bench_service "$top" demo
bench_display "$top"

home=$top/home
environment() {
    bench_home_environment "$home"
}

# A returning user's home: libraries and settings of the demo, an earlier session's cookies, the
# licence agreement accepted.
fresh_home() {
    rm -rf "$home"
    mkdir -p "$home/run"
    chmod 700 "$home" "$home/run"
    environment
    env "${env_vars[@]}" node "$root/tools/content-service/seed-demo-home.js" --home "$home" >/dev/null
    env "${env_vars[@]}" "$bin" "$home" "$service_file" 2>> "$top/start.log"
}

field() { # line key -> value
    sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<< "$1"
}

# One start; prints its line and sets paint_ms.
start_once() {
    local kind=$1 round=$2 out first="" icons="" peak="" last_change waited
    out=$top/run-$round-$kind.txt
    environment
    env "${env_vars[@]}" TAVRO_HARNESS_FIRST_PAINT=1 "$harness" --config "$top/harness.json" --dump "$home/tree.json" > "$out" 2>&1 &
    app_pid=$!

    for _ in $(seq 600); do
        first=$(grep -m1 '^tavro-harness first-paint ' "$out" || true)
        [ -n "$first" ] && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$first" ]; then
        echo "start.sh: no family page was painted within 60 s ($kind start, round $round):" >&2
        tail -n 20 "$out" >&2
        exit 1
    fi

    # The icons of the cards in view, until all have come or none has for a while.
    last_change=0 waited=0
    while [ "$waited" -lt $((icon_limit * 10)) ] && [ $((waited - last_change)) -lt $((icon_quiet * 10)) ]; do
        local now
        now=$(grep '^tavro-harness icons ' "$out" | tail -n1 || true)
        if [ "$now" != "$icons" ]; then icons=$now; last_change=$waited; fi
        [ -n "$icons" ] && [ "$(field "$icons" with-icons)" = "$(field "$icons" cards)" ] && break
        sleep 0.1
        waited=$((waited + 1))
    done

    peak=$(awk '$1 == "VmHWM:" {printf "%.0f", $2 / 1024}' "/proc/$app_pid/status" 2>/dev/null || true)
    kill -INT "$app_pid" 2>/dev/null || true
    for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
        echo "start.sh: the application did not quit within 30 s; killed" >&2
        kill -KILL "$app_pid" 2>/dev/null || true
    fi
    wait "$app_pid" 2>/dev/null || true
    app_pid=""

    paint_ms=$(field "$first" ms)
    [ -n "$peak" ] && [ "$peak" -gt "$peak_max" ] && peak_max=$peak
    local icon_text="no icons painted"
    [ -n "$icons" ] && icon_text="icons of $(field "$icons" with-icons) of $(field "$icons" cards) cards at $(field "$icons" ms) ms"
    printf 'round %s %-5s start: first paint %5s ms (main() at +%s ms), %s of %s cards in view; %s; peak %s MB\n' \
        "$round" "$kind" "$paint_ms" "$(( $(field "$first" ms) - $(field "$first" since-main-ms) ))" \
        "$(field "$first" page)" "$(field "$first" cards)" "$icon_text" "${peak:-?}"
}

median() { bench_median "$@"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
first_starts=() second_starts=() peak_max=0
for round in $(seq 1 "$rounds"); do
    fresh_home
    start_once first "$round"
    first_starts+=("$paint_ms")
    start_once warm "$round"
    second_starts+=("$paint_ms")
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "first starts (empty icon cache): ${first_starts[*]} ms, median $(median "${first_starts[@]}") ms"
echo "warm starts (icons cached):      ${second_starts[*]} ms, median $(median "${second_starts[@]}") ms"
echo "all starts: median $(median "${first_starts[@]}" "${second_starts[@]}") ms (goal: at most 1500 ms)"
echo "peak memory (VmHWM) of the largest start: $peak_max MB"
echo "start median $(median "${first_starts[@]}") ms"
