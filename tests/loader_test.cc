// The loader program end to end: what it stores, what it logs and how it
// ends, against the test database and, where the server must fail on cue,
// the scripted wire peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vendrel/coordinator/version.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/bson_bytes.h"
#include "tests/support/environment.h"
#include "tests/support/loader_run.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace vendrel::testsupport {
namespace {

// Expected documents are built byte by byte from the sample values, never
// by the code under test.
using namespace bytes;

// BSON stores an array as a document keyed by decimal positions, so a list of one string is a
// single entry under key "0". Roles and tags are compared in this form.
std::string OneString(std::string_view key, std::string_view v) {
  return Arr(key, Str("0", v));
}

// The subtype is 0, plain binary. StoredByID puts the subtype in front of its keys, so lookups by
// ID prefix the raw bytes with a zero byte to match.
std::string Uuid(std::string_view key, const std::string& raw16) { return Bin(key, 0, raw16); }

// Copies the whole encoded document, from its length prefix to the closing zero. Comparing two
// such strings therefore also catches a wrong field order, a wrong number type or an extra field,
// which a comparison of parsed values could miss.
std::string Bytes(const bson_t* doc) {
  return {reinterpret_cast<const char*>(bson_get_data(doc)), doc->len};
}

// The 16 bytes of a UUID's 36-character text form.
std::string RawUUID(const std::string& text) {
  std::string raw;
  // The index moves twice per byte: the i++ inside substr steps over the first digit, the loop's
  // own over the second. For "6ba7b810-" the pairs start at 0, 2, 4 and 6, and the dash at 8 is
  // met where a pair would start, since each group has an even number of digits. Text that is not
  // hexadecimal makes stoi throw; callers pass text that CreatedIDs has matched.
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '-') continue;
    raw += static_cast<char>(std::stoi(text.substr(i++, 2), nullptr, 16));
  }
  return raw;
}

// The clock reading at the front of a time-based identifier.
int64_t UnixNanosOf(const std::string& raw) {
  uint64_t ns = 0;
  // Reads the first eight bytes with the most significant first. The cast to uint8_t matters where
  // char is signed: a byte such as 0x80 would otherwise widen to a negative value and set all the
  // higher bits. The string must hold at least eight bytes.
  for (int i = 0; i < 8; i++) ns = ns << 8 | static_cast<uint8_t>(raw[i]);
  return static_cast<int64_t>(ns);
}

// Reads the system clock because the result is compared with times that another process took. A
// steady clock has no epoch that could be matched with those.
int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A sample parameter. Where the sample table leaves the value open (the
// "url" and "to" texts), only its shape is fixed.
struct Param {
  std::string key;
  std::string value;    // exact, unless shape is set
  std::string shape{};  // a regular expression for the stored value
};

// One expected record. The kind selects the collection, the word in the log line and the name of
// the interval field; role and tag are each stored as a list of one.
struct Sample {
  std::string kind;  // "check" or "alert"
  std::string name;
  int32_t type;
  std::string role, tag;
  std::vector<Param> parameters;
};

// CRLF separates the four lines and none follows the last. The lengths are 24 + 28 + 21 + 15 = 88
// bytes, the size TemplatedTextsAreStoredVerbatim expects, so a change here must be carried over
// there.
const std::string kBody =
    "Check: {{.Check.Name}}\r\n"
    "Subject: {{.Subject.Name}}\r\n"
    "Result: {{.Status}}\r\n"
    "Time: {{.Time}}";

// The order is the order in which the loader stores and logs, and tests depend on it: index 2 is
// "Test Critical", and indexes 0 to 4 are the checks. The list is built once and never changed, so
// pointers to its elements stay valid for the whole program.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"check", "Test OK", 1, "healthy", "default", {{"command", "testcheck --code 0"}}},
      {"check", "Test Warning", 1, "unhealthy", "default", {{"command", "testcheck --code 1"}}},
      {"check", "Test Critical", 1, "dying", "default", {{"command", "testcheck --code 2"}}},
      {"check", "Coordinator Up", 2, "coordinator", "default",
       {{"url", "", R"(http://(localhost|127\.0\.0\.1|\[::1\]):13100/up)"}}},
      {"check", "Agent Checked In", 4, "default", "default",
       {{"warning", "35s"}, {"critical", "65s"}}},
      {"alert", "Test", 1, "default", "default",
       {{"command", "testcheck -alert '{{.Check.Name}} status {{.Status}}'"}}},
      {"alert", "Basic Email", 2, "_disabled", "_disabled",
       {{"to", "", R"([^@\s]+@[^@\s]+)"},
        {"subject", "{{.Status}}: {{.Subject.Name}} - {{.Check.Name}}"},
        {"body", kBody}}},
  };
  return samples;
}

