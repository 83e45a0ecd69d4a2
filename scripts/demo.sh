#!/usr/bin/env bash
# Installs what is missing, builds the sample-loader into build-demo/ and
# runs it against a MongoDB-wire database on 127.0.0.1:27017 (the loader's
# default). When none answers there, builds FerretDB if needed and starts it
# on that port for the run, keeping its data in .local/ferretdb-data/
# between runs. Installs no test or benchmark tools. Exits with the
# loader's status.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD

bash scripts/install-deps.sh build >/dev/null
cache=${VENDREL_CACHE:-$HOME/.cache/vendrel}
ferretdb_version=$(sed -n '/^[^#]/{p;q}' "$repo/tools/ferretdb.version")
ferretdb=${VENDREL_FERRETDB_BIN:-$cache/ferretdb-$ferretdb_version/ferretdb}

cmake -S . -B build-demo -G Ninja --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVENDREL_TESTS=OFF >/dev/null
cmake --build build-demo --target sample-loader >/dev/null

ferretdb_pid=
stop_ferretdb() {
  [[ -n $ferretdb_pid ]] || return 0
  kill -TERM "$ferretdb_pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$ferretdb_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$ferretdb_pid" 2>/dev/null || true
  wait "$ferretdb_pid" 2>/dev/null || true
  ferretdb_pid=
}
trap stop_ferretdb EXIT

if python3 scripts/wire-ping.py 127.0.0.1:27017; then
  echo "demo: using the database already answering on 127.0.0.1:27017"
elif (exec 3<>/dev/tcp/127.0.0.1/27017) 2>/dev/null; then
  echo "demo: something that is not a MongoDB-wire database holds 127.0.0.1:27017" >&2
  exit 1
else
  if [[ -z ${VENDREL_FERRETDB_BIN:-} ]]; then
    bash scripts/install-deps.sh ferretdb >/dev/null
  fi
  data=$repo/.local/ferretdb-data
  mkdir -p "$data" "$repo/.local"
  "$ferretdb" --handler=sqlite --sqlite-url="file:$data/" --state-dir="$data" \
    --listen-addr=127.0.0.1:27017 --debug-addr=- --telemetry=disable --log-level=WARN \
    >"$repo/.local/ferretdb.log" 2>&1 &
  ferretdb_pid=$!
  for _ in $(seq 300); do
    python3 scripts/wire-ping.py 127.0.0.1:27017 --timeout 1 && break
    if ! kill -0 "$ferretdb_pid" 2>/dev/null; then
      echo "demo: FerretDB did not start; its log:" >&2
      cat "$repo/.local/ferretdb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! python3 scripts/wire-ping.py 127.0.0.1:27017; then
    echo "demo: FerretDB did not answer on 127.0.0.1:27017; log: .local/ferretdb.log" >&2
    exit 1
  fi
  echo "demo: FerretDB on 127.0.0.1:27017, data in .local/ferretdb-data/"
fi

status=0
build-demo/vendrel/coordinator/cmd/sample-loader/sample-loader || status=$?
stop_ferretdb
exit "$status"
