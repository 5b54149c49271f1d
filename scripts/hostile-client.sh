#!/usr/bin/env bash
# Builds the service and runs the hostile clients against it on loopback
# (scripts/hostile_client.py); --short is the CI version (about a minute),
# --traffic-only runs only the traffic attacks (IndexNow caps crossed, a dry
# run of a site twice, a slow site and 45 slow sites, with a probe that makes
# the service read a site).
#   BUILD_DIR build folder (default build)
set -euo pipefail
cd "$(cd "$(dirname "$0")/.." && pwd -P)"
build_dir="${BUILD_DIR:-build}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
fi
cmake --build "$build_dir" -j2 --target quillomat-service
exec python3 scripts/hostile_client.py --service "$build_dir/service/quillomat-service" "$@"
