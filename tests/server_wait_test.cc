// Why InitConnection waits, as its observer hears it, and the waits it
// ends at once because TLS is on at one side only. It starts its own
// servers: FerretDB plain and with TLS alone, and the scripted wire peer.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/internal/driver.h"
#include "vendrel/coordinator/database/mongo/internal/server_wait.h"
#include "vendrel/coordinator/database/mongo/internal/uri.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace vendrel::mongo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::HeldPort;
using testsupport::ServerKind;
using testsupport::TestServer;

// A port that takes connections into its backlog and never answers them;
// made without listening, it refuses them until Listen.
class SilentPort {
 public:
  explicit SilentPort(bool listening = true) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        (listening && listen(fd_, 64) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no silent port";
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { close(fd_); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void Listen() { EXPECT_EQ(listen(fd_, 64), 0); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What one InitConnection ended with and what its observer heard.
struct Heard {
  Error err;
  std::vector<WaitReport> reports;
  bool on_callers_thread = true;
};

Heard Open(const std::string& host, milliseconds limit) {
  Heard heard;
  const std::thread::id caller = std::this_thread::get_id();
  ConnectOptions options;
  options.wait_limit = limit;
  options.on_wait = [&](const WaitReport& report) {
    heard.reports.push_back(report);
    if (std::this_thread::get_id() != caller) heard.on_callers_thread = false;
  };
  auto [factory, err] = InitConnection(host, "wait", "", "", options);
  if (factory) (void)factory->Close();
  heard.err = err;
  return heard;
}

// Opens every host at once, each on a thread of its own, so that the
// cases share one wait.
std::vector<Heard> OpenAll(const std::vector<std::string>& hosts, milliseconds limit) {
  std::vector<Heard> heard(hosts.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < hosts.size(); i++) {
    threads.emplace_back([&, i] { heard[i] = Open(hosts[i], limit); });
  }
  for (std::thread& t : threads) t.join();
  return heard;
}

std::unique_ptr<testpeers::WirePeer> Peer(const std::vector<std::string>& options) {
  auto [peer, err] = testpeers::WirePeer::Start(options);
  EXPECT_FALSE(err) << err.Text();
  return std::move(peer);
}

// The driver's words for several servers become one short reason each; a
// reason never shows a password and stays on one line.
TEST(WaitReasonTest, ShortEscapedAndNeverAPassword) {
  const std::string prefix = "No suitable servers found (`serverSelectionTryOnce` set): ";
  struct Case {
    const char* what;
    std::string driver_text;
    std::string reason;
  };
  const Case cases[] = {
      {"no attempt ended yet", "", ""},
      {"two servers, one reason",
       prefix + "[connection refused calling hello on 'a:1'] [connection refused calling hello "
                "on 'b:2']",
       "connection refused"},
      {"two servers, two reasons",
       prefix +
           "[Failed to resolve 'x.invalid'] [Server closed connection. calling hello on 'c:3']",
       "name not resolved; closed by the server"},
      {"words the driver has no short name for",
       prefix + "[odd\nthing\x1b[0m calling hello on 'd:4']",
       "odd\\nthing\\x1b[0m calling hello on 'd:4'"},
      {"the password among them", prefix + "[hello from s3cret-pw]",
       "reason not shown: it holds the password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WaitReason(c.driver_text, {"", "s3cret-pw"}), c.reason);
  }
  // A long text is cut short.
  EXPECT_LT(WaitReason(prefix + "[" + std::string(10000, 'x') + "]", {}).size(), 200u);
}

// Nothing answers as it should: after 10 s one report names the hosts and
// the reason of the last attempt; the caller's bound ends the wait.
TEST(WaitReasonTest, OneReportAfterTenSecondsSaysWhy) {
  auto [refused, held_err] = HeldPort::Take();
  ASSERT_FALSE(held_err) << held_err.Text();
  SilentPort silent;
  auto old_server = Peer({"--wire-versions", "0,2"});
  auto new_server = Peer({"--wire-versions", "99,99"});
  ASSERT_TRUE(old_server && new_server);
  struct Case {
    const char* what;
    std::string host;
    std::string hosts;  // as the report names them
    std::string reason;
  };
  const Case cases[] = {
      {"nothing listens", refused->host(), refused->host(), "connection refused"},
      {"a name that does not resolve", "nosuchhost.invalid:27017", "nosuchhost.invalid:27017",
       "name not resolved"},
      {"a server that never answers",
       "mongodb://" + silent.host() + "/?connectTimeoutMS=2000", silent.host(), "timed out"},
      {"a server too old for the driver", old_server->host(), old_server->host(),
       "server too old"},
      {"a server too new for the driver", new_server->host(), new_server->host(),
       "server too new"},
      {"the string's own password in the driver's words",
       "mongodb://ops:refused@" + refused->host() + "/", refused->host(),
       "reason not shown: it holds the password"},
  };
  std::vector<std::string> hosts;
  for (const Case& c : cases) hosts.push_back(c.host);
  // A round that is still inside the driver when the report is due: the
  // connection to a server that never answers may take 60 s (cut to what
  // is left of the wait). The report must not wait for it, and has no
  // reason yet. The return does wait for it, since no probe outlives the
  // wait.
  const std::string slow_host = "mongodb://" + silent.host() + "/?connectTimeoutMS=60000";
  hosts.push_back(slow_host);
  const milliseconds limit = seconds(11);
  std::vector<Heard> heard = OpenAll(hosts, limit);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(heard[i].err.kind(), Error::Kind::kTimedOut) << heard[i].err.Text();
    EXPECT_EQ(heard[i].err.Text(),
              "no MongoDB server answered at " + cases[i].hosts + " within the wait limit");
    ASSERT_EQ(heard[i].reports.size(), 1u);
    EXPECT_EQ(heard[i].reports[0].hosts, cases[i].hosts);
    EXPECT_EQ(heard[i].reports[0].reason, cases[i].reason);
    EXPECT_GE(heard[i].reports[0].waited, seconds(10));
    EXPECT_LT(heard[i].reports[0].waited, limit);
    EXPECT_TRUE(heard[i].on_callers_thread);
  }
  SCOPED_TRACE("a round longer than the report's 10 s");
  const Heard& slow = heard.back();
  EXPECT_EQ(slow.err.kind(), Error::Kind::kTimedOut) << slow.err.Text();
  ASSERT_EQ(slow.reports.size(), 1u);
  EXPECT_EQ(slow.reports[0].hosts, silent.host());
  EXPECT_EQ(slow.reports[0].reason, "");
  EXPECT_LT(slow.reports[0].waited, limit);
}

// A server that speaks TLS alone, met without it, and one without TLS met
// with it: the wait ends with kind kTls, before any report. What answers in
// the clear may be a party in between: the text says so and does not
// advise turning TLS off.
TEST(TlsMismatchTest, EndsTheWait) {
  auto [tls_only, tls_err] = TestServer::Start(ServerKind::kFerretDB, {.tls = true});
  ASSERT_FALSE(tls_err) << tls_err.Text();
  auto [plain, plain_err] = TestServer::Start(ServerKind::kFerretDB);
  ASSERT_FALSE(plain_err) << plain_err.Text();
  const std::string tls_host = "127.0.0.1:" + std::to_string(tls_only->port());
  const std::string plain_host = "127.0.0.1:" + std::to_string(plain->port());
  struct Case {
    const char* what;
    std::string host;
    std::string error;
  };
  const Case cases[] = {
      {"a plain host at the TLS server", tls_host,
       "the MongoDB server at " + tls_host + " seems to expect TLS"},
      {"a connection string without TLS at the TLS server", "mongodb://" + tls_host + "/",
       "the MongoDB server at " + tls_host + " seems to expect TLS"},
      {"a connection string with TLS at the plain server",
       "mongodb://" + plain_host + "/?tls=true&tlsCAFile=" + tls_only->tls().ca,
       "the MongoDB server at " + plain_host +
           " answers without TLS but not with it: check that TLS is on at the server and that"
           " nothing between intercepts the connection"},
  };
  std::vector<std::string> hosts;
  for (const Case& c : cases) hosts.push_back(c.host);
  // Only a safety net: each ends long before.
  std::vector<Heard> heard = OpenAll(hosts, seconds(120));
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(heard[i].err.kind(), Error::Kind::kTls) << heard[i].err.Text();
    EXPECT_EQ(heard[i].err.Text(), cases[i].error);
    EXPECT_TRUE(heard[i].reports.empty()) << heard[i].reports[0].reason;
  }
}

// What WaitForServer ended with, called directly with the given times.
struct Waited {
  Error err;
  std::vector<WaitReport> reports;
};

Waited WaitAt(const std::string& host, milliseconds limit, const WaitTimes& times,
              const std::function<void(const WaitReport&)>& heard = nullptr) {
  InitDriver();
  Waited waited;
  auto [target, err] = BuildURI(host, "wait", "", "");
  if (err) {
    waited.err = err;
    return waited;
  }
  ConnectOptions options;
  options.wait_limit = limit;
  options.on_wait = [&](const WaitReport& report) {
    waited.reports.push_back(report);
    if (heard) heard(report);
  };
  waited.err = WaitForServer(target, options, times);
  return waited;
}

// Reports with the gap between them shortened: a reason that stays is
// told once, one that changes is told again after the gap.
TEST(ReportGapTest, ReportsAgainOnlyWhenTheReasonChanges) {
  const WaitTimes times{milliseconds(200), milliseconds(1000)};
  struct Case {
    const char* what;
    bool change;  // the port starts to take connections at the first report
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"the reason stays", false, {"connection refused"}},
      {"the reason changes", true, {"connection refused", "timed out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentPort port(false);
    Waited waited = WaitAt("mongodb://" + port.host() + "/?connectTimeoutMS=200",
                           milliseconds(2600), times, [&](const WaitReport&) {
                             if (c.change) port.Listen();
                           });
    EXPECT_EQ(waited.err.kind(), Error::Kind::kTimedOut) << waited.err.Text();
    ASSERT_EQ(waited.reports.size(), c.reasons.size());
    for (size_t i = 0; i < c.reasons.size(); i++) {
      EXPECT_EQ(waited.reports[i].reason, c.reasons[i]);
    }
    if (waited.reports.size() == 2) {
      EXPECT_GE(waited.reports[1].waited - waited.reports[0].waited, times.report_gap);
    }
  }
}

// The entries of a folder of /proc/self.
size_t Entries(const char* folder) {
  size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) {
      if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") n++;
    }
    closedir(dir);
  }
  return n;
}

// Once the wait has returned, however its probes were doing, the process
// has the threads and descriptors it had before.
TEST(ProbeThreadsTest, NoneIsLeftWhenTheWaitReturns) {
  SilentPort silent;
  auto [held, held_err] = HeldPort::Take();
  ASSERT_FALSE(held_err) << held_err.Text();
  const WaitTimes quick{milliseconds(100), std::chrono::minutes(1)};
  struct Case {
    const char* what;
    std::string host;
    milliseconds limit;
    WaitTimes times;
  };
  const Case cases[] = {
      {"a round in flight at a silent port", "mongodb://" + silent.host() + "/",
       milliseconds(300), WaitTimes()},
      {"with TLS, the check in the clear in flight too",
       "mongodb://" + silent.host() + "/?tls=true", milliseconds(1500), WaitTimes()},
      {"past the first report, where a round may take a day",
       "mongodb://" + silent.host() + "/", milliseconds(700), quick},
      {"with TLS at a port that refuses", "mongodb://" + held->host() + "/?tls=true",
       milliseconds(300), WaitTimes()},
  };
  // Once each first: the driver and OpenSSL keep what they load once.
  for (const Case& c : cases) (void)WaitAt(c.host, c.limit, c.times);
  const size_t threads = Entries("/proc/self/task");
  const size_t descriptors = Entries("/proc/self/fd");
  for (int round = 0; round < 3; round++) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Waited waited = WaitAt(c.host, c.limit, c.times);
      EXPECT_EQ(waited.err.kind(), Error::Kind::kTimedOut) << waited.err.Text();
      EXPECT_EQ(Entries("/proc/self/task"), threads);
      EXPECT_EQ(Entries("/proc/self/fd"), descriptors);
    }
  }
}

