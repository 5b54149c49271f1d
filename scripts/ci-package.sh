#!/usr/bin/env bash
# Builds the Debian packages (quillomat, quillomat-service) from a Release
# build of their own, checks them with lintian, installs them with apt, runs
# the installed program as an ordinary user under Xvfb, checks the installed
# desktop entry, AppStream metadata and systemd unit, and removes the packages
# again. Exits non-zero on the first failure.
set -euo pipefail
cd "$(cd "$(dirname "$0")/.." && pwd -P)"
# shellcheck source=scripts/lib/deps.sh
source scripts/lib/deps.sh
started=$(date +%s)
build_dir="${PACKAGE_BUILD_DIR:-build-package}"
run_user="${PACKAGE_TEST_USER:-quillomat-ci}"


step() { printf '\n== %s (%ss)\n' "$1" "$(($(date +%s) - started))"; }
fail() { printf 'ci-package: FAILED: %s\n' "$*" >&2; exit 1; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

apt_install() {
  local tries=0
  until "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@" >/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 5 ] || return 1
    sleep 10  # another apt may hold the lock
  done
}

step "packages the packaging needs"
bash scripts/install-deps.sh
tools=(dpkg-dev fakeroot file lintian desktop-file-utils appstream systemd xvfb xauth x11-utils xdotool passwd procps)
quillomat_install_missing "${tools[@]}"

step "Release build"
# The distribution's hardening flags, as a Debian package build would set them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUILLOMAT_BUILD_TESTS=OFF -DQUILLOMAT_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build_dir" -j2 --target quillomat quillomat-submit tellwave-partner tellwave-sponsor \
  quillomat-service quillomat_docs

