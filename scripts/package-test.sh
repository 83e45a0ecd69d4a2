#!/usr/bin/env bash
# Checks what a finished build installs and packages: installs into a
# private prefix; builds the consumer in tests/consumer/ with find_package,
# with pkg-config and as a FetchContent subproject and runs each against
# both test databases; builds every C++ block of docs/library.md both ways;
# builds examples/coordinator/ with find_package and runs it on both; makes
# the Debian packages with cpack and checks their control fields, their
# file lists and sizes, the extracted loader, its man page (rendered with
# warnings on), the license and the systemd unit (with systemd-analyze,
# where installed). Writes only under BUILD_DIR/package-test/.
#
#   bash scripts/package-test.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
src=$PWD
build=$(cd "${1:-build}" && pwd) || exit 1
work=$build/package-test
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work/logs" "$work/tmp"
# The test servers keep their data here, cpack its staging area below.
export TMPDIR=$work/tmp

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
passed=0
failed=0

# check NAME COMMAND...: one check; its output goes to a log, shown on failure.
check() {
  local name=$1 log
  shift
  log=$work/logs/$(tr -c 'A-Za-z0-9_.-' _ <<<"$name").log
  if "$@" >"$log" 2>&1; then
    echo "ok - $name"
    passed=$((passed + 1))
  else
    echo "FAIL - $name (log: $log)"
    tail -n 40 "$log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
}

# has_lines LIST_FILE PATTERN...: every pattern matches a line of the list.
has_lines() {
  local list=$1 p
  shift
  for p in "$@"; do
    grep -qE -- "$p" "$list" || { echo "missing: $p"; return 1; }
  done
}
lacks_lines() {
  local list=$1 p
  shift
  for p in "$@"; do
    ! grep -E -- "$p" "$list" || { echo "unexpected: $p"; return 1; }
  done
}

# --- install ---------------------------------------------------------------
check "install into a private prefix" cmake --install "$build" --prefix "$prefix"
(cd "$prefix" && find . -type f -o -type l | sort) >"$work/installed.txt"
check "installed files" has_lines "$work/installed.txt" \
  '^\./bin/sample-loader$' \
  '^\./include/vendrel/coordinator/database/mongo/connection\.h$' \
  '^\./include/vendrel/coordinator/config/config\.h$' \
  '^\./include/vendrel/shared/model/repos\.h$' \
  '^\./include/vendrel/shared/utils/uuid\.h$' \
  '^\./lib[^/]*(/[^/]+)?/libvendrel_mongo\.a$' \
  '/cmake/vendrel/vendrel-config\.cmake$' \
  '/cmake/vendrel/vendrel-config-version\.cmake$' \
  '/cmake/vendrel/vendrel-targets\.cmake$' \
  '/pkgconfig/vendrel\.pc$' \
  '^\./share/man/man1/sample-loader\.1\.gz$'
# The public face, exactly: the headers the libraries' FILE_SETs name, as
# the build lists them. The internals that speak to the driver are not
# installed.
mapfile -t public_headers <"$build/public-headers.txt"
check "installed headers: the public face and nothing else" bash -c '
  diff -u <(printf "./include/vendrel/%s\n" "${@:2}" | sort) \
    <(grep "^\./include/" "$1" | sort)' - "$work/installed.txt" "${public_headers[@]}"
check "installed headers: no internal ones" lacks_lines "$work/installed.txt" '/(internal|testing)/'
# Each compiles on its own with the package include folder alone: no
# driver include path, no other header first.
header_alone() {
  local h
  for h in "${public_headers[@]}"; do
    printf '#include <vendrel/%s>\n' "$h" |
      c++ -std=c++20 -fsyntax-only -Wall -Werror -I"$prefix/include" -x c++ - ||
      { echo "does not compile alone: $h"; return 1; }
  done
}
check "installed headers: each compiles alone without the driver" header_alone
# Installed headers reach each other only through the vendrel/ prefix.
check "installed headers include only vendrel/ paths" \
  lacks_lines <(grep -rhE '^#include "' "$prefix/include") '^#include "(shared|coordinator)/'

pc_dir=$(dirname "$(find "$prefix" -name vendrel.pc | head -n1)")

