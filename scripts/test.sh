#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and
# each database test against FerretDB (SQLite), mongo-java-server and
# FerretDB on PostgreSQL, which the test programs start themselves on free
# 127.0.0.1 ports.
#
# A second pass builds with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs the tests again. It runs in CI (CI=true) or when
# VENDREL_SANITIZE_PASS=1; VENDREL_SANITIZE_PASS=0 turns it off.
#
# Last, each fuzz target runs for a short time (see the fuzzing block).
#
# Extra arguments go to ctest, e.g. `bash scripts/test.sh -L ferretdb`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh test

jobs=$(nproc 2>/dev/null || echo 2)
status=0

# run_pass NAME BUILD_DIR CMAKE_ARGS... -- CTEST_ARGS...
run_pass() {
  local name=$1 dir=$2
  shift 2
  local cmake_args=()
  while (($#)) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
  (($#)) && shift
  echo "== $name: configure and build in $dir/"
  if ! cmake -S . -B "$dir" -G Ninja --log-level=WARNING "${cmake_args[@]}" \
    || ! cmake --build "$dir" --parallel "$jobs"; then
    echo "== $name: build failed" >&2
    status=1
    return
  fi
  echo "== $name: tests"
  if ! ctest --test-dir "$dir" --output-on-failure --no-tests=error --parallel "$jobs" "$@"; then
    status=1
  fi
}

run_pass "release" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- "$@"

# --- package: install, consumers, Debian packages ------------------------
# On the release build: install into build/package-test/prefix, build and
# run tests/consumer/ (find_package, pkg-config, FetchContent), cpack -G DEB
# and check the packages. VENDREL_PACKAGE_PASS=0 skips it.
if [[ ${VENDREL_PACKAGE_PASS:-1} != 0 ]]; then
  echo "== package: install, consumers, Debian packages"
  if ! bash scripts/package-test.sh build; then
    echo "== package: FAILED" >&2
    status=1
  fi
fi
# --- end of package ------------------------------------------------------

sanitize=${VENDREL_SANITIZE_PASS:-}
if [[ -z $sanitize && ${CI:-} == true ]]; then sanitize=1; fi
if [[ $sanitize == 1 ]]; then
  # Only our own programs are instrumented; the servers they start are not.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_pass "sanitizers" build-asan -DCMAKE_BUILD_TYPE=Debug -DVENDREL_SANITIZE=ON -- "$@"
fi

# --- ThreadSanitizer pass ----------------------------------------------------
# The tests that use contexts from several threads, the connection tests,
# the wait for a server (probes on threads of their own) and the driver's
# log route,
# built with ThreadSanitizer into build-tsan/. Runs in CI (CI=true) or when
# VENDREL_TSAN_PASS=1; VENDREL_TSAN_PASS=0 turns it off. The C driver is not
# instrumented: its own memory accesses are not seen, its locks are.
tsan=${VENDREL_TSAN_PASS:-}
if [[ -z $tsan && ${CI:-} == true ]]; then tsan=1; fi
if [[ $tsan == 1 ]]; then
  tsan_tests=(connection_test contexts_test threads_test pool_test server_wait_test driver_log_test)
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
  echo "== threads: configure and build in build-tsan/"
  if ! cmake -S . -B build-tsan -G Ninja --log-level=WARNING \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENDREL_TSAN=ON \
    || ! cmake --build build-tsan --parallel "$jobs" --target "${tsan_tests[@]}"; then
    echo "== threads: build failed" >&2
    status=1
  else
    echo "== threads: tests"
    # Database tests carry the server's name after a dot, unit tests none.
    tsan_regex="^($(IFS='|'; echo "${tsan_tests[*]}"))(\\.|\$)"
    if ! ctest --test-dir build-tsan --output-on-failure --no-tests=error \
        --parallel "$jobs" -R "$tsan_regex"; then
      status=1
    fi
  fi
fi
# --- end of the ThreadSanitizer pass -------------------------------------------

# ---- Fuzzing -------------------------------------------------------------
# Each libFuzzer target that fuzz/CMakeLists.txt makes runs for a short fixed
# time over a copy of its kept corpus (scripts/fuzz.sh, clang from
# scripts/install-deps.sh); a crash, hang, leak, undefined behaviour or
# broken property fails the run. In CI (CI=true) or with
# VENDREL_FUZZ_PASS=1; VENDREL_FUZZ_PASS=0 turns it off.
# VENDREL_FUZZ_SECONDS is the time per target (default 20).
fuzz=${VENDREL_FUZZ_PASS:-}
if [[ -z $fuzz && ${CI:-} == true ]]; then fuzz=1; fi
if [[ $fuzz == 1 ]]; then
  fuzz_seconds=${VENDREL_FUZZ_SECONDS:-20}
  echo "== fuzzing: ${fuzz_seconds}s per target"
  if ! bash scripts/fuzz.sh "$fuzz_seconds"; then
    echo "== fuzzing FAILED" >&2
    status=1
  fi
fi
# ---- End of fuzzing ------------------------------------------------------

if ((status)); then
  echo "== some tests or builds FAILED" >&2
fi
exit "$status"
