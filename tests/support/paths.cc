/*
 * Locates the programs and folders the tests need, preferring an environment variable over a
 * computed default. Only the PostgreSQL and Java lookups probe for executables; other paths are
 * returned whether or not anything exists there.
 */
#include "tests/support/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vendrel::testsupport {
namespace {

// A variable set to the empty text counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

}  // namespace

std::string CacheDir() {
  const char* home = std::getenv("HOME");
  return EnvOr("VENDREL_CACHE",
               std::string(home != nullptr ? home : "/root") + "/.cache/vendrel");
}

std::string FerretDBBinary() {
  return EnvOr("VENDREL_FERRETDB_BIN",
               CacheDir() + "/ferretdb-" VENDREL_FERRETDB_VERSION "/ferretdb");
}

std::string MongoJavaServerJar() {
  return EnvOr("VENDREL_MONGO_JAVA_SERVER_JAR",
               CacheDir() + "/mongo-java-server/mongo-java-server.jar");
}

std::string PostgreSQLBinDir() {
  if (const char* dir = std::getenv("VENDREL_POSTGRESQL_BIN_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  std::string best;
  int best_version = -1;
  std::error_code ec;
  // With ec passed, a missing folder gives an empty loop instead of an exception, and the result
  // is an empty string.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    long version = std::strtol(name.c_str(), &end, 10);
    const std::string bin = entry.path().string() + "/bin";
    // Only all-number names count, so "9.6" is skipped at its dot. Comparing as numbers ranks 16
    // above 9, which text order would reverse.
    if (end == name.c_str() || *end != '\0' || version <= best_version) continue;
    // Checked before best changes, so a newer version without a runnable postgres does not hide an
    // older one.
    if (access((bin + "/postgres").c_str(), X_OK) != 0) continue;
    best = bin;
    best_version = static_cast<int>(version);
  }
  return best;
}

std::string JavaBinary() {
  std::string java = "java";
  if (const char* home = std::getenv("JAVA_HOME"); home != nullptr && *home != '\0') {
    std::string candidate = std::string(home) + "/bin/java";
    if (access(candidate.c_str(), X_OK) == 0) java = candidate;
  }
  // VENDREL_JAVA wins over JAVA_HOME, and the bare name "java" comes last.
  return EnvOr("VENDREL_JAVA", java);
}

std::string SourceDir() { return VENDREL_SOURCE_DIR; }

std::string SampleLoaderBinary() {
  return EnvOr("VENDREL_SAMPLE_LOADER", VENDREL_SAMPLE_LOADER_DEFAULT);
}

}  // namespace vendrel::testsupport
