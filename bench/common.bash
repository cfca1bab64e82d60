# Sourced by the benchmarks that show windows (views.sh, idle.sh, start.sh).

# bench_display TOP: sets DISPLAY to a private Xvfb display with openbox in a new folder below TOP, or,
# when TAVRO_BENCH_DISPLAY names the folder of a display already running (scripts/display-fixture, as
# CI's smoke run gives), to that one. bench_display_stop ends only a display bench_display started.
bench_display() {
    if [ -n "${TAVRO_BENCH_DISPLAY:-}" ]; then
        DISPLAY=$(cat "$TAVRO_BENCH_DISPLAY/display")
    else
        bench_display_folder=$(mktemp -d "$1/display.XXXXXX")
        "$root/scripts/display-fixture" start "$bench_display_folder" >/dev/null
        DISPLAY=$(cat "$bench_display_folder/display")
    fi
    export DISPLAY
}

bench_display_stop() {
    if [ -n "${bench_display_folder:-}" ]; then
        "$root/scripts/display-fixture" stop "$bench_display_folder" >/dev/null 2>&1 || true
        rm -rf "$bench_display_folder"
    fi
}

# views_catalogue TOP: the catalogue of fixture bench-views (VINTREL with 4,000 expansions among 5,000
# products) in TOP/catalogue.json and its pictures in TOP/images, made offline once and kept. With
# TAVRO_BENCH_CARDS=N every family's expansions are scaled to VINTREL having N (at least one each), in
# TOP/cards-N (CI's smoke run). Sets views_top to the folder that holds them.
views_catalogue() {
    views_top=$1
    local fixture=bench-views
    if [ -n "${TAVRO_BENCH_CARDS:-}" ]; then
        views_top=$1/cards-$TAVRO_BENCH_CARDS
        fixture=$views_top/fixture.json
    fi
    mkdir -p "$views_top"
    if [ ! -s "$views_top/catalogue.json" ] || [ ! -d "$views_top/images" ]; then
        rm -rf "$views_top/images"
        if [ -n "${TAVRO_BENCH_CARDS:-}" ]; then
            node -e '
                const [file, out, cards] = process.argv.slice(1);
                const fixture = JSON.parse(require("fs").readFileSync(file, "utf8"));
                const first = fixture.families[0].repeat[0].count;
                for (const family of fixture.families)
                    for (const r of family.repeat || []) r.count = Math.max(1, Math.round(r.count * Number(cards) / first));
                require("fs").writeFileSync(out, JSON.stringify(fixture));' \
                "$root/tools/content-service/fixtures/bench-views.json" "$fixture" "$TAVRO_BENCH_CARDS"
        fi
        node "$root/tools/content-service/generate.js" --fixture "$fixture" --catalogue "$views_top/catalogue.json" \
            --images "$views_top/images" >/dev/null
    fi
}
