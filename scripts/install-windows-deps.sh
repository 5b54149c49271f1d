#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-building Quillomat for Windows,
# packing it and testing it under Wine need. Does nothing when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  qt6-base-dev qt6-base-dev-tools
  nsis zip unzip xz-utils
  wine64 xvfb xauth xdotool x11-apps netpbm fonts-dejavu-core
  # Loaded by Wine's X11 driver when present (recommended, not required, by Wine).
  libxrender1 libxcursor1 libxi6 libxrandr2 libxcomposite1 libxinerama1 libgnutls30
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
for attempt in 1 2 3 4 5; do
  if "${sudo_cmd[@]}" apt-get update -qq &&
     "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    exit 0
  fi
  echo "install-windows-deps: apt-get failed (attempt $attempt), retrying" >&2
  sleep 10
done
exit 1
