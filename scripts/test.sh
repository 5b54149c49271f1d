#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
set -euo pipefail
cd "$(cd "$(dirname "$0")/.." && pwd -P)"
build_dir="${BUILD_DIR:-build}"
bash scripts/install-deps.sh
# ccache, when the machine has it, keeps rebuilds of unchanged files cheap.
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j2
# A real PostgreSQL and Redis on loopback for the tests of several service
# instances; stopped however the tests end.
# shellcheck source=scripts/start-test-servers.sh
source scripts/start-test-servers.sh
trap quillomat_stop_test_servers EXIT
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure -j2
