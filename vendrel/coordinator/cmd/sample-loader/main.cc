// The sample-data loader: stores the sample checks and alerts in the
// database that the coordinator's configuration names.

#include <fcntl.h>
#include <sasl/sasl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/coordinator/cmd/sample-loader/build_config.h"
#include "vendrel/coordinator/cmd/sample-loader/load_run.h"
#include "vendrel/coordinator/database/mongo/driver_log.h"
#include "vendrel/coordinator/database/mongo/internal/counters_file.h"
#include "vendrel/coordinator/version.h"
#include "vendrel/shared/utils/internal/log.h"

namespace {

// A standard stream that was closed by whoever started us is opened on
// /dev/null. Otherwise the first file or socket opened takes its number:
// log lines would go into the database connection, and a read of standard
// input would read the configuration file.
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is fd: those below it are open.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened > fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

sigset_t mask_before;

// Every signal whose default action ends the process: all but those that
// are ignored, stop or continue by default (and KILL and STOP, which no
// mask holds).
sigset_t EndingSignals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGCHLD, SIGCONT, SIGURG, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGKILL,
                  SIGSTOP}) {
    sigdelset(&set, sig);
  }
  return set;
}

// Lets through the signals that BeforeLibraries held. Called once the
// driver's counters file is gone: its library constructor makes the file
// and removes it only at a normal exit, so a run stopped by a signal in
// between would leave it behind. (MONGOC_DISABLE_SHM would keep the
// counters in ordinary memory, but the driver reads it after the C library
// has reset the environment to the one we were started with, so setting it
// here has no effect.) A signal held until now takes effect here.
void ReleaseEndingSignals() { sigprocmask(SIG_SETMASK, &mask_before, nullptr); }

// libmongoc initialises itself from its library constructor, before main.
// This runs earlier still, before any library constructor:
//  - Closed standard streams are opened, before anything takes their
//    numbers.
//  - Every signal that would end the process is held until main has
//    removed the driver's counters file (see ReleaseEndingSignals): one
//    that came in between would leave the file behind.
//  - The driver's own log lines would mix with ours on standard error; its
//    start-up may already warn (say, about its shared-memory counters).
//  - Cyrus SASL would load every plugin it finds, Berkeley DB included:
//    about 0.6 MB resident. Those plugins only serve GSSAPI, which the
//    loader never configures; libmongoc does SCRAM itself. An empty plugin
//    path loads none. A SASL_PATH in the environment still wins.
void BeforeLibraries(int, char**, char**) {
  OpenClosedStandardStreams();
  sigset_t ending = EndingSignals();
  sigprocmask(SIG_BLOCK, &ending, &mask_before);
  vendrel::mongo::SilenceDriverLog();
  static char empty[] = "";
  sasl_set_path(SASL_PATH_TYPE_PLUGIN, empty);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kBeforeLibraries)(
    int, char**, char**) = BeforeLibraries;

// The configuration holds the database password, and so would a core dump
// or a look at our memory by a process of the same user: neither is
// allowed, unless VENDREL_ALLOW_CORE_DUMPS=1 asks for it while debugging.
void KeepSecretsOutOfCoreDumps() {
  const char* allow = std::getenv("VENDREL_ALLOW_CORE_DUMPS");
  if (allow != nullptr && std::string_view(allow) == "1") return;
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  KeepSecretsOutOfCoreDumps();
  // A log reader that goes away must not end the run: log lines are best
  // effort. Ignored before the held signals are let through, so that one
  // that came early is dropped too.
  signal(SIGPIPE, SIG_IGN);
  vendrel::mongo::RemoveDriverCountersFile();
  ReleaseEndingSignals();
  // Our own logic raises nothing; the standard library may still run out
  // of memory. Such a run ends with a log line, not an abort.
  try {
    std::vector<std::string> args(argv, argv + argc);
    vendrel::config::Configuration config = vendrel::loader::buildConfig(args);

    std::string banner = vendrel::coordinator::VersionInfo() + "\n";
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);

    vendrel::loader::RunLoad(config);
  } catch (const std::exception& e) {
    vendrel::Log("stopped: " + vendrel::OutsideText(e.what()));
    return 1;
  } catch (...) {
    vendrel::Log("stopped: unknown failure");
    return 1;
  }
  return 0;
}
