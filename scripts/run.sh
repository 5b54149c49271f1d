#!/usr/bin/env bash
# Runs the whole system on this machine: builds quillomat and
# quillomat-service (Release, in build-run/), starts the service on a free
# port of 127.0.0.1 and the program pointed at it, and stops the service
# when the program ends (also when it crashes or this script is
# interrupted or killed).
#
#   bash scripts/run.sh           the real engines of service/engines.conf
#   bash scripts/run.sh --demo    the fake engines of service/loopback.conf,
#                                 on 127.0.0.1 only: no network needed
#
# Further arguments go to quillomat. The service's key secret is made once
# and kept in $XDG_CONFIG_HOME/quillomat/service-secret (only you can read
# it); the service's record is kept in $XDG_DATA_HOME/quillomat-service/.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd -P)"
build_dir="${QUILLOMAT_RUN_BUILD_DIR:-$repo/build-run}"
config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
script_path="/cgi-bin/quillo/quillomat.cgi"

demo=0
client_args=()
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    -h|--help)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
      exit 0 ;;
    *) client_args+=("$arg") ;;
  esac
done

say() { printf 'run.sh: %s\n' "$*" >&2; }

# --- build -----------------------------------------------------------------
bash "$repo/scripts/install-deps.sh"
targets=(quillomat quillomat-submit quillomat-service)
if [ "$demo" -eq 1 ]; then targets+=(quillomat-fake-engines); fi
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
say "building ${targets[*]} (Release) in $build_dir"
cmake -S "$repo" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

# --- the secret ------------------------------------------------------------
secret_file="$config_home/quillomat/service-secret"
mkdir -p "$config_home/quillomat"
chmod 700 "$config_home/quillomat"
if [ ! -s "$secret_file" ]; then
  (
    umask 077
    tmp="$(mktemp "$config_home/quillomat/.service-secret.XXXXXX")"
    # 48 random characters of A-Z a-z 0-9 from the kernel's generator
    # (512 random bytes leave about 124 of them).
    chars="$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')"
    printf '%s' "${chars:0:48}" >"$tmp"
    mv "$tmp" "$secret_file"
  )
  say "made a new service secret in $secret_file"
fi
chmod 600 "$secret_file"
secret="$(cat "$secret_file")"
if [ "${#secret}" -lt 32 ]; then
  say "$secret_file holds fewer than 32 characters; remove it to have a new one made"
  exit 1
fi

# --- the service -----------------------------------------------------------
data_dir="$data_home/quillomat-service"
mkdir -p "$data_dir"
chmod 700 "$data_dir"
if [ "$demo" -eq 1 ]; then
  service_config="$repo/service/loopback.conf"
  database="$data_dir/demo.db"
else
  service_config="$repo/service/engines.conf"
  database="$data_dir/submissions.db"
fi
service_log="$data_dir/service.log"
engines_log="$data_dir/fake-engines.log"

service_pid=""
engines_pid=""
watch_pid=""
# shellcheck disable=SC2317 # called by the EXIT trap
stop_all() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$watch_pid" ]; then kill "$watch_pid" 2>/dev/null || true; fi
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    say "stopping the service"
    kill -TERM "$service_pid" 2>/dev/null || true
    # It finishes running submissions first (at most the longest time limit).
    for _ in $(seq 1 200); do
      kill -0 "$service_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$service_pid" 2>/dev/null || true
  fi
  if [ -n "$engines_pid" ]; then kill -TERM "$engines_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ "$demo" -eq 1 ]; then
  # The same secret, so that the demonstration site holds its IndexNow key file.
  QUILLOMAT_SERVICE_SECRET="$secret" \
    "$build_dir/service/quillomat-fake-engines" --config "$service_config" --quiet >"$engines_log" 2>&1 &
  engines_pid=$!
  for _ in $(seq 1 100); do
    if grep -q "ports open" "$engines_log" 2>/dev/null; then break; fi
    if ! kill -0 "$engines_pid" 2>/dev/null; then
      say "the fake engines did not start (see $engines_log):"
      cat "$engines_log" >&2
      exit 1
    fi
    sleep 0.1
  done
  say "fake engines answering on 127.0.0.1 (log: $engines_log)"
fi

# Port 0: the service takes a free port and names it in its first line.
: >"$service_log"
QUILLOMAT_SERVICE_SECRET="$secret" "$build_dir/service/quillomat-service" \
  --config "$service_config" --listen 127.0.0.1 --port 0 --database "$database" >>"$service_log" 2>&1 &
service_pid=$!
unset secret

port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$service_log" | head -n 1)"
  if [ -n "$port" ]; then break; fi
  if ! kill -0 "$service_pid" 2>/dev/null; then
    say "the service did not start (see $service_log):"
    cat "$service_log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  say "the service named no port within 10 seconds (see $service_log)"
  exit 1
fi
service_address="http://127.0.0.1:$port$script_path"
say "service at $service_address with $(basename "$service_config") (log: $service_log)"
say "from another terminal: $build_dir/src/quillomat-submit --service $service_address --email EMAIL SITE"

# Should this script itself be killed outright, the service still stops.
(
  trap '' INT HUP
  while kill -0 $$ 2>/dev/null; do sleep 1; done
  kill -TERM "$service_pid" ${engines_pid:+"$engines_pid"} 2>/dev/null || true
) &
watch_pid=$!

# --- the program -----------------------------------------------------------
client=("$build_dir/src/quillomat" --service "$service_address" "${client_args[@]}")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if command -v xvfb-run >/dev/null 2>&1; then
    say "no display: the program runs under xvfb-run"
    client=(xvfb-run -a "${client[@]}")
  fi
fi
set +e
QUILLOMAT_SERVICE="$service_address" "${client[@]}"
client_status=$?
set -e
if [ "$client_status" -ge 128 ]; then
  say "quillomat ended by signal $((client_status - 128))"
fi
exit "$client_status"
