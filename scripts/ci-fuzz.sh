#!/usr/bin/env bash
# CI: every libFuzzer target of fuzz/ for a short time under AddressSanitizer
# and UndefinedBehaviorSanitizer, two at a time, starting from the committed
# seed corpora, each with inputs as large as it meets in the wild
# (fuzz/max-len.txt) and limits on the time and memory of each input; any
# crash, leak, sanitizer report, broken bound, time-out or memory limit
# fails the step. Then the short run of the hostile-client script against
# the service.
#   FUZZ_SECONDS   seconds per target (default 20)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
#   FUZZ_KEEP      folder that keeps the grown corpora and any finding (default: a temporary one)
#   SKIP_HOSTILE=1 leaves out the hostile-client run
set -euo pipefail
cd "$(cd "$(dirname "$0")/.." && pwd -P)"
# shellcheck source=scripts/lib/deps.sh
source scripts/lib/deps.sh
# shellcheck source=scripts/lib/fuzz.sh
source scripts/lib/fuzz.sh
seconds="${FUZZ_SECONDS:-20}"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"

bash scripts/install-deps.sh
quillomat_install_missing clang-14 libclang-rt-14-dev ninja-build python3

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOMAT_FUZZ=ON
cmake --build "$build_dir" -j2 --target fuzz_targets

if [ -n "${FUZZ_KEEP:-}" ]; then
    mkdir -p "$FUZZ_KEEP"
    work="$(cd "$FUZZ_KEEP" && pwd -P)"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi
targets=$(quillomat_fuzz_targets)
export build_dir seconds work
run_one() {
    local target="$1"
    # shellcheck source=scripts/lib/fuzz.sh
    source scripts/lib/fuzz.sh
    mkdir -p "$work/$target"
    cp -r "fuzz/corpus/$target/." "$work/$target/"
    if "$build_dir/fuzz/$target" -max_total_time="$seconds" "${QUILLOMAT_FUZZ_LIMITS[@]}" \
        -max_len="$(quillomat_fuzz_max_len "$target")" -print_final_stats=1 -artifact_prefix="$work/$target-" \
        "$work/$target" >"$work/$target.log" 2>&1; then
        echo "fuzz: $target: $(quillomat_fuzz_stat "$work/$target.log" number_of_executed_units) runs," \
            "cov/ft $(quillomat_fuzz_coverage "$work/$target.log"), no finding"
    else
        echo "fuzz: $target: FINDING"
        tail -n 60 "$work/$target.log"
        ls "$work/$target-"* 2>/dev/null || true
        return 1
    fi
}
export -f run_one
status=0
printf '%s\n' $targets | xargs -P 2 -I{} bash -c 'run_one {}' || status=1
if [ "$status" -ne 0 ]; then
    echo "fuzz: a target found a fault (the input is printed above; reproduce with $build_dir/fuzz/<target> <file>)"
    exit 1
fi

if [ "${SKIP_HOSTILE:-0}" != 1 ]; then
    BUILD_DIR="${HOSTILE_BUILD_DIR:-build}" bash scripts/hostile-client.sh --short
fi
