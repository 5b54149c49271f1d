#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-building Quillomat for Windows,
# packing it and testing it under Wine need. Does nothing when all are present.
set -euo pipefail
# shellcheck source=scripts/lib/deps.sh
source "$(cd "$(dirname "$0")" && pwd -P)/lib/deps.sh"

packages=(
  cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  qt6-base-dev qt6-base-dev-tools
  nsis zip unzip xz-utils openssl
  wine64 xvfb xauth xdotool x11-apps netpbm fonts-dejavu-core
  # Loaded by Wine's X11 driver when present (recommended, not required, by Wine).
  libxrender1 libxcursor1 libxi6 libxrandr2 libxcomposite1 libxinerama1 libgnutls30
)

quillomat_install_missing "${packages[@]}"
