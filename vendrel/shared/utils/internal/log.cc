#include "vendrel/shared/utils/internal/log.h"

#include <time.h>
#include <unistd.h>

#include <string>

#include "vendrel/shared/utils/internal/quote.h"

namespace vendrel {

void Log(std::string_view message) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp);
  line.append(message);
  line.push_back('\n');
  // One write per line, so lines from other threads never interleave. The
  // log is best effort: a line the reader does not take whole (it went
  // away, the disk is full) is dropped, not retried, and the run goes on.
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

std::string OutsideText(std::string_view text) {
  if (text.empty()) return std::string(kNoErrorText);
  return Escape(text);
}

}  // namespace vendrel
