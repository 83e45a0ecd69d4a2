// Reads that fail on the server's side: refused, cut in the middle of an
// answer, or refused at the next batch. Every read of every repository must
// return the driver's error: never ErrNotFound, never an empty or partial
// list without an error. The scripted peer fails them on cue.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/outcome.h"

namespace vendrel::mongo {
namespace {

using testsupport::Of;
using testsupport::Outcome;

enum class Shape {
  kCursor,         // a find or aggregate
  kCount,          // an aggregate that counts
  kDistinct,       // one command, no batches
  kCountThenFind,  // a count, then a find when something matched
};

struct Read {
  const char* name;
  Shape shape;
  std::function<Outcome(model::AppContext&)> run;
};

const model::Strings kRoles = {"web"};
const model::Strings kTags = {"disk"};

model::Subject SomeSubject() {
  model::Subject s;
  s.ID = NewTimeUUID();
  s.Roles = kRoles;
  return s;
}

// Every read operation of the six repositories.
const std::vector<Read>& Reads() {
  using C = model::AppContext;
  static const std::vector<Read> reads = {
      {"Subject ByRoles", Shape::kCursor, [](C& c) { return Of(c.SubjectRepo().ByRoles(kRoles)); }},
      {"Subject Count", Shape::kCount, [](C& c) { return Of(c.SubjectRepo().Count()); }},
      {"Subject Find", Shape::kCursor,
       [](C& c) { return Of(c.SubjectRepo().Find(NewTimeUUID())); }},
      {"Subject Named", Shape::kCursor, [](C& c) { return Of(c.SubjectRepo().Named("web-1")); }},
      {"Subject Search", Shape::kCursor,
       [](C& c) { return Of(c.SubjectRepo().Search("web", "")); }},
      {"Role AllRoles", Shape::kDistinct, [](C& c) { return Of(c.RoleRepo().AllRoles()); }},
      {"Role CountRoles", Shape::kCursor, [](C& c) { return Of(c.RoleRepo().CountRoles()); }},
      {"Role SharedRoles", Shape::kDistinct,
       [](C& c) { return Of(c.RoleRepo().SharedRoles("web")); }},
      {"Check Count", Shape::kCount, [](C& c) { return Of(c.CheckRepo().Count()); }},
      {"Check Find", Shape::kCursor, [](C& c) { return Of(c.CheckRepo().Find(NewTimeUUID())); }},
      {"Check ForRoles", Shape::kCountThenFind,
       [](C& c) { return Of(c.CheckRepo().ForRoles(kRoles)); }},
      {"Check OfTypes", Shape::kCountThenFind,
       [](C& c) { return Of(c.CheckRepo().OfTypes({model::CheckType::HTTP})); }},
      {"Check OfTypesForRoles", Shape::kCountThenFind,
       [](C& c) { return Of(c.CheckRepo().OfTypesForRoles({model::CheckType::HTTP}, kRoles)); }},
      {"Check Search", Shape::kCursor,
       [](C& c) { return Of(c.CheckRepo().Search("Test", "", "")); }},
      {"Tag AllTags", Shape::kDistinct, [](C& c) { return Of(c.TagRepo().AllTags()); }},
      {"Tag CountTags", Shape::kCursor, [](C& c) { return Of(c.TagRepo().CountTags()); }},
      {"Alert Count", Shape::kCount, [](C& c) { return Of(c.AlertRepo().Count()); }},
      {"Alert Find", Shape::kCursor, [](C& c) { return Of(c.AlertRepo().Find(NewTimeUUID())); }},
      {"Alert FindByFilter", Shape::kCountThenFind,
       [](C& c) { return Of(c.AlertRepo().FindByFilter(kRoles, kTags)); }},
      {"Alert Search", Shape::kCursor, [](C& c) { return Of(c.AlertRepo().Search("", "web", "")); }},
      {"CheckResult Count", Shape::kCount, [](C& c) { return Of(c.CheckResultRepo().Count()); }},
      {"CheckState CoordinatorWorkload", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().CoordinatorWorkload()); }},
      {"CheckState Count", Shape::kCount, [](C& c) { return Of(c.CheckStateRepo().Count()); }},
      {"CheckState CountInRolesByStatus", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().CountInRolesByStatus(kRoles)); }},
      {"CheckState Find", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().Find({NewTimeUUID(), NewTimeUUID()})); }},
      {"CheckState ForOwner", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().ForOwner(NewTimeUUID())); }},
      {"CheckState ForTypes", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().ForTypes({model::CheckType::HTTP})); }},
      {"CheckState InStatusRoles", Shape::kCountThenFind,
       [](C& c) {
         return Of(c.CheckStateRepo().InStatusRoles({model::CheckStatus::Critical}, kRoles));
       }},
      {"Period Count", Shape::kCount, [](C& c) { return Of(c.PeriodRepo().Count()); }},
      {"Period Find", Shape::kCursor, [](C& c) { return Of(c.PeriodRepo().Find(NewTimeUUID())); }},
      {"Period FindByType", Shape::kCountThenFind,
       [](C& c) { return Of(c.PeriodRepo().FindByType({model::PeriodType{1}})); }},
      {"Period FindForSubject", Shape::kCountThenFind,
       [](C& c) {
         return Of(c.PeriodRepo().FindForSubject(SomeSubject(), {model::PeriodType{1}}));
       }},
      {"Period FindForSubjectChecks", Shape::kCountThenFind,
       [](C& c) {
         return Of(c.PeriodRepo().FindForSubjectChecks(SomeSubject(), kTags,
                                                        {model::PeriodType{1}}));
       }},
      {"Period Search", Shape::kCursor, [](C& c) { return Of(c.PeriodRepo().Search("", "", "")); }},
  };
  return reads;
}