# find_package with a version: the same major version and no newer minor.
mkdir -p "$work/version"
cat >"$work/version/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(vendrel_version_check LANGUAGES CXX)
find_package(vendrel ${WANT} CONFIG)
if(NOT "${vendrel_FOUND}" STREQUAL "${EXPECT}")
  message(FATAL_ERROR "find_package(vendrel ${WANT}): found ${vendrel_FOUND}, expected ${EXPECT}")
endif()
CMAKE
version_check() {
  local major=${version%%.*} minor want expect
  minor=${version#*.}
  minor=${minor%%.*}
  for want in "$major.$minor:1" "$version:1" "$major.$((minor + 1)):0" "$((major + 1)).0:0"; do
    expect=${want#*:}
    want=${want%:*}
    rm -rf "$work/version/build"
    cmake -S "$work/version" -B "$work/version/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DWANT="$want" -DEXPECT="$expect" || return 1
  done
}
check "find_package version: the same major.minor and $version found, the next minor and major not" \
  version_check

# --- consumers -------------------------------------------------------------
check "consumer with find_package: build" sh -c '
  cmake -S "$1/tests/consumer" -B "$2" -G Ninja -DCMAKE_PREFIX_PATH="$3" &&
  cmake --build "$2"' - "$src" "$work/find-package" "$prefix"
check "consumer with pkg-config: version" \
  env PKG_CONFIG_PATH="$pc_dir" sh -c '[ "$(pkg-config --modversion vendrel)" = "$1" ]' - "$version"
mkdir -p "$work/pkg-config"
check "consumer with pkg-config: build" \
  env PKG_CONFIG_PATH="$pc_dir" make -C "$work/pkg-config" \
  -f "$src/tests/consumer/Makefile" SRC_DIR="$src/tests/consumer"
check "consumer as a subproject: build" sh -c '
  cmake -S "$1/tests/consumer" -B "$2" -G Ninja -DVENDREL_SOURCE_DIR="$1" &&
  cmake --build "$2" --parallel 2' - "$src" "$work/subproject"
# A subproject builds its libraries, never its tests.
check "subproject builds no tests" \
  test ! -e "$work/subproject/_deps/vendrel-build/tests"

# The example in the README's "Use the library" builds as written.
readme_example() {
  mkdir -p "$work/readme"
  {
    echo '#include <vendrel/coordinator/database/mongo/connection.h>'
    echo 'int main() {'
    sed -n '/^auto \[factory, err\]/,/^(void)factory->Close();/p' "$src/README.md"
    echo 'return find_err ? 1 : 0;'
    echo '}'
  } >"$work/readme/app.cc"
  grep -q 'InitConnection' "$work/readme/app.cc" || { echo "no example in README.md"; return 1; }
  c++ -std=c++20 -Wall -Werror -o "$work/readme/app" "$work/readme/app.cc" \
    $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs vendrel)
}
check "README example: build" readme_example

# Every C++ block of the library guide, as scripts/doc-snippets.py makes
# them into files: the whole programs and one file of fragments, each built
# with pkg-config and with find_package. Compiler messages name the
# guide's lines.
guide_snippets_pkg_config() {
  local dir=$work/guide/pkg-config f
  mkdir -p "$dir"
  python3 "$src/scripts/doc-snippets.py" docs/library.md "$work/guide/src" >"$work/guide/files.txt" ||
    return 1
  while read -r f; do
    echo "build $f"
    c++ -std=c++20 -Wall -Werror -o "$dir/$(basename "$f" .cc)" "$f" \
      $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs vendrel) || return 1
  done <"$work/guide/files.txt"
}
check "library guide: every C++ block builds with pkg-config" guide_snippets_pkg_config
check "library guide: every C++ block builds with find_package" sh -c '
  cmake -S "$1/guide/src" -B "$1/guide/find-package" -G Ninja -DCMAKE_PREFIX_PATH="$2" \
    -DCMAKE_CXX_FLAGS="-Wall -Werror" &&
  cmake --build "$1/guide/find-package" --parallel 2' - "$work" "$prefix"
