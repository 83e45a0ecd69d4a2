// Map keys reach the server as written: every record with a map (check,
// alert and period parameters, check state reminders) is stored with keys
// the driver would refuse by default, against the test database. Where the
// server takes a key, the document holds it byte for byte and reads back
// unchanged; where it refuses one, the store fails with the server's error
// and nothing is stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vendrel/coordinator/database/mongo/internal/crud.h"
#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/support/bson_bytes.h"
#include "tests/support/repo_fixture.h"

namespace vendrel::testsupport {
namespace {

struct KeyCase {
  const char* what;
  std::string key;
  // FerretDB's error for the key, on either backend; empty: it stores it.
  std::string ferretdb_refusal;
  // Whether mongo-java-server stores it.
  bool mongo_java_server;
};

// Which server stores which key: docs/server-differences.md.
const KeyCase kKeys[] = {
    {"empty", "", "", true},
    {"a full stop", ".", R"(invalid key: "." (key must not contain '.' sign))", true},
    {"a dollar first", "$x", R"(invalid key: "$x" (key must not start with '$' sign))", true},
    {"a dotted path", "a.b", R"(invalid key: "a.b" (key must not contain '.' sign))", true},
    {"a dollar last", "a$", "", true},
    {"non-ASCII", "cl\xc3\xa9 \xe2\x9c\x93", "", true},
};

bool ServerStores(const KeyCase& c) {
  return IsFerretDB(CurrentServerKind()) ? c.ferretdb_refusal.empty() : c.mongo_java_server;
}

using namespace bytes;

const char kValue[] = "value";
const int64_t kMillis = 1700000000123;

// The bytes of the sub-document stored under field, or a note why there
// are none.
std::string StoredMap(const bson_t* doc, const char* field) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, field) || !BSON_ITER_HOLDS_DOCUMENT(&it)) {
    return std::string("(no document \"") + field + "\")";
  }
  uint32_t len = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(&it, &len, &data);
  return {reinterpret_cast<const char*>(data), len};
}

// One kind of record with a map: how to make one holding a key, store it
// anew, store it again, and find it.
template <class Record>
struct Kind {
  const char* collection;
  const char* field;  // the map's stored key
  std::function<Record(const std::string& key)> make;
  std::string (*stored)(const std::string& key);  // the map's expected bytes
  std::function<Error(model::AppContext&, Record&)> create;
  std::function<Error(model::AppContext&, const Record&)> update;
  std::function<Result<Record>(model::AppContext&, const Record&)> find;
};

std::string ParameterBytes(const std::string& key) { return Doc(Str(key, kValue)); }
std::string ReminderBytes(const std::string& key) { return Doc(Date(key, kMillis)); }

class MapKeysTest : public RepoTest {
 protected:
  template <class Record>
  void StoreEveryKey(const Kind<Record>& kind) {
    for (const KeyCase& c : kKeys) {
      SCOPED_TRACE(std::string(kind.collection) + ", key " + c.what);
      Record record = kind.make(c.key);
      Error err = kind.create(Ctx(), record);
      auto [found, find_err] = kind.find(Ctx(), record);
      if (!ServerStores(c)) {
        EXPECT_TRUE(err) << "stored";
        if (IsFerretDB(CurrentServerKind())) {
          EXPECT_EQ(err.Text(), c.ferretdb_refusal);
        }
        EXPECT_EQ(find_err, model::ErrNotFound);
        continue;
      }
      EXPECT_FALSE(err) << err.Text();
      if (err) continue;
      EXPECT_FALSE(find_err) << find_err.Text();
      EXPECT_TRUE(found == record);

      // Stored again unchanged: the server matches it and changes nothing.
      Error again = kind.update(Ctx(), record);
      EXPECT_FALSE(again) << again.Text();

      auto [docs, raw_err] = FindAll(Raw(), Db(), kind.collection, mongo::ByID(record.ID).get());
      ASSERT_FALSE(raw_err) << raw_err.Text();
      ASSERT_EQ(docs.size(), 1u);
      EXPECT_EQ(StoredMap(docs[0].get(), kind.field), kind.stored(c.key))
          << BsonToJson(docs[0].get());
    }
  }
};

TEST_F(MapKeysTest, CheckParameters) {
  StoreEveryKey(Kind<model::Check>{
      "Checks", "parameters",
      [](const std::string& key) {
        model::Check r;
        r.Name = "keys";
        r.Parameters = {{key, kValue}};
        return r;
      },
      ParameterBytes,
      [](model::AppContext& c, model::Check& r) { return c.CheckRepo().Create(r); },
      [](model::AppContext& c, const model::Check& r) { return c.CheckRepo().Update(r); },
      [](model::AppContext& c, const model::Check& r) { return c.CheckRepo().Find(r.ID); }});
}

TEST_F(MapKeysTest, AlertParameters) {
  StoreEveryKey(Kind<model::Alert>{
      "Alerts", "parameters",
      [](const std::string& key) {
        model::Alert r;
        r.Name = "keys";
        r.Parameters = {{key, kValue}};
        return r;
      },
      ParameterBytes,
      [](model::AppContext& c, model::Alert& r) { return c.AlertRepo().Create(r); },
      [](model::AppContext& c, const model::Alert& r) { return c.AlertRepo().Update(r); },
      [](model::AppContext& c, const model::Alert& r) { return c.AlertRepo().Find(r.ID); }});
}

TEST_F(MapKeysTest, PeriodParameters) {
  StoreEveryKey(Kind<model::Period>{
      "Periods", "parameters",
      [](const std::string& key) {
        model::Period r;
        r.Name = "keys";
        r.Parameters = {{key, kValue}};
        return r;
      },
      ParameterBytes,
      [](model::AppContext& c, model::Period& r) { return c.PeriodRepo().Create(r); },
      [](model::AppContext& c, const model::Period& r) { return c.PeriodRepo().Update(r); },
      [](model::AppContext& c, const model::Period& r) { return c.PeriodRepo().Find(r.ID); }});
}

TEST_F(MapKeysTest, CheckStateReminders) {
  StoreEveryKey(Kind<model::CheckState>{
      "CheckStates", "reminders",
      [](const std::string& key) {
        model::CheckState r;
        r.ID = {NewTimeUUID(), NewTimeUUID()};
        r.Reminders = {{key, model::Time::FromUnixMillis(kMillis)}};
        return r;
      },
      ReminderBytes,
      [](model::AppContext& c, model::CheckState& r) { return c.CheckStateRepo().Upsert(r); },
      [](model::AppContext& c, const model::CheckState& r) {
        return c.CheckStateRepo().Upsert(r);
      },
      [](model::AppContext& c, const model::CheckState& r) {
        return c.CheckStateRepo().Find(r.ID);
      }});
}

}  // namespace
}  // namespace vendrel::testsupport
