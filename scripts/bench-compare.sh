#!/usr/bin/env bash
# Compares the stored-form benchmark of another revision with the working
# tree's, on this machine, side by side: builds document_bench of REV into
# build-compare/ and of the working tree into build-bench/, then runs the two
# in turns, ROUNDS times each, and prints per record and direction the ratio
# to hand-written libbson (median of 5 interleaved repetitions) of every
# round, then the instructions one call executes in each build (callgrind).
# The time ratios drift with the machine's load, which shows as the spread
# between rounds; the instruction counts do not.
#
#   bash scripts/bench-compare.sh REV [ROUNDS]   (ROUNDS defaults to 3)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD

rev=${1:?usage: bench-compare.sh REV [ROUNDS]}
rounds=${2:-3}
commit=$(git rev-parse --verify "$rev^{commit}")

bash scripts/install-deps.sh bench >/dev/null

build_bench() {  # SOURCE BUILD
  cmake -S "$1" -B "$2" -G Ninja --log-level=WARNING -DCMAKE_BUILD_TYPE=Release \
    -DVENDREL_BENCH=ON -DVENDREL_TESTS=OFF >/dev/null
  cmake --build "$2" --parallel "$(nproc)" --target document_bench >/dev/null
}

other=$repo/build-compare/${commit:0:12}
if [[ ! -x $other/build/bench/document_bench ]]; then
  echo "bench-compare: building document_bench of ${commit:0:12}" >&2
  rm -rf "$other"
  mkdir -p "$other/src"
  git archive "$commit" | tar -x -C "$other/src"
  build_bench "$other/src" "$other/build"
fi
echo "bench-compare: building document_bench of the working tree" >&2
build_bench "$repo" "$repo/build-bench"

echo "bench-compare: $rounds rounds" >&2
python3 bench/compare.py "$rounds" "${commit:0:12}" "$other/build/bench/document_bench" \
  "working tree" "$repo/build-bench/bench/document_bench"
