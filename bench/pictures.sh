#!/usr/bin/env bash
# pictures.sh BENCH_BINARY: every hostile picture as the icon thread meets it through the picture
# process, with the time until it is resolved, the memory it adds to the program and how long the
# message thread waited meanwhile (goals: 2.5 s, 20 MB, 50 ms); a quit during a hanging decode (0.5 s);
# then the icons of the views benchmark's catalogue through the picture process against decoding them
# in the program's own process. Last line: "pictures ratio X" (the time in the program's process over
# the time through the picture process; goal 0.8). TAVRO_BENCH_ROUNDS rounds (default 5).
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
exec "$bin" "${TAVRO_BENCH_ROUNDS:-5}" "$views_top/images"