const char kUUIDText[] = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

// The identifiers that "Created <kind> <name> with ID <id>" lines name, in
// log order; fails unless the lines are exactly the seven of a whole run.
// The line at index failed must instead be an error, and gives no ID.
std::vector<std::string> CreatedIDs(const std::vector<std::string>& messages,
                                    size_t failed = std::string::npos) {
  std::vector<std::string> ids;
  // This check does not stop the function, so the loop is bounded by both sizes. A bad line is
  // reported and skipped, which leaves the result shorter than expected; callers compare its size
  // before they pair IDs with samples by index.
  EXPECT_EQ(messages.size(), Samples().size());
  for (size_t i = 0; i < messages.size() && i < Samples().size(); i++) {
    const Sample& s = Samples()[i];
    if (i == failed) {
      EXPECT_FALSE(messages[i].starts_with("Created")) << messages[i];
      continue;
    }
    // Kind and name go into the expression unescaped. That works while they hold just letters and
    // spaces; a name with a dot or a bracket would need escaping. The group captures the ID, and
    // regex_match demands that the whole line fits.
    const std::regex created("Created " + s.kind + " " + s.name + " with ID (" + kUUIDText + ")");
    std::smatch m;
    if (!std::regex_match(messages[i], m, created)) {
      ADD_FAILURE() << "line " << i << " is not about " << s.kind << " " << s.name << ": "
                    << messages[i];
      continue;
    }
    ids.push_back(m[1].str());
  }
  return ids;
}

// A stored document, indexed by its "_id" as raw binary.
std::map<std::string, BsonPtr> StoredByID(mongoc_client_t* client, const std::string& db,
                                         const std::string& collection) {
  std::map<std::string, BsonPtr> byID;
  auto [docs, err] = FindAll(client, db, collection);
  EXPECT_FALSE(err) << err.Text();
  for (BsonPtr& doc : docs) {
    bson_iter_t it;
    // Documents whose _id is not binary all share this key, so several of them collapse into one
    // entry and the size of the map falls short of the number stored.
    std::string key = "(no binary _id)";
    if (bson_iter_init_find(&it, doc.get(), "_id") && BSON_ITER_HOLDS_BINARY(&it)) {
      bson_subtype_t subtype;
      uint32_t len;
      const uint8_t* data;
      bson_iter_binary(&it, &subtype, &len, &data);
      // The key is the subtype byte followed by the data, so an ID with the right bytes under
      // another subtype is not found. The bytes are copied because data points into the document.
      key = std::string(1, static_cast<char>(subtype)) +
            std::string(reinterpret_cast<const char*>(data), len);
    }
    byID[key] = std::move(doc);
  }
  return byID;
}

