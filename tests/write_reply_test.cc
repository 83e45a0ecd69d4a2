// Stores whose reply says that nothing was stored: every repository write
// must fail on them, against the scripted peer, which answers each update
// with the reply under test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/peers/wire_peer.h"

namespace vendrel::mongo {
namespace {

using Store = std::function<Error(model::AppContext&)>;

// Every write of every repository; each ends in one upsert by identifier.
const std::pair<const char*, Store> kStores[] = {
    {"Check Create", [](model::AppContext& c) { model::Check r; return c.CheckRepo().Create(r); }},
    {"Check Update",
     [](model::AppContext& c) {
       model::Check r;
       r.ID = NewTimeUUID();
       return c.CheckRepo().Update(r);
     }},
    {"Alert Create", [](model::AppContext& c) { model::Alert r; return c.AlertRepo().Create(r); }},
    {"Alert Update",
     [](model::AppContext& c) {
       model::Alert r;
       r.ID = NewTimeUUID();
       return c.AlertRepo().Update(r);
     }},
    {"Subject Create",
     [](model::AppContext& c) { model::Subject r; return c.SubjectRepo().Create(r); }},
    {"Subject Update",
     [](model::AppContext& c) {
       model::Subject r;
       r.ID = NewTimeUUID();
       return c.SubjectRepo().Update(r);
     }},
    {"Period Create",
     [](model::AppContext& c) { model::Period r; return c.PeriodRepo().Create(r); }},
    {"Period Update",
     [](model::AppContext& c) {
       model::Period r;
       r.ID = NewTimeUUID();
       return c.PeriodRepo().Update(r);
     }},
    {"CheckResult Create",
     [](model::AppContext& c) { model::CheckResult r; return c.CheckResultRepo().Create(r); }},
    {"CheckState Upsert",
     [](model::AppContext& c) {
       model::CheckState s;
       s.ID = {NewTimeUUID(), NewTimeUUID()};
       return c.CheckStateRepo().Upsert(s);
     }},
};

struct ReplyCase {
  const char* what;
  const char* reply;  // JSON; "ok" is 1 unless given
  // The error every store must return; empty: none.
  std::string error;
};

TEST(WriteReplyTest, OnlyOneDocumentMatchedOrInsertedIsAStore) {
  const ReplyCase cases[] = {
      {"one document replaced", R"({"n": 1, "nModified": 1})", ""},
      {"one document matched, unchanged", R"({"n": 1, "nModified": 0})", ""},
      {"none matched, none upserted", R"({"n": 0, "nModified": 0})",
       "upsert matched no document and inserted none"},
      {"no counts at all", R"({})", "upsert matched no document and inserted none"},
      {"an empty upserted list", R"({"n": 0, "nModified": 0, "upserted": []})",
       "upsert matched no document and inserted none"},
      {"two matched", R"({"n": 2, "nModified": 2})", "upsert matched 2 documents and inserted 0"},
      // The driver takes a failure without a message for a success that
      // counted nothing.
      {"a bare ok 0", R"({"ok": 0})", "upsert matched no document and inserted none"},
      {"ok 0 with a message", R"({"ok": 0, "errmsg": "disk full"})", "disk full"},
      {"ok 0 with a code and a message", R"({"ok": 0, "code": 8, "errmsg": "disk full"})",
       "disk full"},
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
      EXPECT_EQ(store_err.Text(), c.error) << name;
    }
    EXPECT_EQ(peer->Events("update").size(), std::size(kStores)) << peer->Log();
    (void)context->Close();
    (void)factory->Close();
  }
}

// A reply that refuses the write hands on the server's code, with the kind
// a caller branches on.
TEST(WriteReplyTest, RefusalsKeepTheServersCode) {
  struct Refusal {
    const char* what;
    const char* reply;  // JSON; "ok" is 1 unless given
    Error::Kind kind;
    int server_code;
    std::string text;
  };
  const Refusal cases[] = {
      {"a write concern error",
       R"({"n": 1, "nModified": 1, "writeConcernError": {"code": 64,
           "errmsg": "waiting for replication timed out"}})",
       Error::Kind::kRefused, 64, "waiting for replication timed out"},
      {"a write concern that cannot be met",
       R"({"n": 0, "nModified": 0, "upserted": [{"index": 0, "_id": 1}],
           "writeConcernError": {"code": 100, "errmsg": "no such write concern mode"}})",
       Error::Kind::kRefused, 100, "no such write concern mode"},
      {"a duplicate key",
       R"({"n": 0, "nModified": 0, "writeErrors": [{"index": 0, "code": 11000,
           "errmsg": "E11000 duplicate key error"}]})",
       Error::Kind::kRefused, 11000, "E11000 duplicate key error"},
      {"a command refused", R"({"ok": 0, "code": 8, "errmsg": "disk full"})",
       Error::Kind::kRefused, 8, "disk full"},
      {"credentials refused by the operation",
       R"({"ok": 0, "code": 18, "errmsg": "Authentication failed."})",
       Error::Kind::kAuthentication, 18, "Authentication failed."},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    auto [peer, peer_err] = testpeers::WirePeer::Start({"--update-reply", c.reply});
    ASSERT_FALSE(peer_err) << peer_err.Text();
    auto [factory, err] = InitConnection(peer->host(), "db", "", "");
    ASSERT_FALSE(err) << err.Text() << peer->Log();
    auto [context, get_err] = factory->Get();
    ASSERT_FALSE(get_err) << get_err.Text();
    for (const auto& [name, store] : kStores) {
      Error store_err = store(*context);
      EXPECT_EQ(String(store_err.kind()), String(c.kind)) << name << ": " << store_err.Text();
      EXPECT_EQ(store_err.ServerCode(), c.server_code) << name << ": " << store_err.Text();
      EXPECT_EQ(store_err.Text(), c.text) << name;
    }
    (void)context->Close();
    (void)factory->Close();
  }
}

}  // namespace
}  // namespace vendrel::mongo
