// A real server stopped under a running context: Get, a read and a write
// must say that no server can be had (worth trying again later), first from
// the connection that broke, then from the wait for a server that ran out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/error.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/support/environment.h"
#include "tests/support/names.h"
#include "tests/support/servers.h"

namespace vendrel::mongo {
namespace {

using Kind = Error::Kind;
using Step = std::function<Error(model::AppContextFactory&, model::AppContext&)>;

struct Case {
  const char* what;
  Step step;
  // The step's first error after the stop, and its second.
  Kind first;
  Kind then;
};

Error Write(model::AppContext& context) {
  model::Check check;
  check.Name = "stopped";
  return context.CheckRepo().Create(check);
}

TEST(StoppedServerTest, GetReadAndWriteSayTheServerCannotBeHad) {
  const Case cases[] = {
      // A fresh connection for the ping, refused by the stopped server.
      {"Get",
       [](model::AppContextFactory& f, model::AppContext&) { return f.Get().second; },
       Kind::kUnavailable, Kind::kTimedOut},
      // The driver tries a failed read once more, on the server it then
      // waits for: its wait runs out.
      {"read",
       [](model::AppContextFactory&, model::AppContext& c) {
         return c.CheckRepo().Find(NewTimeUUID()).second;
       },
       Kind::kTimedOut, Kind::kTimedOut},
      // The context's own connection, closed under it.
      {"write", [](model::AppContextFactory&, model::AppContext& c) { return Write(c); },
       Kind::kUnavailable, Kind::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [server, server_err] = testsupport::TestServer::Start(testsupport::CurrentServerKind());
    ASSERT_FALSE(server_err) << server_err.Text();
    // The wait for a server is bounded so that the step ends; the servers
    // are checked seldom, so that only the step finds the server gone.
    auto [factory, err] = InitConnection(
        server->uri() + "?serverSelectionTimeoutMS=1000&heartbeatFrequencyMS=600000",
        testsupport::UniqueDatabaseName(), "", "");
    ASSERT_FALSE(err) << err.Text();
    auto [context, get_err] = factory->Get();
    ASSERT_FALSE(get_err) << get_err.Text();
    ASSERT_FALSE(Write(*context)) << "before the stop";

    ASSERT_FALSE(server->Stop()) << server->Log();
    Error first = c.step(*factory, *context);
    Error then = c.step(*factory, *context);
    EXPECT_EQ(String(first.kind()), String(c.first)) << first.Text();
    EXPECT_EQ(String(then.kind()), String(c.then)) << then.Text();
    EXPECT_EQ(first.ServerCode(), 0) << first.Text();
    EXPECT_EQ(then.ServerCode(), 0) << then.Text();
    (void)context->Close();
    (void)factory->Close();
  }
}

}  // namespace
}  // namespace vendrel::mongo
