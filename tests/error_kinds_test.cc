// The kind of every failure after the connection is open, in Get, a read
// and a write: the scripted peer refuses, cuts or stalls each on cue, and
// the caller must be able to branch on the kind without reading the text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/error.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/peers/wire_peer.h"

namespace vendrel::mongo {
namespace {

using Kind = Error::Kind;

TEST(ErrorKindTest, NamesEachKindWithoutItsK) {
  const std::pair<Kind, const char*> cases[] = {
      {Kind::kNone, "None"},
      {Kind::kOther, "Other"},
      {Kind::kNotFound, "NotFound"},
      {Kind::kInvalidArgument, "InvalidArgument"},
      {Kind::kAuthentication, "Authentication"},
      {Kind::kTls, "Tls"},
      {Kind::kInvalidSettings, "InvalidSettings"},
      {Kind::kTimedOut, "TimedOut"},
      {Kind::kUnavailable, "Unavailable"},
      {Kind::kRefused, "Refused"},
      {static_cast<Kind>(200), "Kind(200)"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(String(kind), name);
}

// One step of a coordinator's work after the opening.
enum class Step { kGet, kRead, kWrite };

const char* StepName(Step step) {
  switch (step) {
    case Step::kGet:
      return "Get";
    case Step::kRead:
      return "read";
    case Step::kWrite:
      return "write";
  }
  return "?";
}

// The opening pings once, so Get's ping is the peer's second; the step's
// context makes the first read and the first write.
const std::vector<std::string> kFailGet = {"--fail-pings-from", "2"};
const std::vector<std::string> kFailRead = {"--read-fault"};
const std::vector<std::string> kFailWrite = {"--fail-update", "1"};

std::vector<std::string> Options(Step step, std::vector<std::string> how) {
  std::vector<std::string> options =
      step == Step::kGet ? kFailGet : step == Step::kRead ? kFailRead : kFailWrite;
  options.insert(options.end(), how.begin(), how.end());
  return options;
}

Error RunStep(Step step, model::AppContextFactory& factory) {
  auto [context, err] = factory.Get();
  if (step == Step::kGet || err) return err;
  Error step_err;
  if (step == Step::kRead) {
    step_err = context->CheckRepo().Find(NewTimeUUID()).second;
  } else {
    model::Check check;
    check.Name = "kinds";
    step_err = context->CheckRepo().Create(check);
  }
  (void)context->Close();
  return step_err;
}

struct Case {
  Step step;
  const char* what;
  // The peer's options after the one that picks the step; for a read,
  // the --read-fault mode first.
  std::vector<std::string> how;
  // The connection string's options, if any.
  std::string uri_options;
  Kind kind;
  int server_code;
  // The whole text, when the peer chose it; empty: any non-empty text.
  std::string text;
};

TEST(ErrorKindsTest, EachFailureAfterTheOpeningHasItsKind) {
  const std::string auth = "Authentication failed.";
  const std::string bounded = "socketTimeoutMS=500";
  const Case cases[] = {
      {Step::kGet, "ping refused", {}, "", Kind::kRefused, 13,
       "command ping requires authentication"},
      {Step::kGet, "credentials refused", {"--fail-code", "18", "--error-text", auth}, "",
       Kind::kAuthentication, 18, auth},
      {Step::kGet, "connection cut", {"--fail-how", "cut"}, "", Kind::kUnavailable, 0, ""},
      {Step::kGet, "no answer within socketTimeoutMS", {"--fail-how", "stall"}, bounded,
       Kind::kTimedOut, 0, ""},
      {Step::kRead, "read refused", {"refuse"}, "", Kind::kRefused, 96, "read refused"},
      {Step::kRead, "credentials refused", {"refuse", "--fail-code", "18"}, "",
       Kind::kAuthentication, 18, "read refused"},
      {Step::kRead, "connection cut", {"cut"}, "", Kind::kUnavailable, 0, ""},
      {Step::kRead, "no answer within socketTimeoutMS", {"stall"}, bounded, Kind::kTimedOut, 0,
       ""},
      {Step::kWrite, "update refused", {}, "", Kind::kRefused, 2, "update refused"},
      {Step::kWrite, "credentials refused", {"--fail-code", "18", "--error-text", auth}, "",
       Kind::kAuthentication, 18, auth},
      {Step::kWrite, "connection cut", {"--fail-how", "cut"}, "", Kind::kUnavailable, 0, ""},
      {Step::kWrite, "no answer within socketTimeoutMS", {"--fail-how", "stall"}, bounded,
       Kind::kTimedOut, 0, ""},
      // The bound that a cut must not be taken for: the cut comes first.
      {Step::kWrite, "connection cut under socketTimeoutMS", {"--fail-how", "cut"},
       "socketTimeoutMS=60000", Kind::kUnavailable, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(StepName(c.step)) + ": " + c.what);
    auto [peer, peer_err] = testpeers::WirePeer::Start(Options(c.step, c.how));
    ASSERT_FALSE(peer_err) << peer_err.Text();
    const std::string uri = "mongodb://" + peer->host() + "/" +
                            (c.uri_options.empty() ? "" : "?" + c.uri_options);
    auto [factory, err] = InitConnection(uri, "db", "", "");
    ASSERT_FALSE(err) << err.Text() << peer->Log();
    Error failed = RunStep(c.step, *factory);
    EXPECT_EQ(String(failed.kind()), String(c.kind)) << failed.Text();
    EXPECT_EQ(failed.ServerCode(), c.server_code) << failed.Text();
    if (c.text.empty()) {
      EXPECT_FALSE(failed.Text().empty());
    } else {
      EXPECT_EQ(failed.Text(), c.text);
    }
    (void)factory->Close();
  }
}

}  // namespace
}  // namespace vendrel::mongo
