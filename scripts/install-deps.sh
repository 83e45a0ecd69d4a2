#!/usr/bin/env bash
# Installs what the project needs, in parts, and builds the test database
# servers into a cache. Safe to run again: it only installs what is missing
# and only rebuilds a server when its source changed.
#
#   install-deps.sh [PART...]     PART: build, ferretdb, test, bench, all
#                                 (default all)
#     build     compiler, CMake, Ninja, the MongoDB C driver, the JSON library
#     ferretdb  Go check and the FerretDB build (a MongoDB-wire database)
#     test      build and ferretdb, plus the test tools: googletest, the
#               scripted wire peer, openssl, clang (fuzzing), valgrind,
#               systemd (systemd-analyze), man-db, PostgreSQL (FerretDB's
#               other backend), and Java and Maven for mongo-java-server
#     bench     test, plus Google Benchmark and hyperfine
#
#   VENDREL_CACHE   where the servers are kept (default ~/.cache/vendrel)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${VENDREL_CACHE:-$HOME/.cache/vendrel}
ferretdb_version=$(sed -n '/^[^#]/{p;q}' "$repo/tools/ferretdb.version")
export DEBIAN_FRONTEND=noninteractive

say() { printf 'install-deps: %s\n' "$*"; }
die() { printf 'install-deps: error: %s\n' "$*" >&2; exit 1; }

sudo_cmd=()
if [[ $EUID -ne 0 ]]; then
  command -v sudo >/dev/null || die "not root and no sudo: cannot install packages"
  sudo_cmd=(sudo)
fi

apt_updated=0
apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  if ((!apt_updated)); then
    "${sudo_cmd[@]}" apt-get update -qq >/dev/null
    apt_updated=1
  fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# --- which parts -----------------------------------------------------------
want_build=0 want_ferretdb=0 want_test=0 want_bench=0
(($#)) || set -- all
for part in "$@"; do
  case $part in
    build) want_build=1 ;;
    ferretdb) want_ferretdb=1 ;;
    test) want_build=1 want_ferretdb=1 want_test=1 ;;
    bench | all) want_build=1 want_ferretdb=1 want_test=1 want_bench=1 ;;
    *) die "unknown part \"$part\" (expected build, ferretdb, test, bench or all)" ;;
  esac
done

# --- package lists, one a line ------------------------------------------------
# What building and running the loader takes (python3 runs scripts/wire-ping.py).
build_packages=(
  g++
  cmake
  ninja-build
  pkg-config
  git
  ca-certificates
  libmongoc-dev
  libbson-dev
  nlohmann-json3-dev
  python3
)
# The test suite, the fuzz targets, the memory checks and the package test
# (cpack's DEB generator runs dpkg-shlibdeps and file; make builds the
# pkg-config consumer; systemd-analyze checks the packaged unit; man renders
# the man page with warnings on). The tests run PostgreSQL themselves, under
# FerretDB, in a data folder of their own.
test_packages=(
  libgtest-dev
  googletest
  python3-mockupdb
  openssl
  clang
  libclang-rt-14-dev
  valgrind
  dpkg-dev
  file
  make
  systemd
  man-db
  postgresql
)
# The benchmarks.
bench_packages=(
  libbenchmark-dev
  hyperfine
)

if ((want_build)); then apt_install "${build_packages[@]}"; fi
if ((want_test)); then apt_install "${test_packages[@]}"; fi
if ((want_bench)); then apt_install "${bench_packages[@]}"; fi

# Java 17+ and Maven build and run mongo-java-server, which the tests and
# benchmarks use.
java_major() {
  java -version 2>&1 | sed -n 's/.* version "\([0-9]*\).*/\1/p' | head -n1
}
if ((want_test)); then
  if ! command -v javac >/dev/null || ! command -v mvn >/dev/null \
    || [[ $(java_major) -lt 17 ]]; then
    apt_install default-jdk-headless maven
  fi
  command -v mvn >/dev/null || die "maven (mvn) is missing"
  [[ $(java_major) -ge 17 ]] || die "Java 17 or newer is needed, found: $(java -version 2>&1 | head -n1)"
fi

mkdir -p "$cache"

