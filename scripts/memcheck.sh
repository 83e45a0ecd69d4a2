#!/usr/bin/env bash
# One whole sample-loader run under valgrind memcheck, against a FerretDB
# started here on a free 127.0.0.1 port with fresh data. Fails on any
# memcheck error, on definitely or indirectly lost bytes, and on a run that
# does not store all seven records.
#
#   bash scripts/memcheck.sh [build-dir]      (default: build)
#
# The build dir is configured and the loader built there if needed. Known
# leaks inside libraries that are not ours, if any, are suppressed by
# scripts/memcheck.supp, frame by frame; docs/reliability.md says why.
# VENDREL_FERRETDB_BIN overrides the server binary; MEMCHECK_ARGS adds
# valgrind options, e.g. --show-leak-kinds=all to list reachable blocks.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${1:-build}
ferretdb_version=$(sed -n '/^[^#]/{p;q}' tools/ferretdb.version)
ferretdb=${VENDREL_FERRETDB_BIN:-${VENDREL_CACHE:-$HOME/.cache/vendrel}/ferretdb-$ferretdb_version/ferretdb}
loader=$build/vendrel/coordinator/cmd/sample-loader/sample-loader

if ! command -v valgrind >/dev/null; then
  echo "== valgrind is missing; installing it"
  apt-get install -y --no-install-recommends valgrind >/dev/null
fi
if [[ ! -x $ferretdb ]]; then
  echo "== FerretDB is not at $ferretdb; building the dependencies"
  bash scripts/install-deps.sh test
fi
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target sample-loader --parallel 2

work=$(mktemp -d "${TMPDIR:-/tmp}/memcheck.XXXXXX")
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/data"
"$ferretdb" --handler=sqlite --sqlite-url="file:$work/data/" --state-dir="$work/data" \
  --listen-addr="127.0.0.1:$port" --debug-addr=- --telemetry=disable --log-level=WARN \
  >"$work/ferretdb.log" 2>&1 &
server_pid=$!
# A safety net for a slow start, not a measure of it.
for _ in $(seq 600); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "== FerretDB exited:" >&2
    cat "$work/ferretdb.log" >&2
    exit 1
  fi
  sleep 0.1
done

printf '{"MongoHost": "127.0.0.1:%s", "MongoDatabase": "memcheck"}\n' "$port" >"$work/conf.json"

args=(${MEMCHECK_ARGS:-} --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=1
      --track-origins=yes --num-callers=30 --log-file="$work/valgrind.log")
[[ -f scripts/memcheck.supp ]] && args+=(--suppressions=scripts/memcheck.supp)

echo "== valgrind ${args[*]} $loader -c conf.json  (FerretDB on 127.0.0.1:$port)"
status=0
valgrind "${args[@]}" "$loader" -c "$work/conf.json" >"$work/out" 2>"$work/err" || status=$?

sed -n '/HEAP SUMMARY/,$p' "$work/valgrind.log" | sed 's/^==[0-9]*== //'
created=$(grep -c ' Created \(check\|alert\) ' "$work/err" || true)
echo "== exit status $status; $created of 7 records created"
if ((status != 0 || created != 7)); then
  echo "== memcheck FAILED" >&2
  grep -v '^==[0-9]*== *$' "$work/valgrind.log" | sed -n '1,200p' >&2
  cat "$work/err" >&2
  exit 1
fi
echo "== memcheck ok"
