#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and
# each database test against both FerretDB and mongo-java-server, which the
# test programs start themselves on free 127.0.0.1 ports.
#
# A second pass builds with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs the tests again. It runs in CI (CI=true) or when
# VENDREL_SANITIZE_PASS=1; VENDREL_SANITIZE_PASS=0 turns it off.
#
# Extra arguments go to ctest, e.g. `bash scripts/test.sh -L ferretdb`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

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

if ((status)); then
  echo "== some tests or builds FAILED" >&2
fi
exit "$status"
