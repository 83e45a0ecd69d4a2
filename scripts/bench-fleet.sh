#!/usr/bin/env bash
# A fleet of coordinators on one machine against one database: N processes
# of bench/fleet_coordinator.cc, each with T threads, for a bounded time,
# against
#   ferretdb-pg      FerretDB on PostgreSQL, one front end;
#   ferretdb-pg-x3   three FerretDB front ends on the same PostgreSQL, the
#                    coordinators spread over them in turn;
#   mongo-java-server  in memory.
# For each N: operations per second, latency percentiles per operation,
# errors, duplicate keys on upsert, writes lost or doubled (counted in the
# database afterwards), the sockets the server saw, the client's CPU per
# operation; and once per server the bare driver's CPU for the same writes.
# Writes the figures block of docs/fleet.md and docs/fleet.png.
#
# Builds Release into build-bench/. PostgreSQL runs as the unprivileged user
# nobody from a fresh folder under build-bench/fleet-data/ (it refuses root;
# under /tmp when nobody cannot reach the build dir);
# every server listens on 127.0.0.1 only and is stopped at the end, also on
# failure.
#
#   VENDREL_BENCH_QUICK=1   N in 1 4 16, 5 s each: for trying the script out
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD

# say, die and the server helpers: scripts/lib/bench-common.sh.
script_name=bench-fleet
source scripts/lib/bench-common.sh

bash scripts/install-deps.sh bench >/dev/null

debian_python=/usr/bin/python3
need_pkgs=()
"$debian_python" -c 'import matplotlib' 2>/dev/null || need_pkgs+=(python3-matplotlib)
compgen -G '/usr/lib/postgresql/*/bin/postgres' >/dev/null || need_pkgs+=(postgresql)
command -v ss >/dev/null || need_pkgs+=(iproute2)
command -v runuser >/dev/null || need_pkgs+=(util-linux)
apt_install "${need_pkgs[@]}"
pg_bin=$(dirname "$(ls -d /usr/lib/postgresql/*/bin/postgres | sort -V | tail -n 1)")

build=$repo/build-bench
build_bench fleet_coordinator
coordinator=$build/bench/fleet_coordinator

results=$build/fleet-results
data=$build/fleet-data
rm -rf "$results" "$data"
mkdir -p "$results" "$data"

quick=${VENDREL_BENCH_QUICK:-0}
if [[ $quick == 1 ]]; then
  fleet_sizes=(1 4 16) seconds=5
else
  fleet_sizes=(1 2 4 8 16 32 64) seconds=12
fi
threads=2 subjects=5 checks=4 twin_size=4

pg_data=
stop_servers() {
  stop_started
  if [[ -n $pg_data && -f $pg_data/postmaster.pid ]]; then
    runuser -u nobody -- "$pg_bin/pg_ctl" -D "$pg_data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  [[ $pg_data == /tmp/vendrel-fleet-pg.*/pg ]] && rm -rf "$(dirname "$pg_data")"
  pg_data=
}
trap stop_servers EXIT

# Established connections from clients to 127.0.0.1:PORT now.
sockets_to() {
  ss -Htn state established "( dport = :$1 )" | wc -l
}

# start_postgres: a fresh cluster owned by nobody, UTF8 and the C locale,
# TCP on 127.0.0.1 only, with the database FerretDB keeps its data in.
pg_port=
start_postgres() {
  pg_data=$data/pg
  # nobody must reach the folder; a build dir under a private home cannot
  # be reached, so the cluster goes to a fresh folder under /tmp then.
  if ! runuser -u nobody -- test -x "$data"; then
    pg_data=$(mktemp -d /tmp/vendrel-fleet-pg.XXXXXX)
    chmod 755 "$pg_data"
    pg_data=$pg_data/pg
  fi
  mkdir -p "$pg_data"
  chown nobody "$pg_data"
  chmod 700 "$pg_data"
  runuser -u nobody -- "$pg_bin/initdb" -D "$pg_data" -U ferret -A trust -E UTF8 --locale=C \
    >"$data/initdb.log" 2>&1 || { cat "$data/initdb.log" >&2; die "initdb failed"; }
  pg_port=$(free_port)
  # Commits are not flushed to disk: the figures are the database layer's
  # and the servers', not this machine's disk.
  runuser -u nobody -- "$pg_bin/pg_ctl" -D "$pg_data" -w -t 120 -l "$pg_data/server.log" \
    -o "-c listen_addresses=127.0.0.1 -p $pg_port -c unix_socket_directories='' -c fsync=off -c synchronous_commit=off -c max_connections=300" \
    start >/dev/null || { cat "$pg_data/server.log" >&2; die "PostgreSQL did not start"; }
  "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U ferret ferretdb
}

# start_front_end NAME: one FerretDB front end on PostgreSQL; its port
# goes to started_port.
start_front_end() {
  local dir=$data/$1
  mkdir -p "$dir"
  start_ferretdb "FerretDB $1" "$dir.log" --handler=postgresql \
    "--postgresql-url=postgres://ferret@127.0.0.1:$pg_port/ferretdb" --state-dir="$dir"
}

