#!/usr/bin/env bash
# CI: the Windows build. Cross-builds the programs, the portable zip, the
# installer and the Windows test executables (scripts/build-windows.sh), then
# under Wine:
#   - runs the test executables (headless, Qt's offscreen platform);
#   - runs quillomat-submit.exe against a loopback service (the native
#     tst_submit_program, built in <build>/native unless NATIVE_BUILD_DIR names
#     a native build folder), and over TLS against openssl s_server;
#   - a smoke run of quillomat.exe from the portable folder on an Xvfb display:
#     the splash, then the agreement window; Accept writes EULA-Accepted.txt
#     with CR LF; screenshots go to <build>/screenshots/;
#   - installs silently, starts the installed program, uninstalls silently.
# Exits non-zero on the first failure.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd -P)"
cd "$repo"
export WINDOWS_BUILD_DIR="${WINDOWS_BUILD_DIR:-$repo/build-windows}"
export WINDOWS_TESTS=ON
# The tests choose the offscreen platform themselves; the programs show real windows.
unset QT_QPA_PLATFORM
started=$(date +%s)
step() { echo "== ci-windows [$(($(date +%s) - started)) s] $*"; }

step "build"
bash scripts/build-windows.sh
build_dir="$(cd "$WINDOWS_BUILD_DIR" && pwd -P)"
cmake_dir="$build_dir/cmake"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cmake_dir/CMakeCache.txt")"
portable="$cmake_dir/quillomat-$version-win64"
setup="$cmake_dir/quillomat-$version-setup.exe"
shots="$build_dir/screenshots"
rm -rf "$shots"
mkdir -p "$shots"

wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all

# One display for every Wine process of this run; the first free number.
xvfb_pid=""
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 50); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"

fail() { echo "ci-windows: $*" >&2; exit 1; }

# A fresh Wine prefix, booted once; without the .NET and HTML engines it
# would offer to download.
step "wine prefix"
rm -rf "$WINEPREFIX"
WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w

step "tests under Wine"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$cmake_dir" --output-on-failure -j2

# quillomat-submit.exe from the portable folder under Wine, against the
# service and fake engines of the native tst_submit_program on 127.0.0.1:
# the same cases (exit codes, JSON, the data folder, the key file) as on Linux.
step "quillomat-submit.exe under Wine against a loopback service"
native_dir="${NATIVE_BUILD_DIR:-$build_dir/native}"
if [ ! -f "$native_dir/CMakeCache.txt" ]; then
  native_launcher=()
  if command -v ccache >/dev/null; then native_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$repo" -B "$native_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${native_launcher[@]}" >/dev/null
fi
cmake --build "$native_dir" -j"${JOBS:-2}" --target tst_submit_program
QT_QPA_PLATFORM=offscreen QUILLOMAT_SUBMIT_RUNNER="$wine" QUILLOMAT_SUBMIT_PROGRAM="$portable/quillomat-submit.exe" \
  "$native_dir/tests/submit/tst_submit_program" || fail "quillomat-submit.exe failed its tests under Wine"

# The portable folder speaks TLS (its Schannel backend): against a loopback
# server with a certificate Windows does not trust, the handshake is made and
# the certificate refused (exit 3).
step "quillomat-submit.exe over TLS"
tls_dir="$build_dir/tls-check"
rm -rf "$tls_dir"
mkdir -p "$tls_dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$tls_dir/key.pem" -out "$tls_dir/cert.pem" 2>/dev/null
openssl s_server -accept 127.0.0.1:0 -cert "$tls_dir/cert.pem" -key "$tls_dir/key.pem" -naccept 1 \
  >"$tls_dir/server.out" 2>&1 &
tls_pid=$!
for _ in $(seq 1 50); do grep -q '^ACCEPT ' "$tls_dir/server.out" && break; sleep 0.1; done
tls_port="$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tls_dir/server.out")"
[ -n "$tls_port" ] || fail "openssl s_server did not start: $(cat "$tls_dir/server.out")"
tls_code=0
(cd "$portable" && "$wine" ./quillomat-submit.exe --service "https://127.0.0.1:$tls_port/cgi-bin/quillo/quillomat.cgi" \
  --email owner@site.example --timeout 10 www.site.example/ >/dev/null 2>"$tls_dir/stderr") || tls_code=$?
kill "$tls_pid" 2>/dev/null || true
wait "$tls_pid" 2>/dev/null || true
[ "$tls_code" = 3 ] && grep -q 'the secure connection (TLS) failed' "$tls_dir/stderr" ||
  fail "quillomat-submit.exe over TLS: exit $tls_code, $(cat "$tls_dir/stderr")"

# ---- Smoke run of the portable program -------------------------------------

screenshot() {
  sleep 1.5 # Wine paints a new window a moment after mapping it
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$shots/$1.png"
}
# The first visible window of quillomat.exe that is none of the ones given.
wait_window() {
  for _ in $(seq 1 150); do
    for w in $(xdotool search --onlyvisible --class quillomat 2>/dev/null); do
      case " $* " in *" $w "*) ;; *) echo "$w"; return 0 ;; esac
    done
    sleep 0.2
  done
  return 1
}
window_size() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^\(WIDTH\|HEIGHT\)=//p' | paste -sd x; }
# Clicks at a point given relative to the window's client area.
click_in() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
  sleep 0.3
}

