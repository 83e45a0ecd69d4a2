/*
 * Runs a program in a forked child and collects how it ended and what it printed. Start does what
 * needs memory or locks before the fork: it finds the program, builds argv and the environment,
 * and opens the standard streams. Output goes to files in a private temporary directory, not
 * pipes, so a child that prints a lot does not block on an unread pipe. Reap records the wait
 * status once, and Running, Signal, Wait, Stop and the destructor go through it before they touch
 * the pid. The directory lives as long as the ChildProcess, so output must be read before it is
 * destroyed.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vendrel::testsupport {
namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads errno, so call it before anything else can change the value.
std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Resolved in the parent: after fork only async-signal-safe calls are made.
std::string ResolveProgram(const std::string& program) {
  // A name with a slash is a path and skips the search, as a shell does it.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream stream(dirs);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
    // An empty PATH entry means the current directory: "/a::/b" tries /a, then ".", then /b.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Nothing found: the bare name goes back, and the access check in Start decides.
  return program;
}

// Applies the inherited variables, then unset_env, then env, so a name in both lists ends up set
// to the value from env. Keying by name keeps one entry for each variable.
std::vector<std::string> BuildEnvironment(const ProcessOptions& opts) {
  std::map<std::string, std::string> vars;
  if (opts.inherit_env) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      size_t eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      vars[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
  }
  for (const auto& name : opts.unset_env) vars.erase(name);
  for (const auto& [name, value] : opts.env) vars[name] = value;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve has
// used them. The closing null marks the end of the array for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Writes a short message to fd 2 from the forked child before _exit.
void ChildFail(const char* what) {
  // Taken before the writes, which can change errno themselves.
  const char* reason = std::strerror(errno);
  (void)!write(2, what, std::strlen(what));
  (void)!write(2, ": ", 2);
  (void)!write(2, reason, std::strlen(reason));
  (void)!write(2, "\n", 1);
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be flushed twice.
  _exit(127);
}

}  // namespace

std::string MakeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X characters in place and creates the directory with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

std::string ProcessResult::Describe() const {
  std::ostringstream text;
  if (error) {
    text << "could not run: " << error.Text();
    return text.str();
  }
  if (timed_out) text << "timed out and killed; ";
  if (term_signal != 0) {
    text << "ended by signal " << term_signal << " (" << strsignal(term_signal) << ")";
  } else {
    text << "exit status " << exit_code;
  }
  text << "\n--- stdout ---\n" << out << "\n--- stderr ---\n" << err;
  return text.str();
}

// Success means only that the fork worked. A failure in the child after that, such as a bad
// working directory, shows up as exit status 127.
Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const ProcessOptions& opts) {
  if (opts.argv.empty()) return {nullptr, Error::New("no program to run")};
  if (opts.hold_stdin && opts.stdin_text) {
    return {nullptr, Error::New("hold_stdin and stdin_text exclude each other")};
  }

  // The search uses the parent's PATH, even when opts.env gives the child another one.
  const std::string program = ResolveProgram(opts.argv[0]);
  if (access(program.c_str(), X_OK) != 0) {
    return {nullptr, Error::New(Errno("cannot execute " + opts.argv[0]))};
  }

  // Created early so that the error returns below remove the directory and close the held pipe
  // through the destructor; pid_ is still -1 then, so nothing is killed.
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->dir_ = MakeTempDir("vendrel-proc-");
  if (child->dir_.empty()) return {nullptr, Error::New(Errno("temp directory"))};
  const std::string out_path = child->dir_ + "/stdout";
  const std::string err_path = child->dir_ + "/stderr";
  std::string in_path = "/dev/null";
  if (opts.stdin_text) {
    in_path = child->dir_ + "/stdin";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // it is opened for reading below.
    std::ofstream(in_path, std::ios::binary) << *opts.stdin_text;
  }

  // Every descriptor the parent keeps is close-on-exec, so that no other
  // child inherits the write end of a held stdin.
  int in_fd = -1;
  if (opts.hold_stdin) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {nullptr, Error::New(Errno("pipe"))};
    in_fd = fds[0];
    child->stdin_fd_ = fds[1];
  } else {
    in_fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto close_child_ends = [&] {
    for (int fd : {in_fd, out_fd, err_fd}) {
      if (fd >= 0) close(fd);
    }
  };
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
    // The message is built before the closes, which could overwrite errno.
    Error err = Error::New(Errno("opening the child's standard streams"));
    close_child_ends();
    return {nullptr, err};
  }

  std::vector<std::string> args = opts.argv;
  args[0] = program;
  std::vector<std::string> env = BuildEnvironment(opts);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const char* cwd = opts.working_dir.empty() ? nullptr : opts.working_dir.c_str();
  const int death_signal = opts.parent_death_signal;
  const std::optional<ProcessOptions::User> user = opts.user;
  // Taken before the fork, for the child to compare with getppid.
  const pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) {
    Error err = Error::New(Errno("fork"));
    close_child_ends();
    return {nullptr, err};
  }
  if (pid == 0) {
    // Before the death signal: a change of user clears it.
    if (user) {
      // Groups first and the user last: after setuid the process may no longer have the right to
      // change its groups.
      if (getuid() == 0 && setgroups(0, nullptr) != 0) ChildFail("setgroups");
      if (setgid(user->gid) != 0) ChildFail("setgid");
      if (setuid(user->uid) != 0) ChildFail("setuid");
    }
    if (death_signal != 0) {
      prctl(PR_SET_PDEATHSIG, death_signal);
      // If the parent died between fork and prctl, the death signal would not come; a changed
      // parent pid reveals that case.
      if (getppid() != parent) _exit(127);
    }
    // A signal mask survives execve, so signals blocked in the calling thread would stay blocked
    // in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) ChildFail("dup2");
    // Sockets of the test's own database clients are not the child's business.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    // Runs after the redirection, so a failure message lands in the captured stderr.
    if (cwd != nullptr && chdir(cwd) != 0) ChildFail("chdir");
    execve(argv[0], argv.data(), envp.data());
    ChildFail(argv[0]);
  }
  close_child_ends();
  child->pid_ = pid;
  return {std::move(child), Error()};
}

ChildProcess::~ChildProcess() {
  // The check on pid_ matters: kill with -1 would signal every process the caller is allowed to
  // reach.
  if (pid_ > 0 && !Reap()) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
    }
  }
  CloseStdin();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  // A killed program that uses libmongoc leaves its shared-memory counters
  // behind; a later process given the same pid would find them taken.
  if (pid_ > 0) {
    std::filesystem::remove("/dev/shm/mongoc-" + std::to_string(pid_), ignored);
  }
}

// Once the child is reaped its pid may be given to another process, so reaped_ stops later calls
// from using it. ECHILD also counts as gone, since there is nothing left to wait for.
bool ChildProcess::Reap() {
  if (reaped_) return true;
  pid_t done = waitpid(pid_, &wait_status_, WNOHANG);
  if (done == pid_ || (done < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

bool ChildProcess::Running() { return !Reap(); }

std::string ChildProcess::Stdout() const { return ReadFile(dir_ + "/stdout"); }
std::string ChildProcess::Stderr() const { return ReadFile(dir_ + "/stderr"); }

bool ChildProcess::Signal(int sig) {
  // Until it is reaped, an ended child keeps its pid, so the kill below cannot hit a stranger.
  if (Reap()) return false;
  return kill(pid_, sig) == 0;
}

void ChildProcess::CloseStdin() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

// Polls with pauses of 1, 2, 4, 8, 16 and then 20 ms, which keeps short runs quick. A held stdin
// stays open while it waits, so a child that reads to end of input needs CloseStdin first.
ProcessResult ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (!Reap()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // Kept in the object, so a repeated Wait reports the timeout again.
      timed_out_ = true;
      while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  CloseStdin();

  ProcessResult result;
  result.timed_out = timed_out_;
  if (WIFEXITED(wait_status_)) {
    result.exit_code = WEXITSTATUS(wait_status_);
  } else if (WIFSIGNALED(wait_status_)) {
    result.term_signal = WTERMSIG(wait_status_);
  }
  result.out = Stdout();
  result.err = Stderr();
  return result;
}

// The signal goes out before stdin closes, so that a child waiting on its input is sent SIGTERM
// before it sees end of input. Once the grace period is over, Wait kills it and sets timed_out.
ProcessResult ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (!Reap()) {
    kill(pid_, SIGTERM);
    CloseStdin();
  }
  return Wait(grace);
}

ProcessResult RunProcess(const ProcessOptions& opts, std::chrono::milliseconds timeout) {
  auto [child, err] = ChildProcess::Start(opts);
  if (err) {
    ProcessResult result;
    result.error = err;
    return result;
  }
  // The result holds copies of the output, so it outlives the child destroyed on return.
  return child->Wait(timeout);
}

}  // namespace vendrel::testsupport
