#!/usr/bin/env bash
# pictures.sh BENCH_BINARY: every hostile picture of the pictures issue as the icon thread meets it, with
# its time, the memory it adds and how long the message thread waited meanwhile (goals: 1 s, 100 MB,
# 50 ms), then ordinary pictures through our loading against the framework's decoders. Last line:
# "pictures ratio X" (the framework's time over ours).
set -euo pipefail
exec "$1" "${TAVRO_BENCH_ROUNDS:-20}"