step "smoke run of quillomat.exe"
smoke="$build_dir/smoke"
rm -rf "$smoke"
cp -r "$portable" "$smoke"
(cd "$smoke" && exec env -u QT_QPA_PLATFORM "$wine" ./quillomat.exe >/dev/null 2>&1) &

splash=$(wait_window) || fail "the splash did not show"
screenshot splash
agreement=$(wait_window "$splash") || fail "the agreement window did not follow the splash"
# The agreement layout of the about window: 388 x 423 outside, 382 x 395 inside.
[ "$(window_size "$agreement")" = "382x395" ] ||
  fail "second window is $(window_size "$agreement"), not the agreement window"
for _ in $(seq 1 25); do
  xdotool search --onlyvisible --class quillomat | grep -qx "$splash" || break
  sleep 0.2
done
xdotool search --onlyvisible --class quillomat | grep -qx "$splash" && fail "the splash stayed open"
screenshot agreement

click_in "$agreement" 48 384  # Accept
click_in "$agreement" 280 384 # Continue
accepted="$smoke/EULA-Accepted.txt"
for _ in $(seq 1 50); do [ -s "$accepted" ] && break; sleep 0.2; done
[ -s "$accepted" ] || fail "Accept wrote no EULA-Accepted.txt"
grep -q '^EULA Agreed to on ' "$accepted" || fail "unexpected EULA-Accepted.txt: $(cat -A "$accepted")"
[ "$(grep -c '' "$accepted")" = "$(grep -c $'\r$' "$accepted")" ] &&
  [ "$(tail -c 2 "$accepted" | od -An -tx1 | tr -d ' \n')" = "0d0a" ] ||
  fail "EULA-Accepted.txt has line ends other than CR LF: $(od -c "$accepted")"

# The main window opens and, once shown, without profiles asks whether to
# update them: answered No, so nothing goes to the network. The question box
# is taken from its own window: Wine paints it before the display's root has it.
main=""
answered=""
for _ in $(seq 1 150); do
  visible=$(xdotool search --onlyvisible --class quillomat 2>/dev/null || true)
  others=""
  for w in $visible; do
    case " $splash $agreement " in *" $w "*) continue ;; esac
    if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Quillomat" ]; then main=$w; else others="$others $w"; fi
  done
  question=$(echo "$others" | awk '{print $1}')
  if [ -n "$question" ] && [ -z "$answered" ]; then
    sleep 1
    xwd -id "$question" -silent | xwdtopnm 2>/dev/null | pnmtopng > "$shots/question.png"
    eval "$(xdotool getwindowgeometry --shell "$question")"
    click_in "$question" $((WIDTH - 92)) $((HEIGHT - 24)) # No
    answered=$question
  elif [ -n "$main" ] && [ -n "$answered" ] && [ -z "$others" ]; then
    break
  fi
  sleep 0.2
done
[ -n "$answered" ] || fail "the main window did not ask whether to update the engine list"
[ -z "$others" ] || fail "the question stayed open after No"
[ -n "$main" ] || fail "the main window did not open after the agreement"
screenshot main
"$wineserver" -k
"$wineserver" -w

# ---- Installer ---------------------------------------------------------------

step "silent install"
"$wine" "$setup" /S || fail "the installer failed"
"$wineserver" -w
installed="$WINEPREFIX/drive_c/Program Files/Quillomat"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quillomat"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillomat'
for f in quillomat.exe quillomat-submit.exe tellwave-partner.exe tellwave-sponsor.exe Qt6Core.dll platforms/qwindows.dll \
         tls/qschannelbackend.dll \
         share/quillomat/ReportTemplate.htm uninstall.exe; do
  [ -f "$installed/$f" ] || fail "not installed: $f"
done
[ ! -e "$installed/ReportTemplate.htm" ] || fail "ReportTemplate.htm lies beside the installed program"
[ -f "$menu/Quillomat.lnk" ] || fail "no Start-menu entry"
"$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "no uninstall entry in the registry"

step "installed program starts"
"$wine" 'C:\Program Files\Quillomat\quillomat.exe' >/dev/null 2>&1 &
wait_window >/dev/null || fail "the installed program showed no window"
screenshot installed
submit_version="$("$wine" 'C:\Program Files\Quillomat\quillomat-submit.exe' --version)" ||
  fail "the installed quillomat-submit.exe --version failed"
case "$submit_version" in quillomat-submit\ *) ;; *) fail "installed quillomat-submit.exe says: $submit_version" ;; esac
"$wineserver" -k
"$wineserver" -w

step "silent uninstall"
# The uninstaller copies itself to the temporary folder and returns at once.
"$wine" 'C:\Program Files\Quillomat\uninstall.exe' /S || fail "the uninstaller failed"
for _ in $(seq 1 100); do [ -e "$installed" ] || break; sleep 0.3; done
"$wineserver" -w
[ ! -e "$installed" ] || fail "left behind: $(cd "$installed" && find . | head -20)"
[ ! -e "$menu" ] || fail "Start-menu entry left behind"
if "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then fail "uninstall entry left in the registry"; fi

step "done; screenshots in $shots"