// Checks one stored sample byte for byte and returns its "modified" in
// milliseconds. Only the order of the parameter entries is the server's to
// keep, so the expected document takes that order from the stored one.
int64_t ExpectStored(const bson_t* doc, const Sample& s, const std::string& raw_id) {
  SCOPED_TRACE(s.kind + " " + s.name);
  bson_iter_t it, params;
  // The test cannot know the exact stamp, so the stored one goes into the expected document and
  // the caller checks its range. Without a datetime it stays 0 and the byte comparison fails as
  // well.
  int64_t modified = 0;
  if (bson_iter_init_find(&it, doc, "modified") && BSON_ITER_HOLDS_DATE_TIME(&it)) {
    modified = bson_iter_date_time(&it);
  } else {
    ADD_FAILURE() << "no datetime \"modified\": " << BsonToJson(doc);
  }

  // Rebuilds the expected parameters while walking the stored ones, which makes their order
  // irrelevant. Values still come from the sample, apart from those that have a shape.
  std::string parameters;
  std::set<std::string> keys;
  if (bson_iter_init_find(&it, doc, "parameters") && BSON_ITER_HOLDS_DOCUMENT(&it) &&
      bson_iter_recurse(&it, &params)) {
    while (bson_iter_next(&params)) {
      const std::string key = bson_iter_key(&params);
      keys.insert(key);
      // Stays empty when the stored value is not a string. The expected entry is written as a
      // string regardless, so the byte comparison then exposes the wrong type.
      std::string stored;
      if (BSON_ITER_HOLDS_UTF8(&params)) {
        uint32_t len;
        const char* text = bson_iter_utf8(&params, &len);
        stored.assign(text, len);
      }
      // A key the sample does not have keeps this text as its expected value, so the mismatch
      // names the stray key.
      std::string value = "(" + key + " is no sample parameter)";
      for (const Param& p : s.parameters) {
        if (p.key != key) continue;
        value = p.value;
        if (!p.shape.empty()) {
          EXPECT_TRUE(std::regex_match(stored, std::regex(p.shape))) << key << ": " << stored;
          // With a shape, the stored text becomes the expected one, and the regular expression
          // alone decides whether it is right.
          value = stored;
        }
      }
      parameters += Str(key, value);
    }
  }
  std::set<std::string> want_keys;
  for (const Param& p : s.parameters) want_keys.insert(p.key);
  // The byte comparison cannot notice a missing parameter, because the expected entries are built
  // from those found. Comparing the key sets does.
  EXPECT_EQ(keys, want_keys);

  // Field order is part of the expectation. Checks carry an interval of 30; alerts carry a
  // reminderinterval of 0 in the same place.
  const std::string want = Doc(
      Uuid("_id", raw_id) + Str("name", s.name) + Int32("type", s.type) +
      Sub("parameters", parameters) +
      Int32(s.kind == "check" ? "interval" : "reminderinterval", s.kind == "check" ? 30 : 0) +
      OneString("roles", s.role) + OneString("tags", s.tag) + Date("modified", modified));
  EXPECT_EQ(Bytes(doc), want) << BsonToJson(doc);
  return modified;
}

class LoaderTest : public LoaderDbTest {
 protected:
  // Writes a configuration file and returns its path.
  static std::string Config(const nlohmann::json& settings) { return WriteConfig(settings.dump()); }

  // Returns a JSON object rather than text, so that a test can merge in further settings, such as
  // credentials, before Config writes it.
  nlohmann::json Settings(const std::string& host) const {
    return {{"MongoHost", host}, {"MongoDatabase", db_}};
  }
};

