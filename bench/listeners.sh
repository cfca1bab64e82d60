#!/usr/bin/env bash
# listeners.sh BENCH_BINARY: one product-manager notification to 5,000 listeners against
# juce::ListenerList::call over the same listeners. Last line: "listeners ratio X" (juce's time over ours).
set -euo pipefail
exec "$1" "${TAVRO_BENCH_LISTENERS:-5000}" "${TAVRO_BENCH_ROUNDS:-200}"