// A program that returns from main as soon as InitConnection has returned
// exits normally, whatever the wait was doing when it ended.
TEST(ExitRaceTest, TheProcessMayExitRightAfterTheWait) {
  SilentPort silent;
  auto [held, held_err] = HeldPort::Take();
  ASSERT_FALSE(held_err) << held_err.Text();
  struct Case {
    const char* what;
    std::string host;
    const char* limit_ms;
  };
  const Case cases[] = {
      {"nothing listens", held->host(), "15"},
      {"nothing listens, with TLS", "mongodb://" + held->host() + "/?tls=true", "15"},
      {"the string's own bound, with TLS",
       "mongodb://" + held->host() + "/?tls=true&serverSelectionTimeoutMS=20", "0"},
      {"a silent port, with TLS", "mongodb://" + silent.host() + "/?tls=true", "15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int run = 0; run < 25; run++) {
      testsupport::ProcessOptions opts;
      opts.argv = {VENDREL_EXIT_CHILD, c.host, c.limit_ms};
      testsupport::ProcessResult r = testsupport::RunProcess(opts);
      ASSERT_TRUE(r.Exited(1)) << "run " << run << ": " << r.Describe();
    }
  }
}

// A raw peer of tests/peers/tls_peer.py.
std::unique_ptr<testpeers::PeerProcess> RawPeer(const std::vector<std::string>& options) {
  auto [peer, err] = testpeers::PeerProcess::Start("tls_peer.py", options);
  EXPECT_FALSE(err) << err.Text();
  return std::move(peer);
}

