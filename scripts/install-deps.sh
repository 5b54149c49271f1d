#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Quillomat need.
# Does nothing when they are all present already.
set -euo pipefail
# shellcheck source=scripts/lib/deps.sh
source "$(cd "$(dirname "$0")" && pwd -P)/lib/deps.sh"

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libqt6sql6-sqlite libqt6sql6-psql libqt6network6
  libhiredis-dev postgresql redis-server
  # Sitemaps served gzip-compressed are inflated with zlib.
  zlib1g-dev
  # The sitemap benchmark measures expat and libxml2's push parser beside the
  # service's own XML scanner (bench/service/bench-sitemaps.sh).
  libexpat1-dev libxml2-dev
  qt6-qpa-plugins
  fonts-dejavu-core
  xvfb xauth
  # The real-window tests (tests/desktop): key presses and screenshots on Xvfb,
  # and the accessibility tree read through AT-SPI on a session bus of their own.
  xdotool imagemagick
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi
  # The report template is checked in a real browser.
  chromium
  openssl ca-certificates
)

quillomat_install_missing "${packages[@]}"
