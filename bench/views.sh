#!/usr/bin/env bash
# views.sh BENCH_BINARY: the 4,000-card family page of the 5,000-product catalogue (fixture bench-views)
# with its icons in the cache, under a private display, against a plain-JUCE page in the same run.
# Last line: "views ratio X" (the reference page's build time over ours).
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
top=${TAVRO_BENCH_DIR:-$root/build/bench/work}/views
mkdir -p "$top"

# The catalogue and its pictures, made offline and kept between runs.
if [ ! -s "$top/catalogue.json" ] || [ ! -d "$top/images" ]; then
    rm -rf "$top/images"
    node "$root/tools/content-service/generate.js" --fixture bench-views --catalogue "$top/catalogue.json" --images "$top/images" >/dev/null
fi

display=$(mktemp -d "$top/display.XXXXXX")
trap '"$root/scripts/display-fixture" stop "$display" >/dev/null 2>&1 || true; rm -rf "$display"' EXIT
"$root/scripts/display-fixture" start "$display" >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The application's log lines go to a file beside the run.
DISPLAY=$(cat "$display/display") "$bin" "$top/catalogue.json" "$top/images" "${TAVRO_BENCH_ROUNDS:-5}" 2> "$top/views.log"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