std::string RawPeerHost(const testpeers::PeerProcess& peer) {
  return "127.0.0.1:" + peer.FirstLine().substr(5);
}

// With TLS on, a party that drops the TLS attempt may answer the check in
// the clear with anything: only a well-formed ok reply ends the wait (with
// kind kTls); every other shape is no answer, and the wait goes on to its
// bound. None may harm the process.
TEST(TlsCheckTest, NoReplyInTheClearCanHarmTheProcess) {
  const char* const shapes[] = {"ok",      "code-zero", "no-code",      "wrong-types",
                                "huge",    "cut",       "garbage",      "bad-document",
                                "wrong-opcode", "not-answering"};
  std::vector<std::unique_ptr<testpeers::PeerProcess>> peers;
  std::vector<std::string> hosts;
  for (const char* shape : shapes) {
    peers.push_back(RawPeer({"--mode", "close", "--plain-reply", shape}));
    ASSERT_NE(peers.back(), nullptr);
    // The ok shape ends the wait long before its bound; a busy machine
    // must not make it run out first.
    const bool ok = std::string_view(shape) == "ok";
    hosts.push_back("mongodb://" + RawPeerHost(*peers.back()) +
                    "/?tls=true&serverSelectionTimeoutMS=" + (ok ? "120000" : "6000"));
  }
  std::vector<Heard> heard = OpenAll(hosts, seconds(120));
  for (size_t i = 0; i < std::size(shapes); i++) {
    SCOPED_TRACE(shapes[i]);
    const std::string host = RawPeerHost(*peers[i]);
    if (std::string_view(shapes[i]) == "ok") {
      EXPECT_EQ(heard[i].err.kind(), Error::Kind::kTls);
      EXPECT_EQ(heard[i].err.Text(),
                "the MongoDB server at " + host +
                    " answers without TLS but not with it: check that TLS is on at the server"
                    " and that nothing between intercepts the connection");
    } else {
      EXPECT_EQ(heard[i].err.kind(), Error::Kind::kTimedOut) << heard[i].err.Text();
      EXPECT_EQ(heard[i].err.Text(),
                "no MongoDB server answered at " + host + " within serverSelectionTimeoutMS");
    }
  }
}

