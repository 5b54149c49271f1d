#!/usr/bin/env bash
# The service's outbound client next to libcurl's multi interface, over TLS
# on loopback, in one run (bench_transport.cpp says how): processor time per
# request and memory per connection at 40 and 200 connections.
#
#   bash bench/service/bench-transport.sh [bench_transport options]
#
# Options (passed on): --connections 40,200 --requests 60000 --rounds 5
# --servers 8. Installs Debian's libcurl4-openssl-dev (libcurl on the same
# OpenSSL as Qt's TLS) and openssl when missing. BUILD_DIR (default
# build-perf, configured in Release when missing) holds bench_transport; it is
# built only where CMake finds libcurl.
set -euo pipefail
cd "$(cd "$(dirname "$0")/../.." && pwd -P)"
# shellcheck source=scripts/lib/deps.sh
source scripts/lib/deps.sh
build_dir="${BUILD_DIR:-build-perf}"

quillomat_install_missing libcurl4-openssl-dev openssl
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
else
    # A folder configured before libcurl was installed looks for it again.
    cmake "$build_dir" >/dev/null
fi
cmake --build "$build_dir" -j"${JOBS:-2}" --target bench_transport >/dev/null
exec "$build_dir/bench/service/bench_transport" --requests 60000 --rounds 5 "$@"
