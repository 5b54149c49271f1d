#!/usr/bin/env bash
# Compares the submission service of this tree with the one of another commit
# on the same machine: builds bench_service here (BUILD_DIR) and at REF (in a
# temporary worktree next to this one, built alike), then runs the two
# alternately, ROUNDS rounds each, and prints every table, the median rate and
# processor time per submission of each side, the ratio of the rates (new/old)
# and that of the processor times (old/new: above 1 when the new one works less).
#
#   bench/service/compare.sh REF [bench_service options]
#
# The options go to both benchmarks (default: --only 1,2, the 1-ms engines
# with 1 and 100 clients). Environment:
#   ROUNDS      runs of each side (default 5, at least 2)
#   BUILD_DIR   build folder of this tree (default build)
#   KEEP        1 keeps the worktree of REF and its build for the next call
#   WORK_PARENT where the temporary worktree goes (default: the folder holding
#               this tree, so that a compiler cache set to it finds its files)
#
# The two sides take turns, in an order that alternates from round to round:
# a machine shared with other work slows both alike, and the ratios are the
# figures to read.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd -P)"
cd "$here"

if [ $# -lt 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
    sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
ref="$1"
shift
bench_args=("$@")
if [ ${#bench_args[@]} -eq 0 ]; then bench_args=(--only "1,2"); fi
rounds="${ROUNDS:-5}"
if ! [[ "$rounds" =~ ^[0-9]+$ ]] || [ "$rounds" -lt 2 ]; then
    echo "compare.sh: ROUNDS must be a number of at least 2" >&2
    exit 2
fi
build_dir="${BUILD_DIR:-build}"
# Nothing here reads a terminal: run in the background, nothing waits on one.
exec </dev/null
sha="$(git rev-parse --verify --quiet "$ref^{commit}")" || {
    echo "compare.sh: $ref is no commit of this repository" >&2
    exit 2
}
short="${sha:0:12}"
parent="${WORK_PARENT:-$(dirname "$here")}"
# A fixed name per commit: the compiler cache hashes the build folder along
# with the debug information, so a name that stays the same finds it again.
other="$parent/tmp-bench-$short"

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

cleanup() {
    if [ "${KEEP:-0}" != 1 ] && [ -d "$other" ]; then
        git worktree remove --force "$other" >/dev/null 2>&1 || rm -rf "$other"
        git worktree prune
    fi
}
trap cleanup EXIT

build() { # folder-of-source build-folder
    if [ ! -f "$2/CMakeCache.txt" ]; then
        cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
    fi
    cmake --build "$2" -j2 --target bench_service >/dev/null
}

echo "== building bench_service of this tree ($(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . || echo ', with changes')) in $build_dir"
build "$here" "$here/$build_dir"
echo "== building bench_service of $ref ($short) in $other"
if [ ! -d "$other" ]; then
    git worktree add --detach --quiet "$other" "$sha"
fi
build "$other" "$other/build"

new_bin="$here/$build_dir/bench/service/bench_service"
old_bin="$other/build/bench/service/bench_service"
out="$(mktemp -d)"
trap 'rm -rf "$out"; cleanup' EXIT

run() { # side round
    local bin="$new_bin" what="this tree"
    if [ "$1" = old ]; then bin="$old_bin" what="$ref"; fi
    echo "-- $1, round $2 ($what)"
    # The per-submission log line goes to a file, as a deployed service's would.
    if ! "$bin" "${bench_args[@]}" >"$out/$1.$2" 2>"$out/$1.$2.err"; then
        echo "bench_service failed:" >&2
        tail -n 20 "$out/$1.$2.err" >&2
        exit 1
    fi
    cat "$out/$1.$2"
}

echo "== load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes); $(nproc) cores"
for ((r = 1; r <= rounds; ++r)); do
    # The order alternates too, so that neither side always runs first.
    if ((r % 2)); then
        run old "$r"
        run new "$r"
    else
        run new "$r"
        run old "$r"
    fi
done

# The rows of a table: scenario number, clients, subm/s and the processor time
# per submission of the service and clients together (the "svc+cli cpu/s"
# column, which both old and new benchmarks print, over the rate); a newer
# benchmark's service and client columns are taken when it prints them.
rows() {
    awk '$1 ~ /^[0-9]+$/ && $3 == "ms" {
        cpu = ($6 > 0) ? 1000 * $13 / $6 : 0
        eng = ($6 > 0 && $14 ~ /^[0-9.]+$/) ? 1000 * $14 / $6 : "-"
        svc = (NF >= 16) ? $15 : "-"
        cli = (NF >= 16) ? $16 : "-"
        print $1, $4, $6, cpu, svc, cli, eng
    }' "$@"
}

echo
echo "== summary: median of $rounds rounds each (every round in brackets); processor time per submission of the"
echo "   service and its clients together [service / clients apart, where the benchmark prints them], and that"
echo "   of the fake engines' process, which shares the machine: where the engines and other work take the"
echo "   cores, the rates move less than the service's own processor time"
printf '%-3s %-7s %-26s %-26s %-16s %-22s %8s %8s %s\n' "#" "clients" "old subm/s" "new subm/s" "old cpu ms/subm" \
    "new cpu ms/subm" "new/old" "cpu o/n" "engines ms/subm o/n"
for scenario in $(rows "$out"/new.1 | awk '{print $1}'); do
    line() { # side
        local rates="" cpus="" svc="" cli="" engines=""
        for ((r = 1; r <= rounds; ++r)); do
            read -r _ _ rate cpu s c e < <(rows "$out/$1.$r" | awk -v n="$scenario" '$1 == n')
            rates+="$rate "
            cpus+="$cpu "
            svc+="$s "
            cli+="$c "
            engines+="$e "
        done
        echo "$rates|$cpus|$svc|$cli|$engines"
    }
    clients="$(rows "$out"/new.1 | awk -v n="$scenario" '$1 == n {print $2}')"
    old="$(line old)"
    new="$(line new)"
    awk -v n="$scenario" -v clients="$clients" -v old="$old" -v new="$new" '
        function median(list,   parts, k, j, count, t) {
            count = split(list, parts, " ")
            for (k = 2; k <= count; ++k)
                for (j = k; j > 1 && parts[j - 1] + 0 > parts[j] + 0; --j) {
                    t = parts[j]; parts[j] = parts[j - 1]; parts[j - 1] = t
                }
            if (count == 0) return 0
            return count % 2 ? parts[(count + 1) / 2] : (parts[count / 2] + parts[count / 2 + 1]) / 2
        }
        function listed(list,   parts, k, count, text) {
            count = split(list, parts, " ")
            for (k = 1; k <= count; ++k) text = text (k > 1 ? "," : "") sprintf("%.0f", parts[k])
            return text
        }
        function split_cpu(s, c) {
            if (s ~ /-/) return ""
            return sprintf(" [%.2f/%.2f]", median(s), median(c))
        }
        BEGIN {
            split(old, o, "|"); split(new, w, "|")
            or = median(o[1]); nr = median(w[1]); oc = median(o[2]); nc = median(w[2])
            engines = (o[5] ~ /-/ || w[5] ~ /-/) ? "-" : sprintf("%.2f/%.2f", median(o[5]), median(w[5]))
            printf "%-3s %-7s %-26s %-26s %-16s %-22s %8.2f %8.2f %s\n", n, clients,
                sprintf("%.1f (%s)", or, listed(o[1])), sprintf("%.1f (%s)", nr, listed(w[1])),
                sprintf("%.2f", oc), sprintf("%.2f%s", nc, split_cpu(w[3], w[4])),
                (or > 0 ? nr / or : 0), (nc > 0 ? oc / nc : 0), engines
        }'
done
