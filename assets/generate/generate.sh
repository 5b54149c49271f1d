#!/usr/bin/env bash
# Builds the artwork program and draws skin.bmp, logo-highlight.bmp, hand.png,
# quillomat.png and the desktop icons (icons/hicolor) into assets/. Runs offscreen;
# needs no display. The scalable icon needs Qt SVG (qt6-svg-dev).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
assets="$(dirname "$here")"
build_dir="${ARTWORK_BUILD_DIR:-$(dirname "$assets")/build-artwork}"
cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j2 >/dev/null
QT_QPA_PLATFORM=offscreen "$build_dir/quillomat_artwork" "$assets"
