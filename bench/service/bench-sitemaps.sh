#!/usr/bin/env bash
# The service's reading of a large site's sitemaps next to sitemapper, the
# most used sitemap reader of the npm registry, in the same run against the
# same loopback site: a sitemap index naming 20 gzip-compressed files of
# 50,000 pages each (1,000,000 pages, every other one with a lastmod).
#
#   bash bench/service/bench-sitemaps.sh [--files N] [--urls-per-file N]
#
# BUILD_DIR (default build-perf, configured in Release when missing) holds
# bench_sitemaps. sitemapper is installed with npm into a temporary folder
# and run with the system's node; both readers list every page with its
# lastmod. Time is from the start of the reading to the list; peak memory
# is each reader's process peak resident set (/usr/bin/time). The floor is
# the same gzip files, fetched once to disk, decompressed and scanned by
# `gzip -dc | grep -c '<loc>'`. The XML readers measured for the service
# (its own scanner, QXmlStreamReader, expat, libxml2's push parser) read
# the same files from disk, each in a process of its own.
set -euo pipefail
cd "$(cd "$(dirname "$0")/../.." && pwd -P)"
# shellcheck source=scripts/lib/deps.sh
source scripts/lib/deps.sh
build_dir="${BUILD_DIR:-build-perf}"
files=20
urls_per_file=50000
while [ $# -gt 0 ]; do
    case "$1" in
    --files) files="$2"; shift 2 ;;
    --urls-per-file) urls_per_file="$2"; shift 2 ;;
    *) echo "usage: $0 [--files N] [--urls-per-file N]" >&2; exit 2 ;;
    esac
done

quillomat_install_missing time curl
# node and npm from Debian, unless the machine has them already.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    quillomat_install_missing nodejs npm
fi
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" -j2 --target bench_sitemaps >/dev/null
bench="$build_dir/bench/service/bench_sitemaps"

work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "Installing sitemapper into $work (npm) ..."
(cd "$work" && npm install --silent --no-audit --no-fund --prefix "$work" sitemapper@4 >/dev/null)
sitemapper_version="$(node -p "require('$work/node_modules/sitemapper/package.json').version")"
cat >"$work/read.mjs" <<'EOF'
import Sitemapper from 'sitemapper';
const started = process.hrtime.bigint();
const reader = new Sitemapper({ url: process.argv[2], timeout: 120000, fields: { loc: true, lastmod: true } });
const { sites, errors } = await reader.fetch();
const ms = Number(process.hrtime.bigint() - started) / 1e6;
const lastmods = sites.filter((site) => site.lastmod).length;
console.log(`pages ${sites.length}`);
console.log(`lastmods ${lastmods}`);
console.log(`ms ${Math.round(ms)}`);
console.log(`errors ${errors.length}`);
EOF

# The site: a process of its own, serving until this script ends (its
# standard input is a pipe held open here). A test or benchmark of the whole
# submission can start it the same way.
mkfifo "$work/site-in"
"$bench" --serve --files "$files" --urls-per-file "$urls_per_file" <"$work/site-in" >"$work/site.out" &
server_pid=$!
exec 3>"$work/site-in"
for _ in $(seq 1 600); do
    grep -q '^pages ' "$work/site.out" 2>/dev/null && break
    sleep 0.1
done
origin="$(sed -n 's/^origin //p' "$work/site.out")"
pages="$(sed -n 's/^pages //p' "$work/site.out")"
[ -n "$origin" ] || { echo "the loopback site did not start" >&2; exit 1; }
echo "Site: $origin, $files gzip files, $pages pages"

# Runs a reader under /usr/bin/time; prints "pages lastmods ms peak_kib".
measure() {
    local out="$work/out" peak
    /usr/bin/time -f 'time_peak_kib %M' -o "$work/time" "$@" >"$out"
    peak="$(sed -n 's/^time_peak_kib //p' "$work/time")"
    echo "$(sed -n 's/^pages //p' "$out") $(sed -n 's/^lastmods //p' "$out") $(sed -n 's/^ms //p' "$out") $peak"
    if grep -q '^problem \|^errors [1-9]' "$out"; then
        grep '^problem \|^errors ' "$out" >&2
    fi
}

# The floor: the same files, decompressed and scanned.
mkdir -p "$work/files"
for f in $(seq 0 $((files - 1))); do
    curl -sf -o "$work/files/part-$f.xml.gz" "$origin/sitemaps/part-$f.xml.gz"