# The guide's driver log program routes, silences and restores the
# driver's log and ends cleanly, built either way.
guide_driver_log() {
  local f=$(grep -l 'SetDriverLog' "$work"/guide/src/program_*.cc | head -n1) name
  [[ -n $f ]] || { echo "no program of the guide sets the driver log"; return 1; }
  name=$(basename "$f" .cc)
  "$work/guide/pkg-config/$name" && "$work/guide/find-package/$name"
}
check "library guide: the driver log program runs" guide_driver_log

for consumer in find-package pkg-config subproject; do
  for server in ferretdb mongo-java-server; do
    check "consumer ($consumer) stores and finds a check on $server" \
      "$build/tests/support/run_with_server" "$server" "$work/$consumer/consumer"
  done
done

# --- the example coordinator -----------------------------------------------
check "example coordinator: build" sh -c '
  cmake -S "$1/examples/coordinator" -B "$2" -G Ninja -DCMAKE_PREFIX_PATH="$3" \
    -DCMAKE_CXX_FLAGS="-Wall -Werror" &&
  cmake --build "$2"' - "$src" "$work/example" "$prefix"
# example_on SERVER PATTERN...: runs the example against a fresh SERVER; it
# must exit 0 and print a line matching each pattern. run_with_server adds
# the bare address, which the shell makes a connection string. Its
# standard error, where errors go, is shown with its output.
example_on() {
  local server=$1 out=$work/example/$1.out
  shift
  "$build/tests/support/run_with_server" "$server" \
    sh -c 'exec "$0" "mongodb://$1/vendrel_example"' "$work/example/coordinator" \
    >"$out" 2>"$out.err"
  local status=$?
  cat "$out"
  sed 's/^/stderr: /' "$out.err"
  ((status == 0)) || { echo "exit status $status"; return 1; }
  has_lines "$out" "$@" &&
    lacks_lines "$out.err" ' failed: |: timed out: |: no server available'
}
# Three threads, one subject each: every state stored once, by this
# coordinator.
check "example coordinator on mongo-java-server" example_on mongo-java-server \
  '^web-01 / front page: OK$' \
  '^web-01 / disk space: Warning$' \
  '^db-01 / disk space: Critical$' \
  '^mail-01: no check applies$' \
  '^status summary of linux: 0 ok, 1 warning, 1 critical$' \
  '^status summary of web\+linux: 0 ok, 1 warning, 0 critical$' \
  '^coordinator [0-9a-f-]{36} \(this one\) owns 3 check states$' \
  '^critical check states: 1$'
# FerretDB, on either backend, refuses the summary's "$max": the example
# tells that refusal (kind Refused, FerretDB's NotImplemented) from a
# failure and goes on.
for server in ferretdb ferretdb-postgresql; do
  check "example coordinator on $server" example_on "$server" \
    '^db-01 / disk space: Critical$' \
    '^mail-01: no check applies$' \
    '^status summary of linux: refused by this server: Refused: .*\$max.*\(server code 238\)$' \
    '^coordinator [0-9a-f-]{36} \(this one\) owns 3 check states$' \
    '^critical check states: 1$'
done
# A server that never answers: the bound of the connection string runs
# out, and the example says so on standard error alone.
example_unreachable() {
  local out=$work/example/unreachable
  "$work/example/coordinator" \
    "mongodb://127.0.0.1:1/vendrel_example?serverSelectionTimeoutMS=500" >"$out.out" 2>"$out.err"
  local status=$?
  cat "$out.out" "$out.err"
  ((status == 1)) || { echo "exit status $status"; return 1; }
  [[ ! -s $out.out ]] || { echo "standard output is not empty"; return 1; }
  has_lines "$out.err" '^connect: timed out: '
}
check "example coordinator: a server that never answers is reported as timed out" \
  example_unreachable

# --- Debian packages -------------------------------------------------------
check "cpack -G DEB" sh -c 'cd "$1" && cpack -G DEB -B "$2"' - "$build" "$work/deb"
loader_deb=$(ls "$work"/deb/vendrel-sample-loader_*.deb 2>/dev/null | head -n1)
dev_deb=$(ls "$work"/deb/libvendrel-dev_*.deb 2>/dev/null | head -n1)

