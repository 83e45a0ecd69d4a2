# Sourced by the benchmark scripts (scripts/bench.sh, bench-fleet.sh,
# bench-growth.sh): installing what is missing, the Release build in
# build-bench/, and the test database servers started on free 127.0.0.1
# ports and stopped again. The script that sources it sets repo (the
# source tree, also the working directory) and script_name, which its
# messages start with.

say() { printf '%s: %s\n' "$script_name" "$*" >&2; }
die() { printf '%s: error: %s\n' "$script_name" "$*" >&2; exit 1; }

export DEBIAN_FRONTEND=noninteractive

# Where scripts/install-deps.sh put the servers, unless the environment
# names them.
cache=${VENDREL_CACHE:-$HOME/.cache/vendrel}
ferretdb_version=$(sed -n '/^[^#]/{p;q}' "$repo/tools/ferretdb.version")
ferretdb=${VENDREL_FERRETDB_BIN:-$cache/ferretdb-$ferretdb_version/ferretdb}
mjs_jar=${VENDREL_MONGO_JAVA_SERVER_JAR:-$cache/mongo-java-server/mongo-java-server.jar}

# apt_install PKG...: the Debian packages named, if any.
apt_install() {
  (($#)) || return 0
  local sudo_cmd=()
  [[ $EUID -eq 0 ]] || sudo_cmd=(sudo)
  say "installing $*"
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# build_bench TARGET...: a Release build of the targets in $build. With the
# tests, which some benchmarks build on (their servers), whatever an
# earlier configuration of the folder (scripts/bench-compare.sh) said.
build_bench() {
  say "building (Release) in build-bench/"
  cmake -S . -B "$build" -G Ninja --log-level=WARNING \
    -DCMAKE_BUILD_TYPE=Release -DVENDREL_BENCH=ON -DVENDREL_TESTS=ON >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target "$@" >/dev/null
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The servers started, stopped by stop_started (which the scripts also
# trap on EXIT).
pids=()
stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

# wait_for NAME PID PORT LOG
wait_for() {
  for _ in $(seq 600); do
    python3 scripts/wire-ping.py "127.0.0.1:$3" --timeout 1 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || { cat "$4" >&2; die "$1 exited before answering"; }
    sleep 0.1
  done
  die "$1 did not answer on 127.0.0.1:$3 (log: $4)"
}

# start_ferretdb NAME LOG BACKEND-ARGS...: FerretDB with the backend's
# arguments, once it answers; its port goes to started_port (not printed:
# a command substitution's subshell would own the server).
started_port=
start_ferretdb() {
  local name=$1 log=$2 port
  shift 2
  port=$(free_port)
  "$ferretdb" "$@" --listen-addr="127.0.0.1:$port" --debug-addr=- \
    --telemetry=disable --log-level=WARN >"$log" 2>&1 &
  pids+=($!)
  wait_for "$name" "$!" "$port" "$log"
  started_port=$port
}

# start_mongo_java_server LOG: the same for mongo-java-server.
start_mongo_java_server() {
  local port
  port=$(free_port)
  java -XX:+UseSerialGC -jar "$mjs_jar" "$port" >"$1" 2>&1 &
  pids+=($!)
  wait_for mongo-java-server "$!" "$port" "$1"
  started_port=$port
}
