/*
 * Tests the process helpers by running small shell scripts and standard tools, and checks the
 * directory and database name helpers. Small builders turn a script into ProcessOptions and add
 * one setting each, so a table of cases can cover exit status, output, environment, stdin and
 * working directory. The ChildProcess tests then cover what needs a live child: stopping it,
 * holding its stdin and destroying it while it runs.
 */
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/names.h"

namespace vendrel::testsupport {
namespace {

using namespace std::chrono_literals;

// Leaves the other options at their defaults: inherited environment, stdin from /dev/null, SIGKILL
// if the parent dies.
ProcessOptions Argv(std::vector<std::string> argv) {
  ProcessOptions opts;
  opts.argv = std::move(argv);
  return opts;
}

// "sh" has no slash, so these cases also exercise the PATH search.
ProcessOptions Shell(const std::string& script) { return Argv({"sh", "-c", script}); }

// exit_code and term_signal follow ProcessResult: a child ended by a signal has exit_code -1, one
// that exits has term_signal 0.
struct RunCase {
  std::string name;
  ProcessOptions opts;
  int exit_code;
  int term_signal;
  std::string out;
  std::string err;
};

// With inherit false the child sees only env, so the program's own PATH is missing too.
ProcessOptions WithEnv(ProcessOptions opts, std::map<std::string, std::string> env,
                    bool inherit = true) {
  opts.env = std::move(env);
  opts.inherit_env = inherit;
  return opts;
}

ProcessOptions WithStdin(ProcessOptions opts, std::string text) {
  opts.stdin_text = std::move(text);
  return opts;
}

ProcessOptions InDir(ProcessOptions opts, std::string dir) {
  opts.working_dir = std::move(dir);
  return opts;
}

TEST(RunProcessTest, ReportsStatusAndBothOutputs) {
  // Set in this process, so a child can see it only by inheriting the environment.
  setenv("VENDREL_PROCESS_TEST_INHERITED", "from-parent", 1);
  const std::vector<RunCase> cases = {
      {"exit zero, no output", Shell("true"), 0, 0, "", ""},
      {"exit status", Shell("exit 3"), 3, 0, "", ""},
      {"stdout and stderr kept apart", Shell("printf out; printf err >&2"), 0, 0, "out", "err"},
      {"argv passed verbatim", Argv({"printf", "%s|%s", "a b", "*"}), 0, 0,
       "a b|*", ""},
      {"env added", WithEnv(Shell("printf %s \"$FOO\""), {{"FOO", "bar"}}), 0, 0, "bar", ""},
      {"env inherited", Shell("printf %s \"$VENDREL_PROCESS_TEST_INHERITED\""), 0, 0,
       "from-parent", ""},
      {"env not inherited",
       WithEnv(Argv({"/bin/sh", "-c", "printf %s \"${VENDREL_PROCESS_TEST_INHERITED-unset}\""}), {},
               false),
       0, 0, "unset", ""},
      {"stdin text", WithStdin(Shell("cat"), "line 1\nline 2\n"), 0, 0, "line 1\nline 2\n", ""},
      {"no stdin reads as empty", Shell("cat; echo end"), 0, 0, "end\n", ""},
      {"working directory", InDir(Shell("pwd"), "/"), 0, 0, "/\n", ""},
      {"killed by a signal", Shell("kill -TERM $$"), -1, SIGTERM, "", ""},
      {"large output", Shell("head -c 300000 /dev/zero | tr '\\0' x"), 0, 0,
       std::string(300000, 'x'), ""},
  };
  // Each case is a separate run, and the trace names the one that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = RunProcess(c.opts);
    // Stops here on a start error, because the other fields mean nothing then.
    ASSERT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.Describe();
    EXPECT_EQ(r.term_signal, c.term_signal) << r.Describe();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  unsetenv("VENDREL_PROCESS_TEST_INHERITED");
}

TEST(RunProcessTest, UnsetEnvRemovesVariable) {
  setenv("VENDREL_PROCESS_TEST_GONE", "x", 1);
  ProcessOptions opts = Shell("printf %s \"${VENDREL_PROCESS_TEST_GONE-unset}\"");
  // The script prints "unset" only if the variable is absent; an empty value would print nothing.
  opts.unset_env = {"VENDREL_PROCESS_TEST_GONE"};
  ProcessResult r = RunProcess(opts);
  // Cleared before the checks, so the variable does not leak into later tests whatever they find.
  unsetenv("VENDREL_PROCESS_TEST_GONE");
  EXPECT_TRUE(r.Exited(0)) << r.Describe();
  EXPECT_EQ(r.out, "unset");
}

TEST(RunProcessTest, MissingProgramIsAnError) {
  // The first name has a slash and is used as a path; the second goes through the PATH search and
  // is not found there.
  for (const std::string program : {"/nonexistent/vendrel-no-such-program",
                                    "vendrel-no-such-program-on-path"}) {
    SCOPED_TRACE(program);
    ProcessResult r = RunProcess(Argv({program}));
    EXPECT_TRUE(r.error);
  }
  // An empty argv is refused before anything is looked up.
  EXPECT_TRUE(RunProcess(Argv({})).error);
}

// exec makes sleep take the shell's place, so the kill hits the sleep itself and leaves no orphan.
// Output written before the kill is still collected.
TEST(RunProcessTest, TimeoutKillsTheChild) {
  // A child that never ends on its own; the timeout is the only way out.
  ProcessResult r = RunProcess(Shell("echo started; exec sleep 1000"), 200ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(ChildProcessTest, RunsInBackgroundUntilStopped) {
  // The loop sleeps in short steps because a shell runs a trap only after its foreground command
  // has finished.
  auto [child, err] = ChildProcess::Start(Shell("echo ready; trap 'echo bye; exit 7' TERM; "
                                                "while :; do sleep 0.01; done"));
  ASSERT_FALSE(err) << err.Text();
  // Wait for the trap to be in place before signalling.
  while (child->Stdout().empty()) {
    // Ends the loop with a failure if the child dies before it prints anything.
    ASSERT_TRUE(child->Running()) << child->Stderr();
    usleep(1000);
  }
  EXPECT_TRUE(child->Running());
  ProcessResult r = child->Stop();
  // Exit status 7 comes from the trap, which shows that the child ended through SIGTERM handling
  // and not through a SIGKILL after the grace period.
  EXPECT_TRUE(r.Exited(7)) << r.Describe();
  EXPECT_EQ(r.out, "ready\nbye\n");
  EXPECT_FALSE(child->Running());
  // The child is already reaped, so Signal returns false without sending anything.
  EXPECT_FALSE(child->Signal(SIGTERM));
}

TEST(ChildProcessTest, HeldStdinEndsWhenClosed) {
  ProcessOptions opts = Shell("cat; echo eof");
  opts.hold_stdin = true;
  auto [child, err] = ChildProcess::Start(opts);
  ASSERT_FALSE(err) << err.Text();
  // Nothing ends `cat` but the end of its input.
  usleep(50000);
  // With stdin from /dev/null, cat would have ended by now; the open pipe keeps it waiting.
  EXPECT_TRUE(child->Running());
  // Must come before Wait, which closes the pipe only after the child has ended.
  child->CloseStdin();
  ProcessResult r = child->Wait();
  EXPECT_TRUE(r.Exited(0)) << r.Describe();
  EXPECT_EQ(r.out, "eof\n");
}

TEST(ChildProcessTest, HeldStdinIsNotInheritedByOtherChildren) {
  // The first child must see end of input when its own handle closes it,
  // even though a second child was started while the pipe was open.
  ProcessOptions opts = Shell("cat >/dev/null; echo eof");
  opts.hold_stdin = true;
  auto [first, err] = ChildProcess::Start(opts);
  ASSERT_FALSE(err) << err.Text();
  // Stays alive for the whole test. If it held a copy of the pipe's write end, cat would not see
  // end of input.
  auto [second, err2] = ChildProcess::Start(Shell("exec sleep 1000"));
  ASSERT_FALSE(err2) << err2.Text();
  first->CloseStdin();
  // Shorter than the default of two minutes, so an inherited descriptor makes the test fail
  // sooner.
  ProcessResult r = first->Wait(30s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.Exited(0)) << r.Describe();
}

TEST(ChildProcessTest, DestructorKillsAndReaps) {
  // Declared outside the block, to be checked after the child object is gone.
  pid_t pid;
  {
    auto [child, err] = ChildProcess::Start(Shell("exec sleep 1000"));
    ASSERT_FALSE(err) << err.Text();
    pid = child->pid();
    EXPECT_TRUE(child->Running());
  }
  // Reaped: the pid no longer names our child.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  // ECHILD says this process has no such child any more. A child left as a zombie would have
  // returned its pid instead.
  EXPECT_EQ(errno, ECHILD);
}

TEST(MakeTempDirTest, MakesDistinctPrivateDirectories) {
  std::string a = MakeTempDir("vendrel-test-");
  std::string b = MakeTempDir("vendrel-test-");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::filesystem::is_directory(a));
  auto perms = std::filesystem::status(a).permissions();
  // mkdtemp gives mode 0700, so no bit for others may be set.
  EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);
  std::filesystem::remove_all(a);
  std::filesystem::remove_all(b);
}

TEST(UniqueDatabaseNameTest, NamesAreDistinctAndAcceptable) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string name = UniqueDatabaseName();
    // insert reports false in second for a name already seen, which catches a repeat among the
    // 100.
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_LE(name.size(), 63u) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
        << name;
  }
  // The set is ordered, so this looks at the smallest name; the prefix is this test's own name in
  // lower case.
  EXPECT_TRUE(seen.begin()->starts_with("t_namesaredistinctandacceptable_"));
}

}  // namespace
}  // namespace vendrel::testsupport
