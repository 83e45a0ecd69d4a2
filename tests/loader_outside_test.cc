// The built loader under what is done to it from outside: closed standard
// streams, a log reader that goes away, the signals that stop a run from
// its first moment, a look at its memory by another process of its user,
// and server error texts or file names that hold line breaks and escape
// sequences.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/version.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/environment.h"
#include "tests/support/loader_run.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace vendrel::testsupport {
namespace {

// A safety net for waits on events; nothing is judged by speed.
constexpr auto kEventTimeout = std::chrono::seconds(120);

// The records of a run, in the order they are stored and logged.
const std::vector<std::string> kCreated = {
    "Created check Test OK",        "Created check Test Warning",
    "Created check Test Critical",  "Created check Coordinator Up",
    "Created check Agent Checked In", "Created alert Test",
    "Created alert Basic Email",
};

const char kID[] = " with ID [0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

// The seven lines of a whole run, except that the one at index failed is
// exactly failed_text.
void ExpectRunLog(const std::vector<std::string>& messages, size_t failed = kCreated.size(),
                  const std::string& failed_text = "") {
  ASSERT_EQ(messages.size(), kCreated.size());
  for (size_t i = 0; i < messages.size(); i++) {
    if (i == failed) {
      EXPECT_EQ(messages[i], failed_text);
    } else {
      EXPECT_TRUE(std::regex_match(messages[i], std::regex(kCreated[i] + kID))) << messages[i];
    }
  }
}

class LoaderOutsideTest : public LoaderDbTest {
 protected:
  // A configuration file naming the host and this test's database.
  std::string Config(const std::string& host) const {
    return WriteConfig("{\"MongoHost\": \"" + host + "\", \"MongoDatabase\": \"" + db_ + "\"}");
  }

