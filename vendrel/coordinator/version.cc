/*
 * Settles the compiler, system and processor names during preprocessing, then joins them with the
 * version and build texts into the banner on request. The names describe the target the code was
 * compiled for, not the machine it runs on.
 */
#include "vendrel/coordinator/version.h"

#include <cstdio>

namespace vendrel::coordinator {

namespace {

// The # operator does not expand its operand, so VENDREL_STR expands the argument first: a
// __clang_major__ of 17 gives "17", not "__clang_major__".
#define VENDREL_STR2(x) #x
#define VENDREL_STR(x) VENDREL_STR2(x)

const char kCopyright[] = "Copyright 2026 Vendrel contributors";

#if defined(__clang__)
// Tested before __GNUC__, which clang usually defines as well.
const char kCompiler[] = "clang " VENDREL_STR(__clang_major__) "." VENDREL_STR(
    __clang_minor__) "." VENDREL_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
const char kCompiler[] = "g++ " __VERSION__;
#else
const char kCompiler[] = "unknown compiler";
#endif

// Names as the Go tool-chain spells them, which the other coordinators
// print too.
#if defined(__linux__)
const char kOS[] = "linux";
#elif defined(__APPLE__)
const char kOS[] = "darwin";
#elif defined(_WIN32)
const char kOS[] = "windows";
#elif defined(__FreeBSD__)
const char kOS[] = "freebsd";
#else
const char kOS[] = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
const char kArch[] = "amd64";
#elif defined(__i386__) || defined(_M_IX86)
const char kArch[] = "386";
#elif defined(__aarch64__) || defined(_M_ARM64)
const char kArch[] = "arm64";
#elif defined(__arm__)
const char kArch[] = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
const char kArch[] = "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Must come before the plain __powerpc64__ case, which would also match little-endian targets.
const char kArch[] = "ppc64le";
#elif defined(__powerpc64__)
const char kArch[] = "ppc64";
#elif defined(__s390x__)
const char kArch[] = "s390x";
#else
const char kArch[] = "unknown";
#endif

#undef VENDREL_STR
#undef VENDREL_STR2

}  // namespace

// The build sets VENDREL_VERSION from the project's version in CMakeLists.txt.
const char* const Version = VENDREL_VERSION;

std::string VersionInfo() {
  std::string s = "Vendrel Coordinator v";
  s += Version;
  s += " (";
  s += Build;
  s += ")\n";
  s += kCopyright;
  s += "\n";
  // The last line reads, for example, "clang 17.0.6 linux/amd64".
  s += kCompiler;
  s += " ";
  s += kOS;
  s += "/";
  s += kArch;
  s += "\n";
  return s;
}

}  // namespace vendrel::coordinator
