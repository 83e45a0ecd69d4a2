// Database names that MongoDB refuses end the opening before anything is
// sent, through the library and through the loader, whatever the test
// server would have made of them; the longest name MongoDB takes still
// stores.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/model/records.h"
#include "tests/support/environment.h"
#include "tests/support/loader_run.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"

namespace vendrel::testsupport {
namespace {

const char kHeldChar[] =
    "invalid MongoDB database name: it may hold no slash, backslash, dot, double quote, dollar "
    "sign, blank or NUL";
const char kTooLong[] = "invalid MongoDB database name: longer than 63 bytes";

// A name of the test's own, 63 bytes long.
std::string Longest() {
  std::string name = UniqueDatabaseName();
  name.resize(63, '_');
  return name;
}

std::set<std::string> DatabaseNames(mongoc_client_t* client) {
  std::set<std::string> names;
  bson_error_t error;
  char** list = mongoc_client_get_database_names_with_opts(client, nullptr, &error);
  EXPECT_NE(list, nullptr) << error.message;
  if (list == nullptr) return names;
  for (char** name = list; *name != nullptr; name++) names.insert(*name);
  bson_strfreev(list);
  return names;
}

struct Refused {
  const char* what;
  std::string database;  // the setting
  std::string path;      // the connection string's, after the host
  std::string text;
};

class DatabaseNameTest : public LoaderDbTest {};

TEST_F(DatabaseNameTest, NamesMongoDBRefusesEndTheOpening) {
  const Refused cases[] = {
      {"a slash", "Vendrel/prod", "/", kHeldChar},
      {"a leading dot", ".prod", "/", kHeldChar},
      {"a leading blank", " prod", "/", kHeldChar},
      {"a backslash", "a\\b", "/", kHeldChar},
      {"a double quote", "a\"b", "/", kHeldChar},
      {"a dollar", "a$b", "/", kHeldChar},
      {"64 bytes", Longest() + "x", "/", kTooLong},
      {"64 bytes in the connection string", "", "/" + Longest() + "x", kTooLong},
      // Caught before, with the text it always had.
      {"a NUL", std::string("a\0b", 3), "/", "invalid MongoDB database name"},
  };
  const std::set<std::string> before = DatabaseNames(client_.get());
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string host = "mongodb://" + CurrentServerHost() + c.path;
    auto [factory, err] = mongo::InitConnection(host, c.database, "", "");
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(String(err.kind()), String(Error::Kind::kInvalidSettings)) << err.Text();
    EXPECT_EQ(err.Text(), c.text);

    // The loader ends as for any setting it cannot use.
    nlohmann::json settings = {{"MongoHost", host}, {"MongoDatabase", c.database}};
    ProcessResult r = RunProcess(Loader(WriteConfig(settings.dump())));
    ASSERT_TRUE(r.Exited(2)) << r.Describe();
    EXPECT_EQ(r.out, Banner());
    const size_t panic = r.err.rfind("panic: ");
    ASSERT_NE(panic, std::string::npos) << r.err;
    EXPECT_EQ(StrictLogMessages(r.err.substr(0, panic)),
              std::vector<std::string>{"failed to establish Mongo connection" + c.text});
    EXPECT_EQ(r.err.substr(panic), "panic: " + c.text + "\n");
  }
  EXPECT_EQ(DatabaseNames(client_.get()), before) << "a refused name was stored into";
}

TEST_F(DatabaseNameTest, SixtyThreeBytesStore) {
  db_ = Longest();
  auto [factory, err] = mongo::InitConnection(CurrentServerHost(), db_, "", "");
  ASSERT_FALSE(err) << err.Text();
  auto [context, get_err] = factory->Get();
  ASSERT_FALSE(get_err) << get_err.Text();
  model::Check check;
  check.Name = "longest";
  ASSERT_FALSE(context->CheckRepo().Create(check));
  auto [docs, find_err] = FindAll(client_.get(), db_, "Checks");
  ASSERT_FALSE(find_err) << find_err.Text();
  EXPECT_EQ(docs.size(), 1u);
  (void)context->Close();
  (void)factory->Close();
}

}  // namespace
}  // namespace vendrel::testsupport
