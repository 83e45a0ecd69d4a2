// Why InitConnection waits, as its observer hears it, and the waits it
// ends at once because TLS is on at one side only. It starts its own
// servers: FerretDB plain and with TLS alone, and the scripted wire peer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/server_wait.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/servers.h"

namespace vendrel::mongo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::HeldPort;
using testsupport::ServerKind;
using testsupport::TestServer;

// A port that takes connections into its backlog and never answers them.
class SilentPort {
 public:
  SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no silent port";
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { close(fd_); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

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
  };
  std::vector<std::string> hosts;
  for (const Case& c : cases) hosts.push_back(c.host);
  // One round over this many hosts takes longer than 10 s inside the
  // driver: the report must not wait for it, and has no reason yet.
  std::string many;
  for (int i = 0; i < 2000; i++) {
    many += (i ? "," : "") + ("127.0." + std::to_string(1 + i / 250) + "." +
                              std::to_string(1 + i % 250) + ":1");
  }
  hosts.push_back("mongodb://" + many + "/");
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
  SCOPED_TRACE("2,000 hosts");
  const Heard& slow = heard.back();
  EXPECT_EQ(slow.err.kind(), Error::Kind::kTimedOut) << slow.err.Text();
  ASSERT_EQ(slow.reports.size(), 1u);
  EXPECT_EQ(slow.reports[0].hosts, many);
  EXPECT_EQ(slow.reports[0].reason, "");
  EXPECT_LT(slow.reports[0].waited, limit);
}

// A server that speaks TLS alone, met without it, and one without TLS met
// with it: the wait ends with kind kTls, before any report.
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
           " does not speak TLS, which the connection string turns on"},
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

}  // namespace
}  // namespace vendrel::mongo