TEST_F(LoaderTest, EachRunStoresAFreshCopyOfEverySample) {
  const std::string config = Config(Settings(CurrentServerHost()));
  struct Logged {
    const Sample* sample;
    std::string raw_id;
    int64_t start_ns, end_ns;  // the run's
  };
  std::vector<Logged> logged;
  // The second run shows that samples are added and not replaced by name: 2 x 5 checks and 2 x 2
  // alerts must remain.
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const int64_t start = NowNanos();
    ProcessResult r = RunProcess(Loader(config));
    const int64_t end = NowNanos();
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    EXPECT_EQ(r.out, Banner());
    std::vector<std::string> ids = CreatedIDs(StrictLogMessages(r.err));
    // Must stop the test on a mismatch: the loop below pairs ids[i] with Samples()[i], and one
    // skipped line would shift all later pairs.
    ASSERT_EQ(ids.size(), Samples().size()) << r.err;
    for (size_t i = 0; i < ids.size(); i++) {
      logged.push_back({&Samples()[i], RawUUID(ids[i]), start, end});
    }
  }

  auto checks = StoredByID(client_.get(), db_, "Checks");
  auto alerts = StoredByID(client_.get(), db_, "Alerts");
  EXPECT_EQ(checks.size(), 10u);
  EXPECT_EQ(alerts.size(), 4u);

  std::set<std::string> distinct;
  int64_t previous_modified = 0;
  std::string previous_id(16, '\0');
  for (const Logged& l : logged) {
    SCOPED_TRACE(l.sample->name);
    distinct.insert(l.raw_id);
    // Fresh: made by the generator during this run, in store order.
    EXPECT_GE(UnixNanosOf(l.raw_id), l.start_ns);
    EXPECT_LE(UnixNanosOf(l.raw_id), l.end_ns);
    // The two highest bits of the ninth byte must be clear, which leaves 0x3f as its largest
    // value.
    EXPECT_LE(static_cast<uint8_t>(l.raw_id[8]), 0x3f);
    // std::string compares bytes as unsigned, and the time comes first with its most significant
    // byte leading, so later IDs sort higher. The comparison runs on across both runs: the first
    // ID of the second must exceed the last of the first.
    EXPECT_GT(l.raw_id, previous_id);
    previous_id = l.raw_id;

    auto& stored = l.sample->kind == "check" ? checks : alerts;
    auto found = stored.find(std::string(1, '\0') + l.raw_id);
    if (found == stored.end()) {
      ADD_FAILURE() << "no document has the logged ID";
      continue;
    }
    const int64_t modified = ExpectStored(found->second.get(), *l.sample, l.raw_id);
    // Stamped as its own store began: within the run, before its ID was
    // made, and never before the record stored ahead of it.
    EXPECT_GE(modified, l.start_ns / 1000000);
    // Stored dates hold milliseconds, so the nanosecond bounds are cut down to the same unit. A
    // start of 1,999,999 ns becomes 1 ms, and a stamp taken within that millisecond still passes
    // because equality is allowed.
    EXPECT_LE(modified, UnixNanosOf(l.raw_id) / 1000000);
    EXPECT_GE(modified, previous_modified);
    previous_modified = modified;
  }
  EXPECT_EQ(distinct.size(), 14u);
}

TEST_F(LoaderTest, TemplatedTextsAreStoredVerbatim) {
  ProcessResult r = RunProcess(Loader(Config(Settings(CurrentServerHost()))));
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  auto alerts = StoredByID(client_.get(), db_, "Alerts");
  auto checks = StoredByID(client_.get(), db_, "Checks");
  std::map<std::string, BsonPtr> byName;
  // Moves the documents of both collections into one map by name, which leaves null pointers
  // behind in alerts and checks. Sample names are distinct across the two, so none overwrites
  // another.
  for (auto* stored : {&alerts, &checks}) {
    for (auto& [id, doc] : *stored) {
      bson_iter_t it;
      if (bson_iter_init_find(&it, doc.get(), "name")) {
        byName[bson_iter_utf8(&it, nullptr)] = std::move(doc);
      }
    }
  }
  // These checks must come before byName is indexed: operator[] would add a null document for a
  // missing name, and the iterator calls below would receive it.
  ASSERT_TRUE(byName.count("Basic Email"));
  ASSERT_TRUE(byName.count("Agent Checked In"));

  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, byName["Basic Email"].get(), "parameters"));
  bson_iter_t body;
  ASSERT_TRUE(bson_iter_recurse(&it, &body) && bson_iter_find(&body, "body"));
  uint32_t len = 0;
  const char* utf8 = bson_iter_utf8(&body, &len);
  const std::string text(utf8, len);
  EXPECT_EQ(text.size(), 88u);
  size_t crlf = 0;
  // Each hit moves the search two characters on, past the pair just counted. Three pairs together
  // with three CRs and three LFs in total mean that each belongs to a pair.
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) crlf++;
  EXPECT_EQ(crlf, 3u);
  // No line end stands alone.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_TRUE(text.ends_with("{{.Time}}"));

  ASSERT_TRUE(bson_iter_init_find(&it, byName["Agent Checked In"].get(), "parameters"));
  bson_iter_t params;
  ASSERT_TRUE(bson_iter_recurse(&it, &params));
  std::map<std::string, std::string> agent;
  while (bson_iter_next(&params)) {
    ASSERT_TRUE(BSON_ITER_HOLDS_UTF8(&params)) << bson_iter_key(&params);
    agent[bson_iter_key(&params)] = bson_iter_utf8(&params, nullptr);
  }
  EXPECT_EQ(agent, (std::map<std::string, std::string>{{"critical", "65s"}, {"warning", "35s"}}));
}