step "packages"
(cd "$build_dir" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
client_deb="$PWD/$build_dir/quillomat_${version}_${arch}.deb"
service_deb="$PWD/$build_dir/quillomat-service_${version}_${arch}.deb"
for deb in "$client_deb" "$service_deb"; do
  [ -f "$deb" ] || fail "no package $deb"
  dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
done
dpkg-deb --contents "$client_deb" | awk '{print $6}'
dpkg-deb --contents "$service_deb" | awk '{print $6}'

step "lintian"
# No error may remain; warnings are shown. Lintian refuses to run as root
# only for source packages, so the binary packages are checked as they are.
lintian --fail-on error --no-tag-display-limit --info "$client_deb" "$service_deb"

step "install with apt"
"${sudo_cmd[@]}" apt-get install -y -qq "$client_deb" "$service_deb" >/dev/null
for f in /usr/bin/quillomat /usr/bin/quillomat-submit /usr/share/man/man1/quillomat-submit.1.gz \
  /usr/bin/tellwave-partner /usr/bin/tellwave-sponsor /usr/bin/quillomat-service \
  /usr/share/quillomat/ReportTemplate.htm /usr/share/applications/example.quillomat.Quillomat.desktop \
  /usr/share/metainfo/example.quillomat.Quillomat.metainfo.xml \
  /usr/share/icons/hicolor/48x48/apps/quillomat.png /usr/share/icons/hicolor/256x256/apps/quillomat.png \
  /usr/share/icons/hicolor/scalable/apps/quillomat.svg /usr/lib/systemd/system/quillomat-service.service \
  /usr/lib/systemd/system/quillomat-service.socket /usr/share/doc/quillomat/copyright /usr/share/doc/quillomat-service/copyright \
  /usr/share/doc/quillomat-service/examples/quillomat-service.conf; do
  [ -e "$f" ] || fail "$f is not installed"
done

step "the socket's group"
# The package makes the group of the service's socket; the socket unit names it.
[ -f /usr/lib/sysusers.d/quillomat-service.conf ] || fail "the sysusers.d file is not installed"
getent group quillomat-proxy >/dev/null || fail "the group quillomat-proxy was not made"
grep -qx 'SocketGroup=quillomat-proxy' /usr/lib/systemd/system/quillomat-service.socket \
  || fail "the socket unit does not name the group quillomat-proxy"

step "validators"
desktop-file-validate /usr/share/applications/example.quillomat.Quillomat.desktop
appstreamcli validate --no-net /usr/share/metainfo/example.quillomat.Quillomat.metainfo.xml
systemd-analyze verify /usr/lib/systemd/system/quillomat-service.service \
  /usr/lib/systemd/system/quillomat-service.socket

step "the installed command-line submitter"
# It needs no display: Qt Core and Network only.
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/quillomat-submit --version | grep -qx "quillomat-submit $version" \
  || fail "quillomat-submit --version"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/quillomat-submit --help | grep -q "^Usage: quillomat-submit " \
  || fail "quillomat-submit --help"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/quillomat-submit --no-such-option >/dev/null 2>&1
code=$?
set -e
[ "$code" -eq 2 ] || fail "quillomat-submit with an unknown option ended with $code, not 2"

step "the installed service"
/usr/bin/quillomat-service --version | grep -qx "quillomat-service $version" || fail "quillomat-service --version"
work=$(mktemp -d)
chmod 755 "$work"
example=/usr/share/doc/quillomat-service/examples/quillomat-service.conf
# Without a secret the example (it has IndexNow engines) is refused with exit code 2.
set +e
env -u QUILLOMAT_SERVICE_SECRET -u CREDENTIALS_DIRECTORY /usr/bin/quillomat-service --check-config "$example" \
  2>"$work/check.err"
code=$?
set -e
[ "$code" -eq 2 ] || fail "--check-config without a secret exited $code, not 2"
grep -q "need a secret" "$work/check.err" || fail "--check-config did not name the missing secret"
mkdir "$work/credentials"
printf 'package-check-secret-0123456789\n' >"$work/credentials/secret"
CREDENTIALS_DIRECTORY="$work/credentials" /usr/bin/quillomat-service --check-config "$example" \
  || fail "--check-config of the example with a credential"

step "the installed program as an ordinary user under Xvfb"
if [ "$(id -u)" -eq 0 ]; then
  id "$run_user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$run_user"
  as_user=(runuser -u "$run_user" --)
  user_home=$(getent passwd "$run_user" | cut -d: -f6)
else
  as_user=()
  user_home=$HOME
fi
[ "$("${as_user[@]}" id -u)" -ne 0 ] || fail "the program must run as an ordinary user"
"${as_user[@]}" rm -rf "$user_home/.local/share" "$user_home/.config"
# Xvfb picks a free display itself and tells its number once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=
stop_app() {
  local children
  children=$(pgrep -P "$app_pid" || true)
  kill "$app_pid" $children 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}
cleanup() {
  if [ -n "$app_pid" ]; then stop_app; fi
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(head -1 "$work/display")"
export DISPLAY="$display"
xdpyinfo >/dev/null 2>&1 || fail "Xvfb at $display does not answer"
# The ordinary user must reach the display too before the program starts.
for _ in $(seq 50); do
  "${as_user[@]}" env DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break
  sleep 0.2
done
"${as_user[@]}" env DISPLAY="$display" xdpyinfo >/dev/null 2>&1 \
  || fail "Xvfb at $display does not answer the user that runs the program"

# Started from an unrelated folder, so nothing can be found beside the working directory.
"${as_user[@]}" env DISPLAY="$display" HOME="$user_home" QT_QPA_PLATFORM=xcb \
  bash -c "cd / && exec /usr/bin/quillomat" >"$work/quillomat.log" 2>&1 &
app_pid=$!
# The splash shows for two seconds; then, on a first start, the agreement window.
agreement=
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/quillomat.log"; fail "quillomat ended on its own"; }
  for w in $(xdotool search --onlyvisible --class quillomat 2>/dev/null); do
    # The agreement layout: 388 x 423 outside, less the dialog frame (the about layout is lower).
    height=$(xwininfo -id "$w" | sed -n 's/^ *Height: //p')
    if [ "${height:-0}" -ge 390 ]; then agreement=$w; fi
  done
  [ -n "$agreement" ] && break
  sleep 0.2
done
[ -n "$agreement" ] || { xwininfo -root -tree | head -40; fail "no agreement window appeared"; }
echo "agreement window $agreement shown"
# Accept (option at 40,376) and Continue (button at 232,376).
xdotool mousemove --window "$agreement" 60 384 click 1
sleep 0.3
xdotool mousemove --window "$agreement" 280 384 click 1
# The main window (636 x 469) comes next. Without engine profiles it first
# offers an update in a message box, which the main window's construction
# waits for: the box (a small window) is answered No with Escape.
main=
offer_answered=
for _ in $(seq 50); do
  for w in $(xdotool search --class quillomat 2>/dev/null); do
    width=$(xwininfo -id "$w" | sed -n 's/^ *Width: //p')
    if [ "${width:-0}" -gt 600 ]; then main=$w; fi
  done
  [ -n "$main" ] && break
  if [ -z "$offer_answered" ]; then
    for w in $(xdotool search --onlyvisible --class quillomat 2>/dev/null); do
      height=$(xwininfo -id "$w" | sed -n 's/^ *Height: //p')
      if [ "${height:-999}" -lt 200 ]; then
        echo "update offer $w shown: answered No"
        timeout 5 xdotool windowfocus --sync "$w" && xdotool key Escape && offer_answered=1
      fi
    done
  fi
  sleep 0.2
done
if [ -n "${PACKAGE_SCREENSHOTS:-}" ]; then xwd -root -silent >"$PACKAGE_SCREENSHOTS/after-accept.xwd" || true; fi
[ -n "$main" ] || fail "the main window did not appear after accepting the agreement"
echo "main window $main shown"
xwininfo -root -tree | grep '("quillomat"' || true
stop_app

# The acceptance went into the user's data folder, and nothing was written
# beside the installed program.
accepted=$(find "$user_home/.local/share" -name EULA-Accepted.txt 2>/dev/null | head -1 || true)
beside=$(find /usr/bin /usr/share/quillomat -maxdepth 1 -newer "$work/check.err" -type f 2>/dev/null | head -1 || true)
if [ -n "$accepted" ] && [ -z "$beside" ]; then
  echo "data files in the user's data folder: $(dirname "$accepted")"
  ls -la "$(dirname "$accepted")"
else
  fail "the acceptance was not written to the user's data folder (found: '${accepted}', beside: '${beside}')"
fi
# --version prints the version and ends without a window, with no display at all.
set +e
client_version=$("${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 /usr/bin/quillomat --version 2>/dev/null)
code=$?
set -e
if [ "$code" -eq 0 ] && printf '%s' "$client_version" | grep -q "$version"; then
  echo "quillomat --version: $client_version"
else
  fail "quillomat --version gave '$client_version' (exit $code)"
fi
kill "$xvfb_pid" 2>/dev/null || true
trap - EXIT

step "remove"
"${sudo_cmd[@]}" apt-get remove -y -qq --purge quillomat quillomat-service >/dev/null
for f in /usr/bin/quillomat /usr/bin/quillomat-service /usr/share/quillomat /usr/lib/systemd/system/quillomat-service.service; do
  [ ! -e "$f" ] || fail "$f is still there after the removal"
done
rm -rf "$work"

step "done"
