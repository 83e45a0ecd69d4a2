#!/usr/bin/env bash
# Runs the benchmarks and writes their figures into docs/performance.md.
#
#   1. stored form: ToDocument/FromDocument against hand-written libbson
#      (Google Benchmark);
#   2. repository overhead: CheckRepo::Create and
#      CheckStateRepo::CountInRolesByStatus against the same work through the
#      bare C driver, on mongo-java-server;
#   3. the whole program: sample-loader against a minimal C program and a
#      Node.js script doing the same job (hyperfine), on FerretDB, and the
#      loader's peak resident memory;
#   4. contexts on threads: CheckRepo::Create and CheckStateRepo::Find with
#      1, 2, 4 and 8 threads, each with its own context, against bare pool
#      clients on as many threads (Google Benchmark), on mongo-java-server;
#      drawn as docs/performance-threads.png.
#
# Builds Release into build-bench/, starts FerretDB and mongo-java-server on
# free 127.0.0.1 ports with fresh data under build-bench/bench-data/, stops
# them at the end. Each figure is a ratio of two things timed in the same
# run. Prints one line per figure.
#
#   VENDREL_BENCH_QUICK=1   fewer repetitions, for trying the script out
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD

# say, die and the server helpers: scripts/lib/bench-common.sh.
script_name=bench
source scripts/lib/bench-common.sh

bash scripts/install-deps.sh bench >/dev/null

# What only the benchmarks need: GNU time for peak memory, Node.js and npm
# for the driver baseline (any Node.js 16.20 or newer will do), matplotlib
# for the thread curve.
need_pkgs=()
[[ -x /usr/bin/time ]] || need_pkgs+=(time)
command -v node >/dev/null || need_pkgs+=(nodejs)
command -v npm >/dev/null || need_pkgs+=(npm)
# Debian's own Python, which sees Debian's matplotlib (another python3 may
# come first on PATH).
debian_python=/usr/bin/python3
"$debian_python" -c 'import matplotlib' 2>/dev/null || need_pkgs+=(python3-matplotlib)
apt_install "${need_pkgs[@]}"

# The Node.js driver, exactly as locked; reinstalled only when the lock
# file changed.
node_dir=$repo/bench/node
if ! cmp -s "$node_dir/package-lock.json" "$node_dir/node_modules/.vendrel-lock" 2>/dev/null; then
  say "installing the Node.js MongoDB driver (npm ci)"
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$node_dir/package-lock.json" "$node_dir/node_modules/.vendrel-lock"
fi

build=$repo/build-bench
build_bench sample-loader document_bench db_bench minimal_loader threads_bench

results=$build/bench-results
data=$build/bench-data
rm -rf "$results" "$data"
mkdir -p "$results" "$data/ferretdb"

trap stop_started EXIT

# FerretDB, SQLite backend. Without synchronous(OFF) every commit waits for
# a disk flush, and the whole-program figures would time this machine's disk.
start_ferretdb FerretDB "$data/ferretdb.log" --handler=sqlite \
  "--sqlite-url=file:$data/ferretdb/?_pragma=synchronous(OFF)" --state-dir="$data/ferretdb"
fdb_port=$started_port

start_mongo_java_server "$data/mongo-java-server.log"
mjs_port=$started_port

quick=${VENDREL_BENCH_QUICK:-0}
if [[ $quick == 1 ]]; then
  gb_reps=3 gb_time=0.05 creates_n=2000 creates_rounds=2 count_reps=3 hf_runs=10 rss_runs=5
  threads_time=0.1
else
  gb_reps=10 gb_time=0.2 creates_n=10000 creates_rounds=4 count_reps=10 hf_runs=40 rss_runs=20
  threads_time=0.5
fi

uptime >"$results/load-before.txt"
started=$(date +%s)

# 1. Stored form.
say "stored form: Google Benchmark, $gb_reps repetitions, interleaved"
"$build/bench/document_bench" --benchmark_min_time="$gb_time" \
  --benchmark_repetitions="$gb_reps" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/document.json" --benchmark_out_format=json \
  >"$results/document.txt" 2>&1

# 2. Repository overhead, on mongo-java-server: FerretDB lacks "$max" in
# "$group", and its upsert by a binary _id reads the whole collection, so
# 10,000 of them would time FerretDB alone.
mjs=127.0.0.1:$mjs_port
say "repository: $creates_n creates x $creates_rounds rounds each side"
"$build/bench/db_bench" creates "$mjs" "$creates_n" "$creates_rounds" 2 \
  >"$results/creates.json" 2>"$results/creates.log"
say "repository: worst status by role over 100,000 check states, $count_reps calls each side"
"$build/bench/db_bench" count "$mjs" 100000 "$count_reps" 3 \
  >"$results/count.json" 2>"$results/count.log"

# 3. The whole program, each run against a freshly dropped database.
fdb=127.0.0.1:$fdb_port
db=VendrelBench
conf=$data/coordinator.conf.json
printf '{"MongoHost": "%s", "MongoDatabase": "%s"}\n' "$fdb" "$db" >"$conf"
loader=$build/vendrel/coordinator/cmd/sample-loader/sample-loader
minimal=$build/bench/minimal_loader
node_script=$node_dir/loader.js
"$loader" -c "$conf" >/dev/null 2>"$results/loader-check.txt" \
  || { cat "$results/loader-check.txt" >&2; die "sample-loader failed"; }
[[ $(grep -c '^.* Created ' "$results/loader-check.txt") == 7 ]] \
  || { cat "$results/loader-check.txt" >&2; die "sample-loader did not store seven records"; }
say "whole program: hyperfine, $hf_runs runs each after warm-up"
hyperfine -N --style basic --warmup 5 --runs "$hf_runs" \
  --prepare "$build/bench/db_bench drop $fdb $db" \
  --export-json "$results/hyperfine.json" \
  -n sample-loader "$loader -c $conf" \
  -n minimal-c "$minimal $fdb $db" \
  -n node-driver "node $node_script $fdb $db" >"$results/hyperfine.txt"

say "whole program: peak resident memory, $rss_runs runs each"
: >"$results/rss.txt"
for _ in $(seq "$rss_runs"); do
  for prog in sample-loader minimal-c; do
    "$build/bench/db_bench" drop "$fdb" "$db"
    if [[ $prog == sample-loader ]]; then cmd=("$loader" -c "$conf"); else cmd=("$minimal" "$fdb" "$db"); fi
    kb=$(/usr/bin/time -v "${cmd[@]}" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
    echo "$prog $kb" >>"$results/rss.txt"
  done
done

# 4. Contexts on threads, on mongo-java-server (FerretDB's upserts read the
# whole collection, see above).
say "threads: Google Benchmark, 1 to 8 threads, $gb_reps repetitions, interleaved"
"$build/bench/threads_bench" "$mjs" --benchmark_min_time="$threads_time" \
  --benchmark_repetitions="$gb_reps" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/threads.json" --benchmark_out_format=json \
  >"$results/threads.txt" 2>&1 \
  || { cat "$results/threads.txt" >&2; die "threads_bench failed"; }

uptime >"$results/load-after.txt"
ended=$(date +%s)
stop_started

"$debian_python" bench/report.py --results "$results" --doc docs/performance.md \
  --seconds $((ended - started)) --quick "$quick"
