// Stores whose reply says that nothing was stored: every repository write
// must fail on them, against the scripted peer, which answers each update
// with the reply under test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/peers/wire_peer.h"

namespace vendrel::mongo {
namespace {

using Store = std::function<Error(model::AppContext&)>;

// A Create, and an Update under a new identifier, through the repository
// that Repo names.
template <typename Record, auto Repo>
Error CreateOne(model::AppContext& c) {
  Record r;
  return (c.*Repo)().Create(r);
}

template <typename Record, auto Repo>
Error UpdateOne(model::AppContext& c) {
  Record r;
  r.ID = NewTimeUUID();
  return (c.*Repo)().Update(r);
}

// Every write of every repository; each ends in one upsert by identifier.
const std::pair<const char*, Store> kStores[] = {
    {"Check Create", CreateOne<model::Check, &model::AppContext::CheckRepo>},
    {"Check Update", UpdateOne<model::Check, &model::AppContext::CheckRepo>},
    {"Alert Create", CreateOne<model::Alert, &model::AppContext::AlertRepo>},
    {"Alert Update", UpdateOne<model::Alert, &model::AppContext::AlertRepo>},
    {"Subject Create", CreateOne<model::Subject, &model::AppContext::SubjectRepo>},
    {"Subject Update", UpdateOne<model::Subject, &model::AppContext::SubjectRepo>},
    {"Period Create", CreateOne<model::Period, &model::AppContext::PeriodRepo>},
    {"Period Update", UpdateOne<model::Period, &model::AppContext::PeriodRepo>},
    {"CheckResult Create", CreateOne<model::CheckResult, &model::AppContext::CheckResultRepo>},
    {"CheckState Upsert",
     [](model::AppContext& c) {
       model::CheckState s;
       s.ID = {NewTimeUUID(), NewTimeUUID()};
       return c.CheckStateRepo().Upsert(s);
     }},
};

// A reply that refuses the write hands on the server's code, with the kind
// a caller branches on.
struct Refusal {
  Error::Kind kind;
  int server_code;
};

struct ReplyCase {
  const char* what;
  const char* reply;  // JSON; "ok" is 1 unless given
  // The error every store must return; empty: none.
  std::string error;
  // Where the reply refuses the write: what every store's error carries.
  std::optional<Refusal> refusal;
};

// Only one document matched or inserted is a store; every store reaches
// the server once, whatever its reply.
TEST(WriteReplyTest, EveryStoreReturnsWhatTheReplySays) {
  const ReplyCase cases[] = {
      {"one document replaced", R"({"n": 1, "nModified": 1})", "", {}},
      {"one document matched, unchanged", R"({"n": 1, "nModified": 0})", "", {}},
      {"none matched, none upserted", R"({"n": 0, "nModified": 0})",
       "upsert matched no document and inserted none", {}},
      {"no counts at all", R"({})", "upsert matched no document and inserted none", {}},
      {"an empty upserted list", R"({"n": 0, "nModified": 0, "upserted": []})",
       "upsert matched no document and inserted none", {}},
      {"two matched", R"({"n": 2, "nModified": 2})", "upsert matched 2 documents and inserted 0",
       {}},
      // The driver takes a failure without a message for a success that
      // counted nothing.
      {"a bare ok 0", R"({"ok": 0})", "upsert matched no document and inserted none", {}},
      {"ok 0 with a message", R"({"ok": 0, "errmsg": "disk full"})", "disk full", {}},
      {"ok 0 with a code and a message", R"({"ok": 0, "code": 8, "errmsg": "disk full"})",
       "disk full", {}},
      {"a write concern error",
       R"({"n": 1, "nModified": 1, "writeConcernError": {"code": 64,
           "errmsg": "waiting for replication timed out"}})",
       "waiting for replication timed out", Refusal{Error::Kind::kRefused, 64}},
      {"a write concern that cannot be met",
       R"({"n": 0, "nModified": 0, "upserted": [{"index": 0, "_id": 1}],
           "writeConcernError": {"code": 100, "errmsg": "no such write concern mode"}})",
       "no such write concern mode", Refusal{Error::Kind::kRefused, 100}},
      {"a duplicate key",
       R"({"n": 0, "nModified": 0, "writeErrors": [{"index": 0, "code": 11000,
           "errmsg": "E11000 duplicate key error"}]})",
       "E11000 duplicate key error", Refusal{Error::Kind::kRefused, 11000}},
      {"a command refused", R"({"ok": 0, "code": 8, "errmsg": "disk full"})", "disk full",
       Refusal{Error::Kind::kRefused, 8}},
      {"credentials refused by the operation",
       R"({"ok": 0, "code": 18, "errmsg": "Authentication failed."})", "Authentication failed.",
       Refusal{Error::Kind::kAuthentication, 18}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto [peer, peer_err] = testpeers::WirePeer::Start({"--update-reply", c.reply});
    ASSERT_FALSE(peer_err) << peer_err.Text();
    auto [factory, err] = InitConnection(peer->host(), "db", "", "");
    ASSERT_FALSE(err) << err.Text() << peer->Log();
    auto [context, get_err] = factory->Get();
    ASSERT_FALSE(get_err) << get_err.Text();
    for (const auto& [name, store] : kStores) {
      Error store_err = store(*context);
      if (c.refusal) {
        EXPECT_EQ(String(store_err.kind()), String(c.refusal->kind))
            << name << ": " << store_err.Text();
        EXPECT_EQ(store_err.ServerCode(), c.refusal->server_code)
            << name << ": " << store_err.Text();
      }
      EXPECT_EQ(store_err.Text(), c.error) << name;
    }
    EXPECT_EQ(peer->Events("update").size(), std::size(kStores)) << peer->Log();
    (void)context->Close();
    (void)factory->Close();
  }
}

}  // namespace
}  // namespace vendrel::mongo