TEST_F(LoaderTest, EmptyDatabaseNameStoresInTest) {
  ProcessResult r =
      RunProcess(Loader(Config({{"MongoHost", CurrentServerHost()}, {"MongoDatabase", ""}})));
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  std::vector<std::string> ids = CreatedIDs(StrictLogMessages(r.err));
  // The split below takes indexes 0 to 4 for checks and the rest for alerts, which holds just when
  // all seven IDs are there.
  ASSERT_EQ(ids.size(), 7u);

  std::set<std::string> want_checks, want_alerts, got_checks, got_alerts;
  for (size_t i = 0; i < ids.size(); i++) {
    (i < 5 ? want_checks : want_alerts).insert(std::string(1, '\0') + RawUUID(ids[i]));
  }
  for (auto& [id, doc] : StoredByID(client_.get(), "test", "Checks")) got_checks.insert(id);
  for (auto& [id, doc] : StoredByID(client_.get(), "test", "Alerts")) got_alerts.insert(id);
  EXPECT_EQ(got_checks, want_checks);
  EXPECT_EQ(got_alerts, want_alerts);
  // The name "test" is fixed, unlike db_, and the comparisons above want exactly this run's
  // documents. Leftovers would make the next run fail, so the database is dropped here.
  EXPECT_FALSE(DropDatabase(client_.get(), "test"));
}

TEST_F(LoaderTest, WaitsForADatabaseThatIsNotUpYet) {
  auto [held, port_err] = HeldPort::Take();
  ASSERT_FALSE(port_err) << port_err.Text();
  const std::string host = held->host();
  // Taken before the loader starts, so the time measured from here is no shorter than the loader's
  // own wait.
  const auto started = std::chrono::steady_clock::now();
  auto loader = StartPastBanner(Loader(Config(Settings(host))));
  ASSERT_NE(loader, nullptr);
  // A loader that is still running, with an empty error output, shows that it is waiting and has
  // not given up. Wait is called just on failure, to describe how the process ended.
  ASSERT_TRUE(loader->Running()) << loader->Wait().Describe();
  EXPECT_EQ(loader->Stdout(), Banner());
  EXPECT_EQ(loader->Stderr(), "");

  auto [server, err] = TestServer::StartOnPort(CurrentServerKind(), *held);
  ASSERT_FALSE(err) << err.Text();
  // The limit is 9 s, not 10, because the loader may go on waiting a little after this reading: at
  // 9.5 s its line can still appear. Below the limit the line is not removed, and CreatedIDs then
  // reports it as one too many.
  const bool slow = std::chrono::steady_clock::now() - started >= std::chrono::seconds(9);
  ProcessResult r = loader->Wait();
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  EXPECT_EQ(r.out, Banner());
  std::vector<std::string> messages = StrictLogMessages(r.err);
  // A server that took 10 s to come up earns the loader's one waiting line.
  const std::string waiting =
      "still waiting for the MongoDB server at " + host + " (connection refused)";
  if (slow && !messages.empty() && messages[0] == waiting) {
    messages.erase(messages.begin());
  }
  EXPECT_EQ(CreatedIDs(messages).size(), 7u);

  // The server started here is not the one client_ talks to, so reading the result takes a
  // connection of its own.
  auto [late, connect_err] = Connect(server->host());
  ASSERT_FALSE(connect_err) << connect_err.Text();
  EXPECT_EQ(StoredByID(late.get(), db_, "Checks").size(), 5u);
  EXPECT_EQ(StoredByID(late.get(), db_, "Alerts").size(), 2u);
}