check "loader package: control fields" sh -c '
  dpkg-deb -I "$1" &&
  [ "$(dpkg-deb -f "$1" Package)" = vendrel-sample-loader ] &&
  [ "$(dpkg-deb -f "$1" Version)" = "$2" ] &&
  [ "$(dpkg-deb -f "$1" Architecture)" = "$(dpkg --print-architecture)" ] &&
  dpkg-deb -f "$1" Depends | grep -q "libmongoc-1.0-0 (>= " &&
  dpkg-deb -f "$1" Depends | grep -q "libc6 (>= " &&
  dpkg-deb -f "$1" Depends | grep -q "libsasl2-2 (>= "' - "${loader_deb:-none}" "$version"
check "dev package: control fields" sh -c '
  dpkg-deb -I "$1" &&
  [ "$(dpkg-deb -f "$1" Package)" = libvendrel-dev ] &&
  [ "$(dpkg-deb -f "$1" Version)" = "$2" ] &&
  dpkg-deb -f "$1" Depends | grep -q "libmongoc-dev (>= 1.23)"' - "${dev_deb:-none}" "$version"

dpkg-deb -c "${loader_deb:-none}" 2>&1 | awk '{print $NF}' >"$work/loader-files.txt"
dpkg-deb -c "${dev_deb:-none}" 2>&1 | awk '{print $NF}' >"$work/dev-files.txt"
check "loader package: files" has_lines "$work/loader-files.txt" \
  '^\./usr/bin/sample-loader$' \
  '^\./usr/share/man/man1/sample-loader\.1\.gz$' \
  '^\./usr/share/doc/vendrel-sample-loader/copyright$' \
  '^\./usr/share/doc/vendrel-sample-loader/operators\.md$' \
  '^\./usr/share/doc/vendrel-sample-loader/examples/coordinator\.conf\.json$' \
  '^\./usr/share/doc/vendrel-sample-loader/examples/vendrel-sample-data\.service$'
check "loader package: no development files" \
  lacks_lines "$work/loader-files.txt" '^\./usr/include/' '\.a$' '/cmake/' '/pkgconfig/'
check "dev package: files" has_lines "$work/dev-files.txt" \
  '^\./usr/include/vendrel/coordinator/database/mongo/connection\.h$' \
  '^\./usr/include/vendrel/shared/model/repos\.h$' \
  '^\./usr/lib/([^/]+/)?libvendrel_(utils|model|mongo|config|database)\.a$' \
  '^\./usr/lib/([^/]+/)?cmake/vendrel/vendrel-config\.cmake$' \
  '^\./usr/lib/([^/]+/)?pkgconfig/vendrel\.pc$' \
  '^\./usr/share/doc/libvendrel-dev/copyright$'
check "dev package: no loader" lacks_lines "$work/dev-files.txt" '^\./usr/bin/'
# Static libraries as Debian ships them: code without debug information,
# which made the package 27 MB; 3 MB leaves room to grow.
dev_size() {
  local kib
  kib=$(dpkg-deb -f "$1" Installed-Size) || return 1
  echo "Installed-Size: $kib KiB"
  ((kib > 0 && kib < 3072))
}
check "dev package: installed size under 3 MB" dev_size "${dev_deb:-none}"

root=$work/root
check "extract the loader package" dpkg-deb -x "${loader_deb:-none}" "$root"
check "extracted loader: --version" sh -c '
  out=$("$1/usr/bin/sample-loader" --version) || exit 1
  printf "%s\n" "$out"
  printf "%s\n" "$out" | head -n1 | grep -q "^Vendrel Coordinator v$2 ("' - "$root" "$version"
check "extracted man page" sh -c \
  'gzip -dc "$1/usr/share/man/man1/sample-loader.1.gz" | grep -q "^\.TH SAMPLE-LOADER 1"' - "$root"
check "extracted man page: the project's version" sh -c \
  'gzip -dc "$1/usr/share/man/man1/sample-loader.1.gz" |
    grep -qF "\"Vendrel Coordinator $2\""' - "$root" "$version"
