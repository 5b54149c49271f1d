#!/usr/bin/env bash
# CI: every C++ file the repository tracks must stay exactly as clang-format
# (the repository's .clang-format) writes it, and no two names of the
# repository differ only in case (scripts/check-names.py). Exits non-zero and
# names the files and names that drifted.
set -euo pipefail
cd "$(cd "$(dirname "$0")/.." && pwd -P)"
# shellcheck source=scripts/lib/deps.sh
source scripts/lib/deps.sh

FORMAT=clang-format-14
if ! command -v "$FORMAT" >/dev/null; then
    quillomat_install_missing clang-format-14
fi

status=0
count=0
while IFS= read -r -d '' file; do
    count=$((count + 1))
    if ! "$FORMAT" --dry-run --Werror "$file" >/dev/null 2>&1; then
        echo "format check: $file differs from clang-format (run: $FORMAT -i $file)" >&2
        status=1
    fi
done < <(git ls-files -z -- '*.cpp' '*.h')
[ "$status" = 0 ] && echo "format check: all $count C++ files follow .clang-format"
python3 scripts/check-names.py || status=1
exit "$status"