# --- FerretDB -------------------------------------------------------------
install_ferretdb() {
# Go builds FerretDB; Debian's Go is too old for it, so it must come with the
# machine (/usr/local/go).
if ! command -v go >/dev/null && [[ -x /usr/local/go/bin/go ]]; then
  export PATH=/usr/local/go/bin:$PATH
fi
command -v go >/dev/null || die "Go 1.24 or newer is needed to build FerretDB (expected in /usr/local/go or on PATH)"
go_minor=$(go env GOVERSION | sed -n 's/^go1\.\([0-9]*\).*/\1/p')
[[ -n $go_minor && $go_minor -ge 24 ]] || die "Go 1.24 or newer is needed to build FerretDB, found $(go env GOVERSION)"

# `go install` of the module leaves out build/version/version.txt (it is made
# by `go generate` from git), and the binary then panics at start; so build it
# from a copy of the module source with that file written.
ferretdb_dir=$cache/ferretdb-$ferretdb_version
ferretdb_bin=$ferretdb_dir/ferretdb
if [[ ! -x $ferretdb_bin ]] || ! "$ferretdb_bin" --version >/dev/null 2>&1; then
  say "building FerretDB $ferretdb_version (takes a minute or two)"
  export GOTOOLCHAIN=local GOFLAGS=-buildvcs=false
  mod_json=$(cd "$cache" && go mod download -json "github.com/FerretDB/FerretDB@$ferretdb_version") \
    || die "could not download the FerretDB module: $mod_json"
  mod_dir=$(sed -n 's/^[[:space:]]*"Dir": "\(.*\)",$/\1/p' <<<"$mod_json")
  [[ -d $mod_dir ]] || die "could not download the FerretDB module: $mod_json"
  src=$cache/ferretdb-src-$ferretdb_version
  rm -rf "$src"
  cp -r "$mod_dir" "$src"
  chmod -R u+w "$src"
  echo "$ferretdb_version" >"$src/build/version/version.txt"
  mkdir -p "$ferretdb_dir"
  go_log=$ferretdb_dir/build.log
  if ! (cd "$src" && go build -trimpath -o "$ferretdb_bin.new" ./cmd/ferretdb) >"$go_log" 2>&1; then
    tail -n 40 "$go_log" >&2
    die "FerretDB build failed (log: $go_log)"
  fi
  mv -f "$ferretdb_bin.new" "$ferretdb_bin"
  rm -rf "$src"
  "$ferretdb_bin" --version >/dev/null 2>&1 || die "the built FerretDB does not start"
fi

say "FerretDB:          $ferretdb_bin"
}
if ((want_ferretdb)); then install_ferretdb; fi

# --- mongo-java-server ----------------------------------------------------
install_mongo_java_server() {
# Our launcher in tools/mongo-java-server, packed with its dependencies into
# one jar. The hash of its sources decides whether to rebuild.
mjs_tool=$repo/tools/mongo-java-server
mjs_dir=$cache/mongo-java-server
mjs_jar=$mjs_dir/mongo-java-server.jar
mjs_hash=$(cd "$mjs_tool" && find pom.xml src -type f -print0 | sort -z \
  | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
if [[ ! -f $mjs_jar || $(cat "$mjs_dir/source.sha256" 2>/dev/null) != "$mjs_hash" ]]; then
  say "building mongo-java-server launcher"
  build=$mjs_dir/build
  rm -rf "$build"
  mkdir -p "$build"
  cp -r "$mjs_tool/pom.xml" "$mjs_tool/src" "$build/"
  mvn_log=$mjs_dir/build.log
  if ! mvn -B -q -f "$build/pom.xml" package -DskipTests >"$mvn_log" 2>&1; then
    tail -n 40 "$mvn_log" >&2
    die "mongo-java-server build failed (log: $mvn_log)"
  fi
  cp "$build"/target/vendrel-mongo-java-server.jar "$mjs_jar.new"
  mv -f "$mjs_jar.new" "$mjs_jar"
  echo "$mjs_hash" >"$mjs_dir/source.sha256"
  rm -rf "$build"
fi

say "mongo-java-server: $mjs_jar"
}
if ((want_test)); then install_mongo_java_server; fi