  // The names stored in a collection of this test's database.
  std::multiset<std::string> StoredNames(const std::string& collection) const {
    std::multiset<std::string> names;
    auto [docs, err] = FindAll(client_.get(), db_, collection);
    EXPECT_FALSE(err) << err.Text();
    for (const BsonPtr& doc : docs) {
      bson_iter_t it;
      if (bson_iter_init_find(&it, doc.get(), "name") && BSON_ITER_HOLDS_UTF8(&it)) {
        names.insert(bson_iter_utf8(&it, nullptr));
      }
    }
    return names;
  }
};

// A stream closed by whoever starts the loader must not be taken by the
// driver's socket: log lines would go into the database connection.
TEST_F(LoaderOutsideTest, ClosedStandardStreamsCostNoRecord) {
  struct Case {
    const char* what;
    const char* redirections;
    bool out_open, err_open;
  };
  const Case cases[] = {
      {"standard error closed", "2>&-", true, false},
      {"standard output closed", ">&-", false, true},
      {"standard input closed", "<&-", true, true},
      {"all three closed", "<&- >&- 2>&-", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_ = UniqueDatabaseName();
    ProcessOptions opts;
    opts.argv = {"/bin/sh", "-c", std::string("exec \"$0\" -c \"$1\" ") + c.redirections,
                 SampleLoaderBinary(), Config(CurrentServerHost())};
    opts.working_dir = Dir();
    ProcessResult r = RunProcess(opts, kEventTimeout);
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    EXPECT_EQ(r.out, c.out_open ? Banner() : "");
    if (c.err_open) {
      ExpectRunLog(StrictLogMessages(r.err));
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(StoredNames("Checks"),
              (std::multiset<std::string>{"Test OK", "Test Warning", "Test Critical",
                                          "Coordinator Up", "Agent Checked In"}));
    EXPECT_EQ(StoredNames("Alerts"), (std::multiset<std::string>{"Test", "Basic Email"}));
    (void)DropDatabase(client_.get(), db_);
  }
}

// A run that waits for a server is stopped by a signal; the driver's
// shared-memory counters must not outlive it.
TEST_F(LoaderOutsideTest, StopSignalsLeaveNoCountersFile) {
  auto [held, port_err] = HeldPort::Take();
  ASSERT_FALSE(port_err) << port_err.Text();
  const std::string config = Config(held->host());
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ProcessOptions opts = Loader(config);
    // A test run started in the background inherits SIGINT ignored.
    opts.argv.insert(opts.argv.begin(), {"/usr/bin/env", "--default-signal=INT,TERM,HUP"});
    auto [loader, err] = ChildProcess::Start(opts);
    ASSERT_FALSE(err) << err.Text();
    const auto give_up = std::chrono::steady_clock::now() + kEventTimeout;
    while (loader->Stdout() != Banner() && loader->Running() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Well into the wait for the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(loader->Signal(sig)) << loader->Wait().Describe();
    ProcessResult r = loader->Wait(kEventTimeout);
    EXPECT_EQ(r.term_signal, sig) << r.Describe();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.err, "");
    // Looked at before the ChildProcess goes, which would remove the file.
    const std::string counters = "/dev/shm/mongoc-" + std::to_string(loader->pid());
    EXPECT_FALSE(std::filesystem::exists(counters)) << counters;
  }
}

// Log lines are best effort: a reader that closes after the first line
// costs no record and does not change the exit status.
TEST_F(LoaderOutsideTest, ALogReaderThatGoesAwayEndsNothing) {
  ProcessOptions opts;
  // The reader takes one line and closes the pipe; the loader's next line
  // then meets no reader. SIGPIPE as a fresh shell would have it.
  opts.argv = {"/usr/bin/env", "--default-signal=PIPE", "/bin/bash", "-c",
               "\"$0\" -c \"$1\" 2>&1 >/dev/null | { IFS= read -r line; printf '%s\\n' \"$line\"; }; "
               "exit \"${PIPESTATUS[0]}\"",
               SampleLoaderBinary(), Config(CurrentServerHost())};
  opts.working_dir = Dir();
  ProcessResult r = RunProcess(opts, kEventTimeout);
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  std::vector<std::string> messages = StrictLogMessages(r.out);
  ASSERT_EQ(messages.size(), 1u) << r.out;
  EXPECT_TRUE(std::regex_match(messages[0], std::regex(kCreated[0] + kID))) << messages[0];
  EXPECT_EQ(StoredNames("Checks"),
            (std::multiset<std::string>{"Test OK", "Test Warning", "Test Critical",
                                        "Coordinator Up", "Agent Checked In"}));
  EXPECT_EQ(StoredNames("Alerts"), (std::multiset<std::string>{"Test", "Basic Email"}));
}

// Any signal that ends the process, sent in the first moments of a run
// (before, during or just after the driver's start-up), must not leave the
// driver's shared-memory counters behind.
TEST_F(LoaderOutsideTest, EarlySignalsLeaveNoCountersFile) {
  auto [held, port_err] = HeldPort::Take();
  ASSERT_FALSE(port_err) << port_err.Text();
  const std::string config = Config(held->host());
  const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGHUP,  SIGINT,
                         SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPWR, SIGIO, SIGRTMIN + 3};
  // For the children, put back when the test ends: some of these signals
  // dump core by default, and a signal sent before env has reset the
  // dispositions must not find one ignored by whoever started the tests (a
  // background job ignores INT and QUIT).
  struct Surroundings {
    rlimit core;
    std::vector<std::pair<int, struct sigaction>> dispositions;
    ~Surroundings() {
      setrlimit(RLIMIT_CORE, &core);
      for (const auto& [sig, action] : dispositions) sigaction(sig, &action, nullptr);
    }
  } before;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &before.core), 0);
  const rlimit no_core{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  for (int sig : signals) {
    struct sigaction dfl = {}, old = {};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(sig, &dfl, &old), 0);
    before.dispositions.emplace_back(sig, old);
  }
  for (int run = 0; run < 100; run++) {
    const int sig = signals[run % std::size(signals)];
    SCOPED_TRACE("run " + std::to_string(run) + ", " + strsignal(sig));
    ProcessOptions opts = Loader(config);
    // Default actions for all, whatever the test program inherited.
    opts.argv.insert(opts.argv.begin(), {"/usr/bin/env", "--default-signal"});
    auto [loader, err] = ChildProcess::Start(opts);
    ASSERT_FALSE(err) << err.Text();
    const std::string counters = "/dev/shm/mongoc-" + std::to_string(loader->pid());
    if (run % 2 == 0) {
      // The moment the driver has made the file: sent now, the signal
      // finds it there unless it is held.
      const auto give_up = std::chrono::steady_clock::now() + kEventTimeout;
      for (unsigned spin = 1; !std::filesystem::exists(counters); spin++) {
        if (spin % 256 == 0 && (!loader->Stdout().empty() || !loader->Running() ||
                                std::chrono::steady_clock::now() > give_up)) {
          break;
        }
      }
    } else {
      // From at once to well into the start-up, spread over the runs.
      std::this_thread::sleep_for(std::chrono::microseconds(150 * (run % 20)));
    }
    ASSERT_TRUE(loader->Signal(sig)) << loader->Wait().Describe();
    ProcessResult r = loader->Wait(kEventTimeout);
    EXPECT_EQ(r.term_signal, sig) << r.Describe();
    // Looked at before the ChildProcess goes, which would remove the file.
    ASSERT_FALSE(std::filesystem::exists(counters)) << counters;
  }
}

