#!/usr/bin/env bash
# How the repositories' reads and removals cost as the data grows: runs
# bench/growth_bench (Release, in build-bench/) on FerretDB/PostgreSQL and
# on mongo-java-server, each started afresh on 127.0.0.1 and stopped at the
# end, then writes the table of medians into docs/performance.md (its
# bench:growth block) and draws docs/performance-growth.png.
#
#   VENDREL_BENCH_QUICK=1   500 and 2,000 records of each kind and 2
#                           timed calls, for trying the script out and for
#                           a machine too loaded for the full run
#
#   VENDREL_GROWTH_SERVERS="S ..."
#                           measure these servers only (default: both); the
#                           others' last results, kept in
#                           build-bench/growth-results/, stay in the table
#                           with the commit they were measured on
#
#   VENDREL_GROWTH_BUDGET_MS=N
#                           an operation is not timed at a size where one
#                           call would take over N ms (default 2000),
#                           judged from its last median growing linearly
#
# Without the budget, FerretDB/PostgreSQL alone would take days: every
# filter it cannot hand to PostgreSQL reads the whole collection into
# FerretDB, about two minutes a call at 10^6 records.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD

# say, die and the server helpers: scripts/lib/bench-common.sh.
script_name=bench-growth
source scripts/lib/bench-common.sh

bash scripts/install-deps.sh bench >/dev/null
# Debian's own Python, which sees Debian's matplotlib.
debian_python=/usr/bin/python3
"$debian_python" -c 'import matplotlib' 2>/dev/null || apt_install python3-matplotlib

build=$repo/build-bench
build_bench growth_bench

quick=${VENDREL_BENCH_QUICK:-0}
mode=()
[[ $quick == 1 ]] && mode=(quick)
results=$build/growth-results
mkdir -p "$results"
echo "${VENDREL_GROWTH_BUDGET_MS:-2000}" >"$results/budget.txt"
commit="$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs' || echo ' (with local changes)')"
for server in ${VENDREL_GROWTH_SERVERS:-ferretdb-postgresql mongo-java-server}; do
  say "$server"
  rm -f "$results/$server".*
  before=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$SECONDS
  "$build/bench/growth_bench" "$server" "${mode[@]}" >"$results/$server.jsonl.part"
  mv "$results/$server.jsonl.part" "$results/$server.jsonl"
  # What the report says of this server's run.
  printf '{"commit": "%s", "seconds": %d, "load_before": "%s", "load_after": "%s", "quick": %s}\n' \
    "$commit" $((SECONDS - start)) "$before" "$(cut -d' ' -f1-3 /proc/loadavg)" \
    "$([[ $quick == 1 ]] && echo true || echo false)" >"$results/$server.run.json"
done

"$debian_python" bench/growth_report.py --results "$results" --doc docs/performance.md
