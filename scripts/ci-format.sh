#!/usr/bin/env bash
# CI: every file listed in scripts/format-checked.txt must stay exactly as
# clang-format (the repository's .clang-format) writes it. Exits non-zero and
# names the files that drifted.
set -euo pipefail
cd "$(dirname "$0")/.."

FORMAT=clang-format-14
if ! command -v "$FORMAT" >/dev/null; then
    if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq clang-format-14 >/dev/null
fi

status=0
while IFS= read -r file; do
    case "$file" in ''|'#'*) continue ;; esac
    if [ ! -f "$file" ]; then
        echo "format check: $file is listed but missing" >&2
        status=1
        continue
    fi
    if ! "$FORMAT" --dry-run --Werror "$file" >/dev/null 2>&1; then
        echo "format check: $file differs from clang-format (run: $FORMAT -i $file)" >&2
        status=1
    fi
done < scripts/format-checked.txt
[ "$status" = 0 ] && echo "format check: $(grep -cv '^#' scripts/format-checked.txt) files follow .clang-format"
exit "$status"