# man reports troff's warnings (a line it cannot adjust, a bad request) on
# standard error but still exits 0: any word there fails.
man_warnings() {
  local width out
  for width in 80 72 100; do
    out=$(MANWIDTH=$width man --warnings -l "$1" 2>&1 >/dev/null) || { echo "$out"; return 1; }
    [[ -z $out ]] || { echo "at $width columns: $out"; return 1; }
  done
}
check "extracted man page: renders at 80, 72 and 100 columns without a warning" \
  man_warnings "$root/usr/share/man/man1/sample-loader.1.gz"
check "both packages: Maintainer is the project, with no address" sh -c '
  for deb in "$@"; do
    [ "$(dpkg-deb -f "$deb" Maintainer)" = "Vendrel contributors" ] || exit 1
  done' - "${loader_deb:-none}" "${dev_deb:-none}"

# The license: LICENSE is the Apache License 2.0 and both packages carry it
# in their copyright file.
check "extract the dev package" dpkg-deb -x "${dev_deb:-none}" "$work/dev-root"
license_check() {
  grep -q 'Apache License' "$src/LICENSE" && grep -q 'Version 2.0, January 2004' "$src/LICENSE" ||
    { echo "LICENSE is not the Apache License 2.0"; return 1; }
  if [[ -f /usr/share/common-licenses/Apache-2.0 ]]; then
    cmp "$src/LICENSE" /usr/share/common-licenses/Apache-2.0 || return 1
  fi
  local f
  for f in "$root/usr/share/doc/vendrel-sample-loader/copyright" \
    "$work/dev-root/usr/share/doc/libvendrel-dev/copyright"; do
    has_lines "$f" '^Format: https://www\.debian\.org/doc/packaging-manuals/copyright-format/1\.0/$' \
      '^Copyright: .*Vendrel contributors$' '^License: Apache-2\.0$' \
      '/usr/share/common-licenses/Apache-2\.0' || { echo "in $f"; return 1; }
  done
}
check "license: LICENSE and both copyright files" license_check
no_debug_info() {
  local lib libs=()
  mapfile -t libs < <(find "$work/dev-root/usr/lib" -name 'libvendrel_*.a')
  ((${#libs[@]} == 5)) || { echo "expected 5 libraries, found ${#libs[@]}"; return 1; }
  for lib in "${libs[@]}"; do
    echo "$lib"
    ! objdump -h "$lib" | grep -E '\.debug_' || { echo "debug information in $lib"; return 1; }
  done
}
check "dev package: the static libraries carry no debug information" no_debug_info

# The systemd unit the operators' guide shows is the one the package ships,
# and systemd accepts it with the package's files in place.
unit=vendrel-sample-data.service
shipped_unit=$root/usr/share/doc/vendrel-sample-loader/examples/$unit
docs_unit() {
  awk '/^```ini$/ {on = 1; next} on && /^```$/ {exit} on' \
    "$root/usr/share/doc/vendrel-sample-loader/operators.md" | diff -u - "$shipped_unit"
}
check "operators.md shows the shipped systemd unit" docs_unit
unit_verify() {
  local r=$work/unit-root units=/usr/lib/systemd/system
  [[ -d $units ]] || units=/lib/systemd/system
  grep -qx 'ExecStart=/usr/bin/sample-loader .*' "$shipped_unit" ||
    { echo "ExecStart does not run /usr/bin/sample-loader"; return 1; }
  # The extracted package, the system's own units beside it (the unit
  # names their targets), and the unit where an operator puts it.
  rm -rf "$r" && mkdir -p "$r/usr/lib/systemd" "$r/etc/systemd/system" &&
    cp -a "$root/." "$r/" && cp -a "$units" "$r/usr/lib/systemd/" &&
    cp "$shipped_unit" "$r/etc/systemd/system/" || return 1
  # A misspelt setting is only a warning to systemd: any word fails here.
  local out
  out=$(systemd-analyze verify --root="$r" "$unit" 2>&1) || { echo "$out"; return 1; }
  [[ -z $out ]] || { echo "$out"; return 1; }
}
if command -v systemd-analyze >/dev/null; then
  check "systemd unit: systemd-analyze verify against the extracted package" unit_verify
else
  echo "skip - systemd unit: systemd-analyze is not installed"
fi

echo "package: $passed passed, $failed failed"
((failed == 0))