TEST_F(LoaderTest, RejectedStoreIsLoggedAndTheRunGoesOn) {
  // A unique name index and a check already holding the third sample's
  // name make the server refuse that one store.
  BsonPtr index(BCON_NEW("createIndexes", BCON_UTF8("Checks"), "indexes", "[", "{", "key", "{",
                         "name", BCON_INT32(1), "}", "name", BCON_UTF8("name_1"), "unique",
                         BCON_BOOL(true), "}", "]"));
  bson_error_t error;
  ASSERT_TRUE(mongoc_client_write_command_with_opts(client_.get(), db_.c_str(), index.get(),
                                                    nullptr, nullptr, &error))
      << error.message;
  // Inserted after the index exists and before the loader runs. The other check names differ from
  // it and from one another, so the unique index refuses a single store.
  BsonPtr blocker = BsonFromJson(R"({"name": "Test Critical"})");
  ASSERT_FALSE(InsertOne(client_.get(), db_, "Checks", blocker.get()));

  ProcessResult r = RunProcess(Loader(Config(Settings(CurrentServerHost()))));
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  EXPECT_EQ(r.out, Banner());
  std::vector<std::string> messages = StrictLogMessages(r.err);
  ASSERT_EQ(messages.size(), 7u) << r.err;
  // The server's own words, nothing of ours around them.
  EXPECT_TRUE(messages[2].starts_with("E11000 duplicate key error collection: " + db_ + ".Checks"))
      << messages[2];
  EXPECT_EQ(CreatedIDs(messages, 2).size(), 6u) << r.err;

  // Four checks that were stored plus the blocker make five; the alerts are in another collection,
  // which the index does not touch.
  EXPECT_EQ(StoredByID(client_.get(), db_, "Checks").size(), 5u);
  EXPECT_EQ(StoredByID(client_.get(), db_, "Alerts").size(), 2u);
}

