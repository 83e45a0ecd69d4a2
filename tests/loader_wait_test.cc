// The built loader when its wait for a server cannot go on: exit right after
// a wait that ran out, replies in the clear to its TLS check, a thread that
// cannot be made, and host names that would break its waiting line. It
// needs no test database: nothing answers, or a scripted peer does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/peers/peer_process.h"
#include "tests/support/loader_run.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace vendrel::testsupport {
namespace {

class LoaderWaitTest : public LoaderRunTest {
 protected:
  static std::string Config(const std::string& host) {
    return WriteConfig(nlohmann::json{{"MongoHost", host}, {"MongoDatabase", "wait"}}.dump());
  }

  // The last line of a run that could not connect: "panic: TEXT".
  static std::string Panic(const ProcessResult& r) {
    const size_t start = r.err.rfind("panic: ");
    return start == std::string::npos ? "" : r.err.substr(start + 7, r.err.size() - start - 8);
  }
};

// The loader exits with status 2 right after a wait that ran out; no probe
// of it is still inside the driver when the process ends.
TEST_F(LoaderWaitTest, ExitRightAfterAWaitThatRanOutIsSafe) {
  auto [held, held_err] = HeldPort::Take();
  ASSERT_FALSE(held_err) << held_err.Text();
  const std::string hosts[] = {
      "mongodb://" + held->host() + "/?serverSelectionTimeoutMS=20",
      "mongodb://" + held->host() + "/?tls=true&serverSelectionTimeoutMS=20",
  };
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const std::string config = Config(host);
    for (int run = 0; run < 20; run++) {
      ProcessResult r = RunProcess(Loader(config));
      ASSERT_TRUE(r.Exited(2)) << "run " << run << ": " << r.Describe();
      EXPECT_EQ(Panic(r), "no MongoDB server answered at " + held->host() +
                              " within serverSelectionTimeoutMS");
    }
  }
}

// With TLS on, whatever answers the check in the clear ends the run with
// status 2 and a line, never with a signal.
TEST_F(LoaderWaitTest, RepliesInTheClearEndWithAStatusAndALine) {
  const char* const shapes[] = {"ok",  "code-zero", "no-code",      "wrong-types",
                                "huge", "cut",      "garbage",      "bad-document"};
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    auto [peer, err] =
        testpeers::PeerProcess::Start("tls_peer.py", {"--mode", "close", "--plain-reply", shape});
    ASSERT_FALSE(err) << err.Text();
    const std::string host = "127.0.0.1:" + peer->FirstLine().substr(5);
    // The ok shape ends the run long before its bound.
    const std::string bound = std::string_view(shape) == "ok" ? "120000" : "3000";
    ProcessResult r = RunProcess(
        Loader(Config("mongodb://" + host + "/?tls=true&serverSelectionTimeoutMS=" + bound)));
    ASSERT_TRUE(r.Exited(2)) << r.Describe();
    EXPECT_EQ(Panic(r), std::string_view(shape) == "ok"
                            ? "the MongoDB server at " + host +
                                  " answers without TLS but not with it: check that TLS is on at"
                                  " the server and that nothing between intercepts the connection"
                            : "no MongoDB server answered at " + host +
                                  " within serverSelectionTimeoutMS");
  }
}

// A thread that cannot be made while waiting ends the run with status 2 and
// a line. Needs root to run the loader as another user under RLIMIT_NPROC.
TEST_F(LoaderWaitTest, AThreadThatCannotBeMadeEndsTheRunWithStatus2) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
      access("/usr/bin/prlimit", X_OK) != 0) {
    GTEST_SKIP() << "needs root, setpriv and prlimit";
  }
  auto [held, held_err] = HeldPort::Take();
  ASSERT_FALSE(held_err) << held_err.Text();
  ProcessOptions opts = Loader(Config(held->host()));
  // Uid 65534 runs nothing else here; one process is all it may have.
  opts.argv.insert(opts.argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", "/usr/bin/prlimit", "--nproc=1:1", "--"});
  // A sanitizer's leak check at exit needs a thread of its own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  opts.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                             "detect_leaks=0";
  ProcessResult r = RunProcess(opts);
  if (r.Exited(126) || r.err.find("prlimit: ") != std::string::npos ||
      r.err.find("setpriv: ") != std::string::npos) {
    GTEST_SKIP() << "cannot run as uid 65534 under RLIMIT_NPROC here: " << r.Describe();
  }
  ASSERT_TRUE(r.Exited(2)) << r.Describe();
  EXPECT_EQ(Panic(r),
            "cannot start a thread to wait for the MongoDB server: Resource temporarily "
            "unavailable");
}

// Hosts named with line and paragraph separators, a bidi override and NEL
// reach the waiting line escaped, as option names do.
TEST_F(LoaderWaitTest, HostsInTheWaitingLineAreEscaped) {
  const std::string host =
      "mongodb://a\u2028b.invalid:1,c\u2029d.invalid:2,e\u202Ef.invalid:3,g\u0085h.invalid:4/"
      "?serverSelectionTimeoutMS=11000";
  ProcessResult r = RunProcess(Loader(Config(host)));
  ASSERT_TRUE(r.Exited(2)) << r.Describe();
  const std::string shown =
      "a\\u2028b.invalid:1,c\\u2029d.invalid:2,e\\u202ef.invalid:3,g\\u0085h.invalid:4";
  bool waited = false;
  for (const std::string& line : LogMessages(r.err)) {
    if (line.starts_with("still waiting")) {
      waited = true;
      EXPECT_EQ(line, "still waiting for the MongoDB server at " + shown + " (name not resolved)");
    }
  }
  EXPECT_TRUE(waited) << r.err;
}

}  // namespace
}  // namespace vendrel::testsupport
