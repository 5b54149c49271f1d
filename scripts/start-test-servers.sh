#!/usr/bin/env bash
# Starts a throw-away PostgreSQL and Redis on 127.0.0.1 (free ports, data in
# a temporary folder) for the tests of the service that share a database and
# limits between instances, and exports where they are:
#   QUILLOMAT_TEST_POSTGRES   postgresql://quillomat@127.0.0.1:PORT/postgres
#   QUILLOMAT_TEST_REDIS      redis://127.0.0.1:PORT/0
# Source it; quillomat_stop_test_servers stops both and removes the folder
# (scripts/test.sh calls it on exit). A server that is not installed is left
# out with a note, and the tests that need it say they were skipped.
# PostgreSQL refuses to run as root: as root, it runs as the postgres user.

quillomat_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

quillomat_stop_test_servers() {
  local dir="${QUILLOMAT_TEST_SERVERS_DIR:-}"
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  if [ -f "$dir/pg/postmaster.pid" ]; then
    "${QUILLOMAT_PG_AS[@]}" "$QUILLOMAT_PG_BIN/pg_ctl" -D "$dir/pg" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ -f "$dir/redis.pid" ]; then
    kill "$(cat "$dir/redis.pid")" 2>/dev/null || true
  fi
  rm -rf "$dir"
  unset QUILLOMAT_TEST_SERVERS_DIR QUILLOMAT_TEST_POSTGRES QUILLOMAT_TEST_REDIS
}

quillomat_start_test_servers() {
  local dir port
  dir="$(mktemp -d /tmp/quillomat-test-servers.XXXXXX)"
  chmod 755 "$dir"
  export QUILLOMAT_TEST_SERVERS_DIR="$dir"

  QUILLOMAT_PG_BIN="${QUILLOMAT_PG_BIN:-/usr/lib/postgresql/15/bin}"
  QUILLOMAT_PG_AS=()
  if [ -x "$QUILLOMAT_PG_BIN/initdb" ]; then
    mkdir -p "$dir/pg" "$dir/pgsock"
    if [ "$(id -u)" -eq 0 ]; then
      chown postgres: "$dir/pg" "$dir/pgsock"
      QUILLOMAT_PG_AS=(runuser -u postgres --)
    fi
    if "${QUILLOMAT_PG_AS[@]}" "$QUILLOMAT_PG_BIN/initdb" -D "$dir/pg" -U quillomat -A trust -E UTF8 \
         --locale=C --no-sync >"$dir/initdb.log" 2>&1; then
      local started=0
      for _ in 1 2 3; do
        port="$(quillomat_free_port)" || break
        if "${QUILLOMAT_PG_AS[@]}" "$QUILLOMAT_PG_BIN/pg_ctl" -D "$dir/pg" -l "$dir/pgsock/postgres.log" -w -t 20 \
             -o "-p $port -k $dir/pgsock -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
             start >/dev/null 2>&1; then
          started=1
          break
        fi
      done
      if [ "$started" -eq 1 ]; then
        export QUILLOMAT_TEST_POSTGRES="postgresql://quillomat@127.0.0.1:$port/postgres"
        echo "test servers: PostgreSQL on 127.0.0.1:$port"
      else
        echo "test servers: PostgreSQL did not start (see below); its tests are skipped" >&2
        cat "$dir/pgsock/postgres.log" >&2 2>/dev/null || true
      fi
    else
      echo "test servers: initdb failed; the PostgreSQL tests are skipped" >&2
      cat "$dir/initdb.log" >&2
    fi
  else
    echo "test servers: PostgreSQL is not installed ($QUILLOMAT_PG_BIN); its tests are skipped" >&2
  fi

  if command -v redis-server >/dev/null 2>&1; then
    local up=0
    for _ in 1 2 3; do
      port="$(quillomat_free_port)" || break
      redis-server --port "$port" --bind 127.0.0.1 --save '' --appendonly no --daemonize yes \
        --pidfile "$dir/redis.pid" --dir "$dir" --logfile "$dir/redis.log" >/dev/null 2>&1 || continue
      for _ in $(seq 1 50); do
        if redis-cli -h 127.0.0.1 -p "$port" ping 2>/dev/null | grep -q PONG; then
          up=1
          break
        fi
        sleep 0.1
      done
      [ "$up" -eq 1 ] && break
    done
    if [ "$up" -eq 1 ]; then
      export QUILLOMAT_TEST_REDIS="redis://127.0.0.1:$port/0"
      echo "test servers: Redis on 127.0.0.1:$port"
    else
      echo "test servers: Redis did not start; its tests are skipped" >&2
      cat "$dir/redis.log" >&2 2>/dev/null || true
    fi
  else
    echo "test servers: redis-server is not installed; its tests are skipped" >&2
  fi
}

quillomat_start_test_servers