done
floor_ms=""
floor_kib=""
floor_pages=""
for _ in 1 2 3; do
    started=$(date +%s%N)
    /usr/bin/time -f 'time_peak_kib %M' -o "$work/time" \
        sh -c 'gzip -dc "$@" | grep -c "<loc>"' sh "$work"/files/*.gz >"$work/floor"
    ms=$((($(date +%s%N) - started) / 1000000))
    # The best of three: the floor is what the machine can do.
    if [ -z "$floor_ms" ] || [ "$ms" -lt "$floor_ms" ]; then
        floor_ms=$ms
        floor_kib="$(sed -n 's/^time_peak_kib //p' "$work/time")"
    fi
    floor_pages="$(cat "$work/floor")"
done

# The XML readers on the same files (from disk, inflated the same way, under
# the same bounds where the reader has them).
readers=()
for reader in ours qt expat libxml2; do
    if "$bench" --parse "$reader" --probe >/dev/null 2>&1; then
        /usr/bin/time -f 'time_peak_kib %M' -o "$work/time" "$bench" --parse "$reader" "$work"/files/*.gz >"$work/parse"
        readers+=("$reader $(sed -n 's/^pages //p' "$work/parse") $(sed -n 's/^ms //p' "$work/parse") $(sed -n 's/^time_peak_kib //p' "$work/time")")
    fi
done

read -r ours_paced_pages ours_paced_lastmods ours_paced_ms ours_paced_kib < <(measure "$bench" --read "$origin")
read -r ours_pages ours_lastmods ours_ms ours_kib < <(measure "$bench" --read "$origin" --pace 0)
page_peak="$(sed -n 's/^page_bytes_peak //p' "$work/out")"
page_kept="$(sed -n 's/^page_bytes_kept //p' "$work/out")"
path_bytes="$(sed -n 's/^path_bytes //p' "$work/out")"
read -r theirs_pages theirs_lastmods theirs_ms theirs_kib < <(measure node "$work/read.mjs" "$origin/sitemap_index.xml")

mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }
secs() { awk -v m="$1" 'BEGIN { printf "%.2f s", m / 1000 }'; }
echo
echo "| reader | pages (with lastmod) | time | peak memory |"
echo "|---|---|---|---|"
echo "| quillomat-service, site reads paced (5 a second, the default) | $ours_paced_pages ($ours_paced_lastmods) | $(secs "$ours_paced_ms") | $(mib "$ours_paced_kib") |"
echo "| quillomat-service, unpaced | $ours_pages ($ours_lastmods) | $(secs "$ours_ms") | $(mib "$ours_kib") |"
echo "| sitemapper $sitemapper_version (node $(node --version)) | $theirs_pages ($theirs_lastmods) | $(secs "$theirs_ms") | $(mib "$theirs_kib") |"
echo "| floor: gzip -dc \| grep -c '<loc>' (files on disk, best of 3) | $floor_pages | $(secs "$floor_ms") | $(mib "$floor_kib") |"
echo
awk -v p="$path_bytes" -v n="$ours_pages" -v a="$page_peak" -v b="$page_kept" 'BEGIN {
    printf "Pages as the reading holds them: %.1f path bytes a page, and beyond them %s bytes a page at the peak (goal: at most 48), %s once read\n\n", p / n, a, b
}'
echo "XML readers alone, on the same files from disk (inflating included):"
echo
echo "| XML reader | pages | time | peak memory |"
echo "|---|---|---|---|"
for line in "${readers[@]}"; do
    read -r name n ms kib <<<"$line"
    echo "| $name | $n | $(secs "$ms") | $(mib "$kib") |"
done
echo
if [ "$ours_pages" != "$pages" ] || [ "$theirs_pages" != "$pages" ] || [ "$floor_pages" != "$pages" ]; then
    echo "The readers did not list every page ($pages): the figures do not compare." >&2
    exit 1
fi
awk -v o="$ours_ms" -v p="$ours_paced_ms" -v t="$theirs_ms" -v f="$floor_ms" -v om="$ours_kib" -v tm="$theirs_kib" 'BEGIN {
    printf "Against the floor: %.1f times its time, unpaced (goal: at most 3)\n", o / f
    printf "Faster than sitemapper: %.1f times unpaced, %.1f times paced (goal: at least 10)\n", t / o, t / p
    printf "Memory against sitemapper: %.0f%% (goal: at most 10%%)\n", 100 * om / tm
}'
