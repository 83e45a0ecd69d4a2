// Reads that fail on the server's side: refused, cut in the middle of an
// answer, or refused at the next batch. Every read of every repository must
// return the driver's error, never ErrNotFound, and beside it a list read
// returns what it read before the failure: nothing when the first batch
// failed, the first batch when a later one did. The scripted peer fails
// them on cue.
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

// The rows the peer puts in the first batch of a read that may answer
// more than one.
constexpr size_t kFirstBatch = 2;

struct Read {
  const char* name;
  Shape shape;
  std::function<Outcome(model::AppContext&)> run;
  // A list of records, given back as far as it was read; a single record
  // or a summary gives none beside an error.
  bool list = false;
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
      {"Subject ByRoles", Shape::kCursor,
       [](C& c) { return Of(c.SubjectRepo().ByRoles(kRoles)); }, true},
      {"Subject Count", Shape::kCount, [](C& c) { return Of(c.SubjectRepo().Count()); }},
      {"Subject Find", Shape::kCursor,
       [](C& c) { return Of(c.SubjectRepo().Find(NewTimeUUID())); }},
      {"Subject Named", Shape::kCursor, [](C& c) { return Of(c.SubjectRepo().Named("web-1")); }},
      {"Subject Search", Shape::kCursor,
       [](C& c) { return Of(c.SubjectRepo().Search("web", "")); }, true},
      {"Role AllRoles", Shape::kDistinct, [](C& c) { return Of(c.RoleRepo().AllRoles()); }},
      {"Role CountRoles", Shape::kCursor, [](C& c) { return Of(c.RoleRepo().CountRoles()); }},
      {"Role SharedRoles", Shape::kDistinct,
       [](C& c) { return Of(c.RoleRepo().SharedRoles("web")); }},
      {"Check Count", Shape::kCount, [](C& c) { return Of(c.CheckRepo().Count()); }},
      {"Check Find", Shape::kCursor, [](C& c) { return Of(c.CheckRepo().Find(NewTimeUUID())); }},
      {"Check ForRoles", Shape::kCountThenFind,
       [](C& c) { return Of(c.CheckRepo().ForRoles(kRoles)); }, true},
      {"Check OfTypes", Shape::kCountThenFind,
       [](C& c) { return Of(c.CheckRepo().OfTypes({model::CheckType::HTTP})); }, true},
      {"Check OfTypesForRoles", Shape::kCountThenFind,
       [](C& c) { return Of(c.CheckRepo().OfTypesForRoles({model::CheckType::HTTP}, kRoles)); },
       true},
      {"Check Search", Shape::kCursor,
       [](C& c) { return Of(c.CheckRepo().Search("Test", "", "")); }, true},
      {"Tag AllTags", Shape::kDistinct, [](C& c) { return Of(c.TagRepo().AllTags()); }},
      {"Tag CountTags", Shape::kCursor, [](C& c) { return Of(c.TagRepo().CountTags()); }},
      {"Alert Count", Shape::kCount, [](C& c) { return Of(c.AlertRepo().Count()); }},
      {"Alert Find", Shape::kCursor, [](C& c) { return Of(c.AlertRepo().Find(NewTimeUUID())); }},
      {"Alert FindByFilter", Shape::kCountThenFind,
       [](C& c) { return Of(c.AlertRepo().FindByFilter(kRoles, kTags)); }, true},
      {"Alert Search", Shape::kCursor,
       [](C& c) { return Of(c.AlertRepo().Search("", "web", "")); }, true},
      {"CheckResult Count", Shape::kCount, [](C& c) { return Of(c.CheckResultRepo().Count()); }},
      {"CheckState CoordinatorWorkload", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().CoordinatorWorkload()); }},
      {"CheckState Count", Shape::kCount, [](C& c) { return Of(c.CheckStateRepo().Count()); }},
      {"CheckState CountInRolesByStatus", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().CountInRolesByStatus(kRoles)); }},
      {"CheckState Find", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().Find({NewTimeUUID(), NewTimeUUID()})); }},
      {"CheckState ForOwner", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().ForOwner(NewTimeUUID())); }, true},
      {"CheckState ForTypes", Shape::kCursor,
       [](C& c) { return Of(c.CheckStateRepo().ForTypes({model::CheckType::HTTP})); }, true},
      {"CheckState InStatusRoles", Shape::kCountThenFind,
       [](C& c) {
         return Of(c.CheckStateRepo().InStatusRoles({model::CheckStatus::Critical}, kRoles));
       }, true},
      {"Period Count", Shape::kCount, [](C& c) { return Of(c.PeriodRepo().Count()); }},
      {"Period Find", Shape::kCursor, [](C& c) { return Of(c.PeriodRepo().Find(NewTimeUUID())); }},
      {"Period FindByType", Shape::kCountThenFind,
       [](C& c) { return Of(c.PeriodRepo().FindByType({model::PeriodType{1}})); }, true},
      {"Period FindForSubject", Shape::kCountThenFind,
       [](C& c) {
         return Of(c.PeriodRepo().FindForSubject(SomeSubject(), {model::PeriodType{1}}));
       }, true},
      {"Period FindForSubjectChecks", Shape::kCountThenFind,
       [](C& c) {
         return Of(c.PeriodRepo().FindForSubjectChecks(SomeSubject(), kTags,
                                                        {model::PeriodType{1}}));
       }, true},
      {"Period Search", Shape::kCursor,
       [](C& c) { return Of(c.PeriodRepo().Search("", "", "")); }, true},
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
    // A refused read has nothing; a count that fails keeps its find from
    // running.
    const bool begun = std::string(fault.mode) != "refuse" &&
                       (read.shape != Shape::kCountThenFind || counts_pass);
    EXPECT_EQ(out.rows, read.list && begun ? kFirstBatch : 0u)
        << "not the records read before the failure";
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
