#!/usr/bin/env bash
# reload-gaps.sh BUILD_DIR [ROUNDS]: how long the message thread keeps input waiting while the catalogue
# loads again. Starts the demo service and a private display, signs the demo user in through the window
# (a seeded returning user's home), then ROUNDS times (default 3) chooses "Check for updates" in the user
# menu and waits until the family page shows again with its cards. The harness's gap probe
# (TAVRO_HARNESS_GAPS=1, GapProbe.h) reports every wait of 50 ms or more; the longest of each reload is
# printed, then "reload gap max X ms" over all rounds. A figure for people, not a test.
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
root=$(cd "$(dirname "$0")/../.." && pwd)
harness=$build/tavro-harness
work=${TAVRO_RELOAD_DIR:-$build/reload-gaps}
[ -x "$harness" ] || { echo "reload-gaps.sh: no harness at $harness" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

service=$work/service display=$work/display app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
    "$root/scripts/display-fixture" stop "$display" >/dev/null 2>&1 || true
    "$root/scripts/service-fixture" stop "$service" >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$root/scripts/service-fixture" start "$service" --fixture demo --lifetime 3600 --quiet >/dev/null
account=$("$root/scripts/service-fixture" info "$service")
email=$(sed -n 's/^e-mail: *//p' <<< "$account")
password=$(sed -n 's/^password: *//p' <<< "$account")
"$root/scripts/display-fixture" start "$display" >/dev/null
DISPLAY=$(cat "$display/display")
export DISPLAY

node -e '
    const s = require(process.argv[1]);
    console.log(JSON.stringify({ service: { contentServiceUrl: s.base, accountServiceUrl: s.account,
                                            manualUrl: s.manual, caFile: s.caFile } }));' \
    "$service/service.json" > "$work/harness.json"

home=$work/home
mkdir -p "$home/run"
chmod 700 "$home" "$home/run"
app_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
         XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" DISPLAY="$DISPLAY")
env "${app_env[@]}" node "$root/tools/content-service/seed-demo-home.js" --home "$home" >/dev/null

# shellcheck source=drive.sh
source "$root/tools/harness/drive.sh"
HARNESS_DUMP=$work/tree.json
out=$work/app.log
env "${app_env[@]}" TAVRO_HARNESS_GAPS=1 "$harness" --config "$work/harness.json" --dump "$HARNESS_DUMP" > "$out" 2>&1 &
app_pid=$!
HARNESS_PID=$app_pid

for _ in $(seq 600); do
    [ -s "$HARNESS_DUMP" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
[ -s "$HARNESS_DUMP" ] || { echo "reload-gaps.sh: the harness did not start" >&2; cat "$out" >&2; exit 1; }

if harness_wait "I accept the terms in the License Agreement" 30; then
    harness_click "I accept the terms in the License Agreement" 5
    harness_click "Proceed" 5
fi
harness_wait "Sign in to Tavro" 30 || { echo "reload-gaps.sh: no sign-in panel" >&2; exit 1; }
harness_click "Email" 5 && harness_key ctrl+a && harness_type "$email"
harness_click "Password" 5 && harness_type "$password"
harness_click "Sign in" 5

# The flagship's page with its cards, beside the sidebar's family buttons.
page_with_cards() {
    harness_wait "sidebar > VINTREL" 120 && harness_wait "page:VINTREL > Deep House Vol 2 actions" 60
}
harness_click "sidebar > VINTREL" 120 || { echo "reload-gaps.sh: no family buttons after signing in" >&2; exit 1; }
page_with_cards || { echo "reload-gaps.sh: no family page after signing in" >&2; exit 1; }

# Until the start-up work (verifications, icons) has settled: five quiet seconds.
settle() {
    local lines
    lines=$(wc -l < "$out")
    for _ in $(seq 60); do
        sleep 5
        [ "$(wc -l < "$out")" = "$lines" ] && return 0
        lines=$(wc -l < "$out")
    done
}
settle

overall=0
for round in $(seq 1 "$rounds"); do
    start=$(wc -l < "$out")
    harness_click avatar 10
    harness_click "Check for updates" 5
    harness_wait loadingScreen 10 || true
    page_with_cards || { echo "reload-gaps.sh: no family page after reload $round" >&2; exit 1; }
    settle
    gaps=$(tail -n +"$((start + 1))" "$out" | sed -n 's/^tavro-harness gap ms=\([0-9]*\).*/\1/p' | sort -n)
    longest=$(tail -n1 <<< "${gaps:-0}")
    longest=${longest:-0}
    count=$(grep -c . <<< "$gaps" || true)
    echo "reload $round: $count waits of 50 ms or more, longest ${longest} ms (all: $(tr '\n' ' ' <<< "$gaps"))"
    [ "$longest" -gt "$overall" ] && overall=$longest
done

kill -INT "$app_pid" 2>/dev/null || true
for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "reload gap max $overall ms"
