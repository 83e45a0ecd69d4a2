// Child processes for tests: run a program with a given argv and
// environment and collect its standard output, standard error and exit
// status, either to completion or in the background.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vendrel/shared/utils/error.h"

namespace vendrel::testsupport {

// A safety net against a hung child, not a limit on how fast it must be.
inline constexpr std::chrono::milliseconds kDefaultProcessTimeout{std::chrono::minutes(2)};

struct ProcessOptions {
  // argv[0] is the program; without a '/' it is looked up in PATH.
  std::vector<std::string> argv;
  // Variables set (or replaced) in the child's environment.
  std::map<std::string, std::string> env;
  // Variables removed from the child's environment.
  std::vector<std::string> unset_env;
  // When false the child starts from an empty environment plus `env`.
  bool inherit_env = true;
  // Empty: the parent's working directory.
  std::string working_dir;
  // Fed to standard input; without it stdin is /dev/null.
  std::optional<std::string> stdin_text;
  // Standard input is a pipe held open by the parent until the child is
  // stopped: a child that waits for end of input then lives exactly as long
  // as its ChildProcess (or the test program). Excludes stdin_text.
  bool hold_stdin = false;
  // Sent to the child if the test program dies first, so that no child
  // outlives it. Tied to the thread that started the child.
  int parent_death_signal = SIGKILL;
  // Set: the child drops to this user and group (no supplementary groups)
  // before it runs the program. Needs root unless they are the caller's own.
  struct User {
    uid_t uid;
    gid_t gid;
  };
  std::optional<User> user;
};

struct ProcessResult {
  // Set when the child could not be started or waited for; the rest of the
  // fields are then meaningless.
  Error error;
  // Exit status when the child exited, else -1.
  int exit_code = -1;
  // Signal that ended the child, else 0.
  int term_signal = 0;
  // The child outlived the timeout and was killed.
  bool timed_out = false;
  std::string out;
  std::string err;

  bool Exited(int code) const { return !error && term_signal == 0 && exit_code == code; }
  // One paragraph for assertion messages: status, then both outputs.
  std::string Describe() const;
};

// A running child. Destroying it kills the child (SIGKILL) if it still runs,
// reaps it and removes its captured output.
class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> Start(const ProcessOptions& opts);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Whether it still runs; reaps it if it has ended.
  bool Running();
  // Output written so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // Sends a signal to a running child; false when it has already ended.
  bool Signal(int sig);
  // Closes the held standard input, if any.
  void CloseStdin();

  // Waits for the child to end; past the timeout kills it and reports
  // timed_out. Can be called again after it returned.
  ProcessResult Wait(std::chrono::milliseconds timeout = kDefaultProcessTimeout);
  // SIGTERM, then SIGKILL after the grace period; returns how it ended.
  ProcessResult Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  ChildProcess() = default;
  // Non-blocking reap; true once the child is gone.
  bool Reap();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
  bool timed_out_ = false;
  int stdin_fd_ = -1;
  std::string dir_;  // holds the captured stdout/stderr (and stdin text)
};

// Runs the child to completion.
ProcessResult RunProcess(const ProcessOptions& opts,
                         std::chrono::milliseconds timeout = kDefaultProcessTimeout);

// Makes a fresh private directory under $TMPDIR (or /tmp) whose name starts
// with `prefix`; empty on failure.
std::string MakeTempDir(const std::string& prefix);

}  // namespace vendrel::testsupport
