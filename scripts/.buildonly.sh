#!/usr/bin/env bash
# Configures, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup"

build="${TAVRO_BUILD_DIR:-$root/build/asan}"
jobs=8

# shellcheck source=configure-once
source "$root/scripts/configure-once"
# ccache (cmake/CompilerCache.cmake) keeps the objects outside the checkout for the next run on this
# machine; JUCE's module files go without debug information.
configure_once "$build" -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_BUILD_TESTS=ON \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DTAVRO_TEST_DISPLAYS=$(( jobs / 2 )) \
    -DTAVRO_CCACHE=ON -DTAVRO_JUCE_DEBUG_INFO=OFF
rm -f "$build/ccache-stats.log"
cmake --build "$build" -j "$jobs"
if [ -s "$build/ccache-stats.log" ]; then
    CCACHE_STATSLOG="$build/ccache-stats.log" ccache --show-log-stats | awk '
        /^Cacheable calls:/ { calls = $5 } /^  Hits:/ { hits = $2 }
        END { printf "ccache: %d of %d compiles of this build came from the cache\n", hits, calls }' || true
fi
cd "$build"
# Twice the cores: many cases mostly wait (on the service, child processes, the message loop).
