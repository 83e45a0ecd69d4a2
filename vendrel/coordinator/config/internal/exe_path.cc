#include "vendrel/coordinator/config/internal/exe_path.h"

#include <unistd.h>

#include <vector>

#include "vendrel/coordinator/config/config.h"

namespace vendrel::config {

namespace {

const std::string_view kFileName = "/coordinator.conf.json";

// The executable's path as the kernel reports it; empty when unknown.
std::string ReadExecutablePath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      // A replaced or removed binary still names its old path this way.
      const std::string_view deleted = " (deleted)";
      if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
      return path;
    }
    buf.resize(buf.size() * 2);
  }
}

// Looked up once at start-up: later the binary may have been moved.
const std::string kExecutable = ReadExecutablePath();

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] is a prefix that ".." cannot remove
  if (rooted) {
    out = "/";
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      r++;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      r++;
    } else if (path[r] == '.' && path[r + 1] == '.' &&
               (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') w--;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) {
        out.push_back('/');
      }
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  return out.empty() ? "." : out;
}

std::string DefaultConfigFilePathFor(std::string_view exe_path) {
  if (exe_path.empty()) return "." + std::string(kFileName);
  std::string clean = CleanPath(exe_path);
  size_t slash = clean.rfind('/');
  std::string dir =
      slash == std::string::npos ? "." : CleanPath(clean.substr(0, slash + 1));
  return dir + std::string(kFileName);
}

std::string DefaultConfigFilePath() {
  return DefaultConfigFilePathFor(kExecutable);
}

}  // namespace vendrel::config
