# shellcheck shell=bash
# Sourced by scripts/ci-fuzz.sh and scripts/fuzz-long.sh: what every run of a
# fuzz target is given, and how its figures are read from its log.

# Limits on each input: a time-out, the process's resident memory and any
# single allocation. A target that states a bound of its own (fuzz/FuzzBound.h)
# stops well within these.
# shellcheck disable=SC2034 # used by the scripts that source this
QUILLOMAT_FUZZ_LIMITS=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512)

# The targets, from the seed folders.
quillomat_fuzz_targets() {
    (cd fuzz/corpus && ls -d fuzz_* | sort)
}

# The largest input a target is given (fuzz/max-len.txt; 65536 when not listed).
quillomat_fuzz_max_len() {
    local len
    len=$(awk -v t="$1" '$1 == t { print $2 }' fuzz/max-len.txt)
    echo "${len:-65536}"
}

# A figure of libFuzzer's final statistics (-print_final_stats=1), e.g.
# number_of_executed_units; empty when absent.
quillomat_fuzz_stat() {
    grep -m1 -o "stat::$2: *[0-9]*" "$1" | grep -o '[0-9]*$' || true
}

# cov and ft of the last status line of a log ("#123 ... cov: 456 ft: 789 ...").
quillomat_fuzz_coverage() {
    grep -o 'cov: [0-9]* ft: [0-9]*' "$1" | tail -n 1 | awk '{ print $2 "/" $4 }'
}
