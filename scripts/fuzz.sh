#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each in turn over a copy of its
# seed corpus in fuzz/corpus/. The targets are those that fuzz/CMakeLists.txt
# makes (listed in build-fuzz/fuzz/targets.txt at configure time).
#
#   bash scripts/fuzz.sh [seconds-per-target]     (default 60)
#
# Inputs the fuzzer adds stay in build-fuzz/runs/<target>/corpus, never in
# the repository; a crashing input lands in build-fuzz/runs/<target>/ and
# its log beside it. Exits non-zero when a target crashes, hangs, leaks or
# hits undefined behaviour, or when the build fails.
#
#   FUZZ_TARGETS="fuzz_uuid fuzz_flags"   run only these
#   FUZZ_RSS_LIMIT_MB (default 2048), FUZZ_TIMEOUT (seconds per input, 10)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds-per-target]" >&2
  exit 2
fi
rss_limit=${FUZZ_RSS_LIMIT_MB:-2048}
timeout=${FUZZ_TIMEOUT:-10}

if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "== clang is missing; installing the dependencies"
  bash scripts/install-deps.sh test
fi

build=build-fuzz
echo "== configure and build in $build/"
cmake -S . -B "$build" -G Ninja --log-level=WARNING \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVENDREL_FUZZ=ON -DVENDREL_SANITIZE=ON -DVENDREL_TESTS=OFF
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  targets=($FUZZ_TARGETS)
else
  mapfile -t targets < "$build/fuzz/targets.txt"
fi
if ((${#targets[@]} == 0)); then
  echo "== no fuzz targets listed in $build/fuzz/targets.txt" >&2
  exit 1
fi
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
summary=()
for t in "${targets[@]}"; do
  run=$build/runs/$t
  rm -rf "$run"
  mkdir -p "$run/corpus"
  if [[ -d fuzz/corpus/$t ]]; then
    cp -R fuzz/corpus/"$t"/. "$run/corpus/"
  else
    echo "== $t: no kept corpus in fuzz/corpus/$t; starting from nothing"
  fi
  args=("$run/corpus" -max_total_time="$seconds" -rss_limit_mb="$rss_limit"
        -timeout="$timeout" -artifact_prefix="$run/" -print_final_stats=1)
  [[ -f fuzz/dict/$t.dict ]] && args+=(-dict="fuzz/dict/$t.dict")
  echo "== $t: ${seconds}s"
  rc=0
  "$build/fuzz/$t" "${args[@]}" >"$run/log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n1)
  artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$run/log" | tail -n1)
  if ((rc == 0)); then
    result="ok"
  else
    status=1
    result="FAILED (exit $rc)${artifact:+, input $artifact}; log $run/log"
    grep -m3 -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed|.*runtime error)' "$run/log" \
      | sed 's/^/   /' || true
  fi
  summary+=("$(printf '%-14s %12s execs  %s' "$t" "${execs:-?}" "$result")")
done

echo "== results"
printf '%s\n' "${summary[@]}"
exit "$status"
