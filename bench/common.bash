# Sourced by the benchmarks that show windows (views.sh, idle.sh, start.sh, pictures.sh).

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

# bench_service TOP FIXTURE: an emulator serving FIXTURE: a tenant of the one running in the state folder
# TAVRO_BENCH_SERVICE names (scripts/service-fixture, as CI's smoke run gives), else one of its own in
# TOP/service. Sets service_file (base, account and manual addresses, CA file, control token, demo account)
# and writes TOP/harness.json, the harness's view of it. bench_service_stop ends only an emulator
# bench_service started.
bench_service() {
    local top=$1 fixture=$2
    bench_service_folder=""
    if [ -n "${TAVRO_BENCH_SERVICE:-}" ]; then
        service_file=$top/tenant.json
        node -e '
            const s = require(process.argv[1]);
            console.log(s.base); console.log(s.caFile); console.log(s.controlToken);' "$TAVRO_BENCH_SERVICE/service.json" |
        { read -r base; read -r ca; read -r token
          curl -s -S --fail --cacert "$ca" -H "x-control-token: $token" -H 'content-type: application/json' \
              -d "{\"fixture\":\"$fixture\"}" "$base/_control/tenants" |
          node -e '
              // The tenant answer lacks the control token: the root one serves every tenant.
              const t = JSON.parse(require("fs").readFileSync(0, "utf8"));
              t.controlToken = process.argv[1];
              console.log(JSON.stringify(t));' "$token" > "$service_file"; }
    else
        bench_service_folder=$top/service
        "$root/scripts/service-fixture" start "$bench_service_folder" --fixture "$fixture" --lifetime 3600 --quiet >/dev/null
        service_file=$bench_service_folder/service.json
    fi
    node -e '
        const s = require(process.argv[1]);
        console.log(JSON.stringify({ service: { contentServiceUrl: s.base, accountServiceUrl: s.account,
                                                manualUrl: s.manual, caFile: s.caFile } }));' \
        "$service_file" > "$top/harness.json"
}

bench_service_stop() {
    if [ -n "${bench_service_folder:-}" ]; then
        "$root/scripts/service-fixture" stop "$bench_service_folder" >/dev/null 2>&1 || true
    fi
}

# bench_control PATH [CURL OPTIONS...]: a request to the control interface of bench_service's tenant.
bench_control() {
    local path=$1 base ca token
    shift
    base=$(node -e 'console.log(require(process.argv[1]).base)' "$service_file")
    ca=$(node -e 'console.log(require(process.argv[1]).caFile)' "$service_file")
    token=$(node -e 'console.log(require(process.argv[1]).controlToken)' "$service_file")
    curl -s -S --fail --cacert "$ca" -H "x-control-token: $token" "$@" "$base/_control$path"
}

# bench_home_environment HOME: sets env_vars to a private home's HOME, XDG folders and DISPLAY.
bench_home_environment() {
    env_vars=(HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_DATA_HOME="$1/.local/share"
              XDG_CACHE_HOME="$1/.cache" XDG_RUNTIME_DIR="$1/run" DISPLAY="$DISPLAY")
}

# bench_median NUMBERS...: their median (the mean of the middle two for an even count), rounded.
bench_median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.0f\n", v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# bench_cleanup_at_exit: at the script's end or interrupt, bench_cleanup kills the application whose pid
# app_pid names (when it still runs) and ends what bench_display and bench_service started.
bench_cleanup_at_exit() {
    app_pid=""
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}

bench_cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
    bench_display_stop
    bench_service_stop
}
