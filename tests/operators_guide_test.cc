// What docs/operators.md tells operators to do, done as written against the
// test database: finding a run's records by their logged IDs, and what a run
// with w=0 logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/loader_run.h"
#include "tests/support/mongo.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace vendrel::testsupport {
namespace {

std::string Guide() {
  std::ifstream in(SourceDir() + "/docs/operators.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first group of the first match of pattern in the guide; "" and a
// failure when the guide has none.
std::string FromGuide(const std::string& pattern) {
  static const std::string guide = Guide();
  std::smatch m;
  if (!std::regex_search(guide, m, std::regex(pattern))) {
    ADD_FAILURE() << "docs/operators.md has nothing like: " << pattern;
    return "";
  }
  return m[1].str();
}

// The pieces of the guide's recipe, each with the guide's example ID in it.
struct Recipe {
  std::string example_id = FromGuide("\nid=([0-9a-f-]{36})\n");
  std::string command = FromGuide("\n(printf %s \"\\$id\" \\|[^\n]*)\n");
  std::string example_base64 = FromGuide("\\| base64\n# ([A-Za-z0-9+/=]+)\n");
  std::string hex_data = FromGuide("HexData\\(0, \"([0-9a-f]+)\"\\)");
  std::string bin_data = FromGuide("BinData\\(0, \"([A-Za-z0-9+/=]+)\"\\)");
  std::string query = FromGuide("--query='([^']+)'");
};

// The guide's shell command run on a logged ID.
std::string Base64Of(const std::string& command, const std::string& id) {
  ProcessOptions opts;
  opts.argv = {"/bin/sh", "-c", command};
  opts.env = {{"id", id}};
  ProcessResult r = RunProcess(opts);
  EXPECT_TRUE(r.Exited(0)) << r.Describe();
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::string Dashless(std::string id) {
  std::erase(id, '-');
  return id;
}

// {_id: binary of the given subtype holding the bytes the hex digits spell}.
BsonPtr IDFilter(const std::string& hex, bson_subtype_t subtype) {
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  BsonPtr filter(bson_new());
  bson_append_binary(filter.get(), "_id", -1, subtype,
                     reinterpret_cast<const uint8_t*>(raw.data()),
                     static_cast<uint32_t>(raw.size()));
  return filter;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(OperatorsGuideTest, TheExampleAgreesWithItself) {
  const Recipe recipe;
  EXPECT_EQ(recipe.hex_data, Dashless(recipe.example_id));
  EXPECT_EQ(Base64Of(recipe.command, recipe.example_id), recipe.example_base64);
  EXPECT_EQ(recipe.bin_data, recipe.example_base64);
  EXPECT_NE(recipe.query.find("\"" + recipe.example_base64 + "\""), std::string::npos)
      << recipe.query;
}

class OperatorsGuideDbTest : public LoaderDbTest {};

// Every logged ID finds its record through each documented form; the forms
// the guide warns about find nothing.
TEST_F(OperatorsGuideDbTest, LoggedIDsFindTheirRecords) {
  const Recipe recipe;
  nlohmann::json settings = {{"MongoHost", CurrentServerHost()}, {"MongoDatabase", db_}};
  ProcessResult r = RunProcess(Loader(WriteConfig(settings.dump())));
  ASSERT_TRUE(r.Exited(0)) << r.Describe();

  struct Logged {
    std::string collection, name, id;
  };
  std::vector<Logged> logged;
  const std::regex created("Created (check|alert) (.+) with ID ([0-9a-f-]{36})");
  for (const std::string& message : StrictLogMessages(r.err)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(message, m, created)) << message;
    logged.push_back({m[1] == "check" ? "Checks" : "Alerts", m[2], m[3]});
  }
  ASSERT_EQ(logged.size(), 7u) << r.err;

  for (const Logged& l : logged) {
    SCOPED_TRACE(l.collection + " " + l.name + " " + l.id);
    const std::string b64 = Base64Of(recipe.command, l.id);
    const std::string hex = Dashless(l.id);
    ASSERT_EQ(hex.size(), 32u);
    struct Case {
      const char* what;
      BsonPtr filter;
      bool finds;
    };
    const Case cases[] = {
        {"the guide's --query with the ID's base64",
         BsonFromJson(Replaced(recipe.query, recipe.example_base64, b64)), true},
        {"HexData(0, the ID without dashes)", IDFilter(hex, BSON_SUBTYPE_BINARY), true},
        {"the ID's text", BsonFromJson(R"({"_id": ")" + l.id + R"("})"), false},
        {"UUID(the ID), the UUID subtype", IDFilter(hex, BSON_SUBTYPE_UUID), false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(c.filter);
      auto [found, err] = FindAll(client_.get(), db_, l.collection, c.filter.get());
      ASSERT_FALSE(err) << err.Text();
      if (!c.finds) {
        EXPECT_TRUE(found.empty());
        continue;
      }
      ASSERT_EQ(found.size(), 1u);
      bson_iter_t it;
      ASSERT_TRUE(bson_iter_init_find(&it, found[0].get(), "name"));
      EXPECT_EQ(std::string(bson_iter_utf8(&it, nullptr)), l.name);
      // The stored _id is binary subtype 0 holding the ID's bytes in order.
      ASSERT_TRUE(bson_iter_init_find(&it, found[0].get(), "_id"));
      ASSERT_TRUE(BSON_ITER_HOLDS_BINARY(&it));
      bson_subtype_t subtype;
      uint32_t len = 0;
      const uint8_t* bytes = nullptr;
      bson_iter_binary(&it, &subtype, &len, &bytes);
      EXPECT_EQ(subtype, BSON_SUBTYPE_BINARY);
      std::string stored_hex;
      for (uint32_t i = 0; i < len; i++) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        stored_hex += two;
      }
      EXPECT_EQ(stored_hex, hex);
    }
  }
}

// With w=0 the server answers no write: every record gets the line the guide
// names in place of "Created", and the run still ends with status 0.
TEST_F(OperatorsGuideDbTest, UnacknowledgedWritesAreNotLoggedAsCreated) {
  const std::string line = FromGuide("`w=0`[^`]*`([^`]+)`");
  EXPECT_EQ(line, "upsert matched no document and inserted none");
  nlohmann::json settings = {{"MongoHost", UriFor(CurrentServerHost()) + "?w=0"},
                             {"MongoDatabase", db_}};
  ProcessResult r = RunProcess(Loader(WriteConfig(settings.dump())));
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  EXPECT_EQ(StrictLogMessages(r.err), std::vector<std::string>(7, line)) << r.err;
}

}  // namespace
}  // namespace vendrel::testsupport
