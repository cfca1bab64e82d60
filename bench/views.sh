#!/usr/bin/env bash
# views.sh BENCH_BINARY: the 4,000-card family page of the 5,000-product catalogue (fixture bench-views)
# with its icons in the cache, under a private display, against a plain-JUCE page in the same run.
# Last line: "views ratio X" (the reference page's build time over ours). TAVRO_BENCH_ROUNDS rounds
# (default 5) and TAVRO_BENCH_RELOADS catalogue reloads for the memory figure (default 10).
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
top=${TAVRO_BENCH_DIR:-$root/build/bench/work}/views
# shellcheck source=common.bash
source "$root/bench/common.bash"

# The catalogue and its pictures, made offline and kept between runs (TAVRO_BENCH_CARDS: a smaller one).
views_catalogue "$top"

trap bench_display_stop EXIT
bench_display "$top"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The application's log lines go to a file beside the run.
# It prints the load average again before its last line.
"$bin" "$views_top/catalogue.json" "$views_top/images" "${TAVRO_BENCH_ROUNDS:-5}" "${TAVRO_BENCH_RELOADS:-10}" 2> "$top/views.log"
