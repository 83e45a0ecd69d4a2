// Where the test programs find the things they run: the test database
// servers and the built sample-loader. Each can be overridden by an
// environment variable; ctest sets them from the CMake configuration.
#pragma once

#include <string>

namespace vendrel::testsupport {

// $VENDREL_CACHE, else ~/.cache/vendrel (where scripts/install-deps.sh
// builds the servers).
std::string CacheDir();

// $VENDREL_FERRETDB_BIN, else the FerretDB binary in CacheDir().
std::string FerretDBBinary();

// $VENDREL_MONGO_JAVA_SERVER_JAR, else the launcher jar in CacheDir().
std::string MongoJavaServerJar();

// $VENDREL_POSTGRESQL_BIN_DIR, else the bin directory of the newest
// PostgreSQL under /usr/lib/postgresql (Debian's layout); empty if none.
std::string PostgreSQLBinDir();

// $VENDREL_JAVA, else $JAVA_HOME/bin/java when present, else "java".
std::string JavaBinary();

// The root of the source tree, for files the tests read from it.
std::string SourceDir();

// $VENDREL_SAMPLE_LOADER, else the path of the sample-loader target this
// support library was built with.
std::string SampleLoaderBinary();

}  // namespace vendrel::testsupport