# db_name SERVER SIDE READS N: the database of one run.
db_name() {
  local server=$1
  echo "fleet_${server//-/_}_$2_$3_$4"
}

# run_fleet SERVER N SIDE READS PORT...: one bounded run; its results go to
# $results/SERVER/SIDE-READS-N/.
run_fleet() {
  local server=$1 n=$2 side=$3 reads=$4
  shift 4
  local ports=("$@")
  local out=$results/$server/$side-$reads-$n
  local db
  db=$(db_name "$server" "$side" "$reads" "$n")
  local first=mongodb://127.0.0.1:${ports[0]}/
  mkdir -p "$out"
  "$coordinator" prepare "$first" "$db"
  local barrier=$out/barrier
  mkdir -p "$barrier"
  local coord_pids=() i port
  for ((i = 0; i < n; i++)); do
    port=${ports[$((i % ${#ports[@]}))]}
    timeout --kill-after=10 $((seconds + 900)) \
      "$coordinator" run "mongodb://127.0.0.1:$port/" "$db" "$i" "$threads" "$subjects" \
      "$checks" "$barrier" "$seconds" "$side" "$reads" >"$out/c$i.json" 2>"$out/c$i.err" &
    coord_pids+=($!)
  done
  # Every coordinator has connected and stored its subjects and checks (at
  # most ten minutes), then all start at once.
  local waited=0
  while (($(find "$barrier" -name 'ready.*' | wc -l) < n)); do
    ((waited++ < 6000)) || die "$server N=$n: not every coordinator got ready"
    sleep 0.1
  done
  echo $(($(date +%s%3N) + 300)) >"$barrier/go.tmp"
  mv "$barrier/go.tmp" "$barrier/go"
  # The sockets, half way through the measured time.
  sleep "$(printf '%d.%03d' $((seconds / 2 + 0)) $(((seconds % 2) * 500 + 300)))"
  local seen=0
  for port in "${ports[@]}"; do seen=$((seen + $(sockets_to "$port"))); done
  local behind=0
  [[ -n $pg_port && $server == ferretdb* ]] && behind=$(sockets_to "$pg_port")
  local failed=0 pid
  for pid in "${coord_pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  "$coordinator" verify "$first" "$db" >"$out/stored.json"
  "$coordinator" drop "$first" "$db"
  printf '{"server":"%s","n":%d,"side":"%s","reads":%d,"seconds":%d,"threads":%d,"subjects":%d,"checks":%d,"sockets":%d,"backend_sockets":%d,"failed_processes":%d}\n' \
    "$server" "$n" "$side" "$reads" "$seconds" "$threads" "$subjects" "$checks" "$seen" \
    "$behind" "$failed" >"$out/run.json"
  say "$server N=$n $side: done ($failed processes failed)"
  ((failed == 0)) || { cat "$out"/c*.err >&2; die "$server N=$n: $failed coordinators failed"; }
}

# run_server SERVER PORT...: every fleet size, then the writes-only pair of
# the library and the bare driver at one size.
run_server() {
  local server=$1 n
  shift
  for n in "${fleet_sizes[@]}"; do run_fleet "$server" "$n" ours 1 "$@"; done
  run_fleet "$server" "$twin_size" ours 0 "$@"
  run_fleet "$server" "$twin_size" driver 0 "$@"
}

# The commit measured, taken now: the tree may change while the run goes on.
rev=$(git rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
[[ -z $(git status --porcelain --untracked-files=no 2>/dev/null) ]] || rev="$rev with uncommitted changes"
echo "$rev" >"$results/revision.txt"
uptime >"$results/load-before.txt"
started=$(date +%s)

say "PostgreSQL and FerretDB ($ferretdb_version)"
start_postgres
start_front_end ferretdb-a
fdb1=$started_port
# A FerretDB front end knows the databases that existed when it started: a
# database made through another one later is unknown to it, and its first
# write there fails ("relation _ferretdb_database_metadata already exists").
# So the three-front-end databases are made first, through the first one.
for n in "${fleet_sizes[@]}"; do
  "$coordinator" prepare "mongodb://127.0.0.1:$fdb1/" "$(db_name ferretdb-pg-x3 ours 1 "$n")"
done
for side in ours driver; do
  "$coordinator" prepare "mongodb://127.0.0.1:$fdb1/" "$(db_name ferretdb-pg-x3 "$side" 0 "$twin_size")"
done
start_front_end ferretdb-b
fdb2=$started_port
start_front_end ferretdb-c
fdb3=$started_port
run_server ferretdb-pg "$fdb1"
run_server ferretdb-pg-x3 "$fdb1" "$fdb2" "$fdb3"
stop_servers

say "mongo-java-server"
start_mongo_java_server "$data/mongo-java-server.log"
mjs=$started_port
run_server mongo-java-server "$mjs"
stop_servers

uptime >"$results/load-after.txt"
ended=$(date +%s)

"$debian_python" bench/fleet_report.py --results "$results" --doc docs/fleet.md \
  --seconds $((ended - started)) --quick "$quick"