struct Fault {
  const char* mode;  // the peer's --read-fault
  // Part of every error's text; empty: any text.
  const char* text;
};

const Fault kFaults[] = {
    {"refuse", "read refused"},
    {"cut", ""},
    {"getmore", "cursor 42 not found"},
};

// Runs each read on a fresh context of one peer; with counts_pass, the
// peer answers every count so that the find after it is what fails.
void ExpectEachFails(const Fault& fault, bool counts_pass) {
  std::vector<std::string> options = {"--read-fault", fault.mode};
  if (counts_pass) options.insert(options.end(), {"--count-answer", "3"});
  auto [peer, peer_err] = testpeers::WirePeer::Start(options);
  ASSERT_FALSE(peer_err) << peer_err.Text();
  auto [factory, err] = InitConnection(peer->host(), "db", "", "");
  ASSERT_FALSE(err) << err.Text() << peer->Log();
  for (const Read& read : Reads()) {
    if (counts_pass && read.shape != Shape::kCountThenFind) continue;
    // A distinct has no next batch to refuse.
    if (std::string(fault.mode) == "getmore" && read.shape == Shape::kDistinct) continue;
    SCOPED_TRACE(read.name);
    auto [context, get_err] = factory->Get();
    ASSERT_FALSE(get_err) << get_err.Text();
    const size_t finds_before = peer->Events("read").size();
    Outcome out = read.run(*context);
    EXPECT_TRUE(out.err) << "no error";
    EXPECT_FALSE(out.err == model::ErrNotFound);
    EXPECT_FALSE(out.err.IsNotFound()) << out.err.Text();
    EXPECT_EQ(out.rows, 0u) << "a list came back beside the error";
    if (*fault.text != '\0') {
      EXPECT_NE(out.err.Text().find(fault.text), std::string::npos) << out.err.Text();
    } else {
      EXPECT_FALSE(out.err.Text().empty());
    }
    if (counts_pass) {
      // The count passed, so the failure is the find's.
      bool found = false;
      auto events = peer->Events("read");
      for (size_t i = finds_before; i < events.size(); i++) {
        found = found || events[i].value("command", "") == "find";
      }
      EXPECT_TRUE(found) << "no find after the count";
    }
    (void)context->Close();
  }
  (void)factory->Close();
}

TEST(ReadFaultTest, EveryReadReturnsTheDriversError) {
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.mode);
    ExpectEachFails(fault, false);
  }
}

TEST(ReadFaultTest, AFindAfterACountThatPassedReturnsItsError) {
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.mode);
    ExpectEachFails(fault, true);
  }
}

}  // namespace
}  // namespace vendrel::mongo