// Of the ways a TLS port can fail, only a refused certificate ends the
// wait; a connection silent, closed or reset in the handshake is waited
// for, with its reason.
TEST(TlsFailureTest, OnlyWhatWaitingCannotCureEndsTheWait) {
  const std::string dir = testsupport::MakeTempDir("tls_failure");
  auto [files, files_err] = testsupport::MakeTlsFiles(dir);
  ASSERT_FALSE(files_err) << files_err.Text();
  auto [server, server_err] = TestServer::Start(ServerKind::kFerretDB, {.tls = true});
  ASSERT_FALSE(server_err) << server_err.Text();
  auto silent = RawPeer({"--mode", "silent"});
  auto closing = RawPeer({"--mode", "close"});
  auto resetting = RawPeer({"--mode", "reset"});
  auto refused = RawPeer({"--mode", "tls", "--cert", files.certificate, "--key", files.key});
  ASSERT_TRUE(silent && closing && resetting && refused);
  struct Case {
    const char* what;
    std::string host;
    std::string ca;
    Error::Kind kind;
    std::string text;  // the start of the error's text
    // The first report's reason, one of these (the driver tells a reset
    // either way); none: no report.
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"serve", "127.0.0.1:" + std::to_string(server->port()), server->tls().ca,
       Error::Kind::kNone, "", {}},
      {"silent", RawPeerHost(*silent), files.ca, Error::Kind::kTimedOut, "no MongoDB server",
       {"timed out"}},
      {"close", RawPeerHost(*closing), files.ca, Error::Kind::kTimedOut, "no MongoDB server",
       {"closed or timed out during the TLS handshake"}},
      {"reset", RawPeerHost(*resetting), files.ca, Error::Kind::kTimedOut, "no MongoDB server",
       {"reset during the TLS handshake", "closed by the server"}},
      {"bad certificate", RawPeerHost(*refused), files.other_ca, Error::Kind::kTls,
       "TLS handshake failed: certificate verify failed", {}},
  };
  std::vector<Waited> waited(std::size(cases));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(cases); i++) {
    threads.emplace_back([&, i] {
      // Rounds short enough to end before the first report.
      waited[i] = WaitAt("mongodb://" + cases[i].host + "/?tls=true&connectTimeoutMS=500&tlsCAFile=" +
                             cases[i].ca,
                         seconds(5), WaitTimes{milliseconds(2000), std::chrono::minutes(1)});
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(waited[i].err.kind(), cases[i].kind) << waited[i].err.Text();
    EXPECT_TRUE(waited[i].err.Text().starts_with(cases[i].text)) << waited[i].err.Text();
    if (cases[i].reasons.empty()) {
      EXPECT_TRUE(waited[i].reports.empty());
    } else {
      ASSERT_FALSE(waited[i].reports.empty());
      EXPECT_NE(std::find(cases[i].reasons.begin(), cases[i].reasons.end(),
                          waited[i].reports[0].reason),
                cases[i].reasons.end())
          << waited[i].reports[0].reason;
    }
  }
}

// A callback that throws ends InitConnection with kind kOther naming it,
// after the probes have ended; nothing unwinds through the library.
TEST(CallbackTest, AThrowingCallbackEndsTheWaitWithAnError) {
  auto [held, held_err] = HeldPort::Take();
  ASSERT_FALSE(held_err) << held_err.Text();
  const std::string refused = held->host();
  const std::string unknown_option = "mongodb://" + refused + "/?noSuchOption=1";
  auto warning = [&](std::function<void()> thrower) {
    return [=] {
      ConnectOptions options;
      options.wait_limit = seconds(30);
      options.on_warning = [=](const std::string&) { thrower(); };
      return InitConnection(unknown_option, "wait", "", "", options).second;
    };
  };
  auto wait = [&](std::function<void()> thrower) {
    return [=] {
      return WaitAt(refused, seconds(30), WaitTimes{milliseconds(100), seconds(60)},
                    [=](const WaitReport&) { thrower(); })
          .err;
    };
  };
  auto standard = [] { throw std::runtime_error("no room"); };
  auto other = [] { throw 42; };
  struct Case {
    const char* what;
    std::function<Error()> run;
    std::string text;
  };
  const Case cases[] = {
      {"on_warning, a standard exception", warning(standard),
       "the on_warning callback threw an exception: no room"},
      {"on_warning, anything else", warning(other), "the on_warning callback threw an exception"},
      {"on_wait, a standard exception", wait(standard),
       "the on_wait callback threw an exception: no room"},
      {"on_wait, anything else", wait(other), "the on_wait callback threw an exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error err = c.run();
    EXPECT_EQ(err.kind(), Error::Kind::kOther);
    EXPECT_EQ(err.Text(), c.text);
  }
}

}  // namespace
}  // namespace vendrel::mongo