// A reply that reports nothing stored is a failed store, whatever its "ok"
// says: each record gets its error line and no "Created" line.
TEST_F(LoaderTest, StoresTheServerDidNotApplyAreNotCreated) {
  struct Case {
    const char* what;
    const char* reply;  // JSON; "ok" is 1 unless given
    std::string error;
  };
  // The first two cases share one text because neither reply gives a reason. Once the server sends
  // a message, as in the third, that message is logged instead.
  const Case cases[] = {
      {"ok, but nothing matched or upserted", R"({"n": 0, "nModified": 0})",
       "upsert matched no document and inserted none"},
      {"a bare ok 0", R"({"ok": 0})", "upsert matched no document and inserted none"},
      {"ok 0 with a message", R"({"ok": 0, "errmsg": "disk full"})", "disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [peer, err] = testpeers::WirePeer::Start({"--update-reply", c.reply});
    ASSERT_FALSE(err) << err.Text();
    ProcessResult r = RunProcess(Loader(Config(Settings(peer->host()))));
    ASSERT_TRUE(r.Exited(0)) << r.Describe() << peer->Log();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(StrictLogMessages(r.err), std::vector<std::string>(7, c.error)) << r.err;
    // Seven updates for seven samples: a failed store is neither repeated nor a reason to stop
    // before the next.
    EXPECT_EQ(peer->Events("update").size(), 7u);
  }
}

const char kPingRefused[] = "command ping requires authentication";
// Every character that means something in a connection string.
const char kUser[] = "ops@evil.example:27018/?authSource=evil&ssl=true,x%41";
// Pasted unescaped into a connection string, the part after "@" would read as a host and the part
// after "?" as options, while "%25" would decode to "%". The value survives only if it is escaped
// or kept out of the string.
const char kPassword[] = "pw@evil.example:27019/?authMechanism=PLAIN%25,=";

TEST_F(LoaderTest, FailedConnectionEndsTheRunWithStatus2) {
  struct Case {
    const char* what;
    std::vector<std::string> peer;
    nlohmann::json credentials;
    std::string error;
  };
  const Case cases[] = {
      {"rejected credentials",
       {"--user", kUser, "--password", "another password"},
       {{"MongoUser", kUser}, {"MongoPassword", kPassword}},
       "Authentication failed. (credentials checked against the database \"" + db_ +
           "\"; to check them against another, use a connection string with authSource)"},
      {"refused ping", {"--fail-pings-from", "1"}, nlohmann::json::object(), kPingRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [peer, err] = testpeers::WirePeer::Start(c.peer);
    ASSERT_FALSE(err) << err.Text();
    nlohmann::json settings = Settings(peer->host());
    // Adds the case's credentials to the settings; the empty object of the ping case adds nothing.
    settings.update(c.credentials);
    ProcessResult r = RunProcess(Loader(Config(settings)));
    ASSERT_TRUE(r.Exited(2)) << r.Describe() << peer->Log();
    EXPECT_EQ(r.out, Banner());
    // Splits the error output at the last "panic: ". What comes before must be log lines, and what
    // follows must be exactly the error and a line feed. Without a match, substr would throw,
    // hence the assertion on the next line.
    const size_t panic = r.err.rfind("panic: ");
    ASSERT_NE(panic, std::string::npos) << r.err;
    // The log text runs straight into the error with no separator between them, and the comparison
    // is exact.
    EXPECT_EQ(StrictLogMessages(r.err.substr(0, panic)),
              std::vector<std::string>{"failed to establish Mongo connection" + c.error});
    EXPECT_EQ(r.err.substr(panic), "panic: " + c.error + "\n");
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
    EXPECT_EQ(r.err.find(kPassword), std::string::npos);
    EXPECT_TRUE(peer->Events("update").empty());
  }
}

TEST_F(LoaderTest, RefusedPingForTheContextEndsTheRunWithStatus1) {
  // The opening's ping passes; the one that opens the context does not.
  auto [peer, err] = testpeers::WirePeer::Start({"--fail-pings-from", "2"});
  ASSERT_FALSE(err) << err.Text();
  ProcessResult r = RunProcess(Loader(Config(Settings(peer->host()))));
  ASSERT_TRUE(r.Exited(1)) << r.Describe() << peer->Log();
  EXPECT_EQ(r.out, Banner());
  // The whole error output must be this one log line. Unlike a failure to connect, this ending has
  // status 1 and no panic line.
  EXPECT_EQ(StrictLogMessages(r.err), std::vector<std::string>{kPingRefused});
  // Exactly two pings: the one that passes and the one that is refused, with no further try.
  EXPECT_EQ(peer->Events("ping").size(), 2u);
  EXPECT_TRUE(peer->Events("update").empty());
}

TEST_F(LoaderTest, CredentialsReachTheServerIntact) {
  struct Case {
    std::string database, auth_source, data;
  };
  // With a database named, the credentials are checked against it and the data goes there. With an
  // empty name the two part: credentials go to "admin", data to "test".
  for (const Case& c : {Case{"ops", "ops", "ops"}, Case{"", "admin", "test"}}) {
    SCOPED_TRACE("database \"" + c.database + "\"");
    auto [peer, err] = testpeers::WirePeer::Start({"--user", kUser, "--password", kPassword});
    ASSERT_FALSE(err) << err.Text();
    ProcessResult r = RunProcess(Loader(Config({{"MongoHost", peer->host()},
                                                {"MongoDatabase", c.database},
                                                {"MongoUser", kUser},
                                                {"MongoPassword", kPassword}})));
    ASSERT_TRUE(r.Exited(0)) << r.Describe() << peer->Log();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(CreatedIDs(StrictLogMessages(r.err)).size(), 7u);
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
    EXPECT_EQ(r.err.find(kPassword), std::string::npos);

    // The peer saw the user and its database as given, and proved the
    // password by the SCRAM exchange; nothing reached any other server.
    auto auths = peer->Events("auth");
    // The loop below would pass without checking anything if the peer had seen no authentication.
    ASSERT_FALSE(auths.empty());
    for (const auto& auth : auths) {
      EXPECT_EQ(auth["user"], kUser) << auth;
      EXPECT_EQ(auth["db"], c.auth_source) << auth;
      EXPECT_EQ(auth["ok"], true) << auth;
    }
    std::set<std::string> mechs;
    for (const auto& hello : peer->Events("hello")) {
      // A hello that does not carry this field as a string is skipped. The others must all name
      // the same "database.user" value, with the user unescaped, so the set ends up with one
      // entry, for example "ops." followed by kUser.
      if (hello["saslSupportedMechs"].is_string()) mechs.insert(hello["saslSupportedMechs"]);
    }
    EXPECT_EQ(mechs, std::set<std::string>{c.auth_source + "." + kUser});
    auto updates = peer->Events("update");
    EXPECT_EQ(updates.size(), 7u);
    for (const auto& update : updates) {
      EXPECT_EQ(update["db"], c.data) << update;
      EXPECT_EQ(update["authenticated"], true) << update;
    }
  }
}

}  // namespace
}  // namespace vendrel::testsupport
