#!/usr/bin/env bash
# A long fuzzing campaign: every target of fuzz/ (or those named) for a given
# time each, several at once, under the same input sizes and limits as CI
# (fuzz/max-len.txt, scripts/lib/fuzz.sh). Each target starts from its seeds
# and the corpus kept by the last campaign; a finding is kept and the target
# goes on until its time is up. Its grown corpus is then minimised
# (libFuzzer -merge=1) into the kept folder. Prints a table of runs,
# coverage, corpus and findings; exits non-zero when anything was found.
#
#   bash scripts/fuzz-long.sh [-t SECONDS] [-j JOBS] [-o FOLDER] [TARGET...]
#     -t  seconds per target (default 600)
#     -j  targets run at once (default half the processors)
#     -o  the kept folder (default fuzz-long): corpus/<target>/ the minimised
#         corpora, findings/ the inputs found, logs/ every run's log
#   FUZZ_BUILD_DIR  build folder of the targets (default build-fuzz); they are
#                   built there with clang-14 when missing
set -euo pipefail
cd "$(cd "$(dirname "$0")/.." && pwd -P)"
# shellcheck source=scripts/lib/fuzz.sh
source scripts/lib/fuzz.sh

seconds=600
jobs=$(($(nproc) / 2))
[ "$jobs" -ge 1 ] || jobs=1
keep=fuzz-long
while getopts "t:j:o:h" option; do
    case "$option" in
        t) seconds="$OPTARG" ;;
        j) jobs="$OPTARG" ;;
        o) keep="$OPTARG" ;;
        *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
case "$seconds$jobs" in *[!0-9]*) echo "fuzz-long: -t and -j take whole numbers" >&2; exit 2 ;; esac
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
if [ $# -gt 0 ]; then
    targets="$*"
else
    targets=$(quillomat_fuzz_targets)
fi

if [ ! -f "$build_dir/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOMAT_FUZZ=ON
fi
cmake --build "$build_dir" -j"$jobs" --target fuzz_targets

mkdir -p "$keep/corpus" "$keep/findings" "$keep/logs" "$keep/work"
keep="$(cd "$keep" && pwd -P)"
build_dir="$(cd "$build_dir" && pwd -P)"
export build_dir keep seconds

# One target: fuzz until its time is up (again after each finding, without
# the input that gave it), then merge what grew into the kept corpus. Writes
# its row of the table to work/<target>.row.
# shellcheck disable=SC2317 # called through xargs
run_target() {
    local target="$1"
    # shellcheck source=scripts/lib/fuzz.sh
    source scripts/lib/fuzz.sh
    local binary="$build_dir/fuzz/$target" work="$keep/work/$target" logs="$keep/logs/$target"
    local max_len end now left round=0 runs=0 count findings=0 coverage="-" log status artifact hash file
    max_len=$(quillomat_fuzz_max_len "$target")
    rm -rf "$work" "$logs"
    mkdir -p "$work/corpus" "$logs" "$keep/corpus/$target"
    cp -r "fuzz/corpus/$target/." "$work/corpus/"
    cp -r "$keep/corpus/$target/." "$work/corpus/"
    end=$(($(date +%s) + seconds))
    while now=$(date +%s) && [ "$now" -lt "$end" ] && [ "$findings" -lt 20 ]; do
        left=$((end - now))
        round=$((round + 1))
        log="$logs/run-$round.log"
        status=0
        "$binary" -max_total_time="$left" "${QUILLOMAT_FUZZ_LIMITS[@]}" -max_len="$max_len" -print_final_stats=1 \
            -artifact_prefix="$work/found-" "$work/corpus" >"$log" 2>&1 || status=$?
        count=$(quillomat_fuzz_stat "$log" number_of_executed_units)
        runs=$((runs + ${count:-0}))
        [ -z "$(quillomat_fuzz_coverage "$log")" ] || coverage=$(quillomat_fuzz_coverage "$log")
        [ "$status" -eq 0 ] && break
        findings=$((findings + 1))
        artifact=$(find "$work" -maxdepth 1 -name 'found-*' | head -n 1)
        if [ -z "$artifact" ]; then
            echo "$target: run $round failed without an input (see $log)" >"$logs/failure"
            break
        fi
        hash=$(sha1sum "$artifact" | cut -d' ' -f1)
        mv "$artifact" "$keep/findings/$target-$(basename "$artifact" | sed 's/^found-//')"
        cp "$log" "$keep/findings/$target-$hash.log"
        # The input may be a seed or in the kept corpus: left out of this
        # campaign, so that the target does not stop on it again.
        for file in "$work/corpus"/*; do
            [ "$(sha1sum "$file" | cut -d' ' -f1)" = "$hash" ] && rm -f "$file"
        done
    done
    # Minimised into a fresh folder, which then replaces the kept corpus.
    rm -rf "$work/merged"
    mkdir -p "$work/merged"
    if "$binary" -merge=1 "${QUILLOMAT_FUZZ_LIMITS[@]}" -max_len="$max_len" "$work/merged" "$work/corpus" \
        >"$logs/merge.log" 2>&1; then
        rm -rf "$keep/corpus/$target"
        mv "$work/merged" "$keep/corpus/$target"
    else
        echo "$target: the merge failed (see $logs/merge.log); the kept corpus is unchanged" >>"$logs/failure"
    fi
    local files bytes
    files=$(find "$keep/corpus/$target" -type f | wc -l)
    bytes=$(du -sk "$keep/corpus/$target" | cut -f1)
    printf '%s %s %s %s %s %s\n' "$target" "$runs" "$coverage" "$files" "${bytes}K" "$findings" >"$keep/work/$target.row"
}
export -f run_target

echo "fuzz-long: $(echo "$targets" | wc -w) targets, ${seconds} s each, $jobs at once; kept in $keep"
# shellcheck disable=SC2086 # one target a line
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target {}'

status=0
printf '\n%-20s %12s %12s %8s %9s %9s\n' target runs cov/ft files corpus findings
for target in $targets; do
    row="$keep/work/$target.row"
    if [ ! -f "$row" ]; then
        printf '%-20s %12s\n' "$target" "(no result: see $keep/logs/$target/)"
        status=1
        continue
    fi
    read -r name runs coverage files bytes findings <"$row"
    printf '%-20s %12s %12s %8s %9s %9s\n' "$name" "$runs" "$coverage" "$files" "$bytes" "$findings"
    [ "$findings" -eq 0 ] || status=1
    [ ! -f "$keep/logs/$target/failure" ] || { cat "$keep/logs/$target/failure"; status=1; }
done
if [ "$status" -ne 0 ]; then
    echo "fuzz-long: findings are in $keep/findings/ (each with its log); replay one with $build_dir/fuzz/<target> <file>"
fi
exit "$status"
