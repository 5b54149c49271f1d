#!/usr/bin/env bash
# CI: the tests of the client's exchange with a service, the command-line
# submitter and the service once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, with warnings as errors: the code that meets
# other machines' bytes. The client's file and reply parsers are fuzzed under
# the same sanitizers (scripts/ci-fuzz.sh), and every test runs in the
# README's test command; all of them again here would take CI past its time.
# Built at -O1 with line tables only: quicker to build, and the reports still
# name the lines.
#   SANITIZE_BUILD_DIR  build folder (default build-sanitize)
#   SANITIZE_AREAS      test folders under tests/ (default: exchange service submit)
set -euo pipefail
cd "$(cd "$(dirname "$0")/.." && pwd -P)"
# shellcheck source=scripts/lib/deps.sh
source scripts/lib/deps.sh
build_dir="${SANITIZE_BUILD_DIR:-build-sanitize}"
read -r -a areas <<< "${SANITIZE_AREAS:-exchange service submit}"

bash scripts/install-deps.sh
quillomat_install_missing ninja-build
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DQUILLOMAT_WERROR=ON -DQUILLOMAT_SANITIZE=ON
targets=()
for area in "${areas[@]}"; do targets+=("tests/$area/all"); done
cmake --build "$build_dir" -j2 --target "${targets[@]}"

# shellcheck source=scripts/start-test-servers.sh
source scripts/start-test-servers.sh
trap quillomat_stop_test_servers EXIT
status=0
for area in "${areas[@]}"; do
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir/tests/$area" --output-on-failure -j2 || status=1
done
exit "$status"