// The loader holds the database password: no core dump, and no process of
// the same user may read its memory, unless VENDREL_ALLOW_CORE_DUMPS=1. The
// kernel shows which: the files under /proc/PID of a process that may not
// dump belong to root, those of one that may to the process's own user.
TEST_F(LoaderOutsideTest, SecretsStayOutOfCoreDumps) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the loader as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/setpriv";
  auto [held, port_err] = HeldPort::Take();
  ASSERT_FALSE(port_err) << port_err.Text();
  const std::string config = Config(held->host());
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* what;
    const char* allow;  // VENDREL_ALLOW_CORE_DUMPS; nullptr: unset
    uid_t owner;
  };
  const Case cases[] = {
      {"by default", nullptr, 0},
      {"asked for", "1", kNobody},
      {"any other value", "yes", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions opts = Loader(config);
    opts.argv.insert(opts.argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups"});
    opts.unset_env.push_back("VENDREL_ALLOW_CORE_DUMPS");
    if (c.allow) opts.env["VENDREL_ALLOW_CORE_DUMPS"] = c.allow;
    // Past the banner the configuration, password and all, has been read.
    std::unique_ptr<ChildProcess> loader = StartPastBanner(opts);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(loader->Running()) << loader->Wait().Describe();
    struct stat st;
    const std::string status = "/proc/" + std::to_string(loader->pid()) + "/status";
    ASSERT_EQ(stat(status.c_str(), &st), 0) << status;
    EXPECT_EQ(st.st_uid, c.owner);
    loader->Stop();
  }
}

struct HostileText {
  const char* what;
  std::string text;   // as the server sends it
  std::string shown;  // as the log line must show it
};

const HostileText kHostileTexts[] = {
    {"a line break", "refused\nby the server", "refused\\nby the server"},
    {"a forged log line",
     "E1\n2026/12/16 09:00:00 Created check Test Critical with ID "
     "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
     "E1\\n2026/12/16 09:00:00 Created check Test Critical with ID "
     "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
    {"a carriage return", "refused\rCreated alert Test", "refused\\rCreated alert Test"},
    {"escape sequences", "\x1b[2J\x1b[1;31mALERT\x1b[0m", "\\x1b[2J\\x1b[1;31mALERT\\x1b[0m"},
    {"a line separator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
    {"no text at all", "", "(no error text)"},
};

// Each error path of a run shows the server's text escaped, as one line.
TEST_F(LoaderOutsideTest, ServerErrorTextsStayOnTheirLine) {
  for (const HostileText& t : kHostileTexts) {
    SCOPED_TRACE(t.what);
    const std::string text = "--error-text=" + t.text;
    {
      SCOPED_TRACE("the third record's store fails");
      auto [peer, err] = testpeers::WirePeer::Start({"--fail-update", "3", text});
      ASSERT_FALSE(err) << err.Text();
      ProcessResult r = RunProcess(Loader(Config(peer->host())), kEventTimeout);
      ASSERT_TRUE(r.Exited(0)) << r.Describe() << peer->Log();
      EXPECT_EQ(r.out, Banner());
      ExpectRunLog(StrictLogMessages(r.err), 2, t.shown);
    }
    {
      SCOPED_TRACE("the context's ping fails");
      auto [peer, err] = testpeers::WirePeer::Start({"--fail-pings-from", "2", text});
      ASSERT_FALSE(err) << err.Text();
      ProcessResult r = RunProcess(Loader(Config(peer->host())), kEventTimeout);
      ASSERT_TRUE(r.Exited(1)) << r.Describe() << peer->Log();
      EXPECT_EQ(StrictLogMessages(r.err), std::vector<std::string>{t.shown});
    }
    {
      SCOPED_TRACE("the connection's ping fails");
      auto [peer, err] = testpeers::WirePeer::Start({"--fail-pings-from", "1", text});
      ASSERT_FALSE(err) << err.Text();
      ProcessResult r = RunProcess(Loader(Config(peer->host())), kEventTimeout);
      ASSERT_TRUE(r.Exited(2)) << r.Describe() << peer->Log();
      const size_t panic = r.err.rfind("panic: ");
      ASSERT_NE(panic, std::string::npos) << r.err;
      EXPECT_EQ(StrictLogMessages(r.err.substr(0, panic)),
                std::vector<std::string>{"failed to establish Mongo connection" + t.shown});
      EXPECT_EQ(r.err.substr(panic), "panic: " + t.shown + "\n");
    }
  }
}

// A configuration path is outside text too: a file that cannot be read is
// logged by its name, escaped. The run then goes on with the defaults,
// which name localhost:27017, and is stopped once the line is written.
TEST_F(LoaderOutsideTest, FileNamesStayOnTheirLine) {
  if (PortAccepts(27017)) {
    GTEST_SKIP() << "something listens on 127.0.0.1:27017; a run with the defaults would "
                    "store the samples there";
  }
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"a line break", "conf\nig.json", "conf\\nig.json"},
      {"a forged log line",
       "x\n2026/12/16 09:00:00 Created alert Test with ID 6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       "x\\n2026/12/16 09:00:00 Created alert Test with ID 6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"an escape sequence", "\x1b[31mred.json", "\\x1b[31mred.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [loader, err] = ChildProcess::Start(Loader(Dir() + "/" + c.name));
    ASSERT_FALSE(err) << err.Text();
    const auto give_up = std::chrono::steady_clock::now() + kEventTimeout;
    while (loader->Stdout() != Banner() && loader->Running() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(loader->Running()) << loader->Wait().Describe();
    EXPECT_EQ(StrictLogMessages(loader->Stderr()),
              std::vector<std::string>{"open " + Dir() + "/" + c.shown +
                                       ": no such file or directory"});
    loader->Stop();
  }
}

}  // namespace
}  // namespace vendrel::testsupport
