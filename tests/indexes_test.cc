// The indexes EnsureIndexes makes, against the test database: exactly those
// docs/library.md lists, the same after a second call, and no change to
// what any repository operation answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/indexes.h"
#include "vendrel/coordinator/database/mongo/testing/testing.h"
#include "vendrel/shared/model/errors.h"
#include "tests/support/fixed_ids.h"
#include "tests/support/paths.h"
#include "tests/support/repo_fixture.h"

namespace vendrel::testsupport {
namespace {

using model::CheckStatus;
using model::CheckType;
using model::Strings;
using model::Time;

// "collection name key,key" for each index the server lists, "_id_" left out.
std::set<std::string> Listed(mongoc_client_t* client, const std::string& db) {
  // An ordered set, so the outcome does not depend on the order in which collections are asked or
  // the server lists indexes, and two results compare with a plain ==.
  std::set<std::string> out;
  // An index on a collection not named here goes unseen. Once EnsureIndexes covers another
  // collection, add it to this list, or the comparison with the documented rows fails for want of
  // its indexes.
  for (const char* collection :
       {"Subjects", "Checks", "Alerts", "CheckResults", "CheckStates", "Periods"}) {
    CollectionPtr coll(mongoc_client_get_collection(client, db.c_str(), collection));
    CursorPtr cursor(mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
    const bson_t* doc;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
      bson_iter_t it, keys;
      std::string name, line;
      // The document belongs to the cursor and lasts until the next step, so the name and keys are
      // copied into strings declared afresh for each index.
      if (bson_iter_init_find(&it, doc, "name")) name = bson_iter_utf8(&it, nullptr);
      if (name == "_id_") continue;
      if (bson_iter_init_find(&it, doc, "key") && bson_iter_recurse(&it, &keys)) {
        // Keys are joined in the order the server stores them. For a compound index that order
        // matters: "a,b" and "b,a" are different indexes and must not compare equal.
        while (bson_iter_next(&keys)) {
          line += (line.empty() ? "" : ",") + std::string(bson_iter_key(&keys));
          // Ascending keys stay bare, as in the documentation's table. Any other value is
          // appended, so a descending key reads "field:-1" and cannot pass for the documented
          // "field".
          if (bson_iter_as_int64(&keys) != 1) line += ":" + std::to_string(bson_iter_as_int64(&keys));
        }
      }
      out.insert(std::string(collection) + " " + name + " " + line);
    }
    // The cursor's next call returns false both at the end of the list and on failure, so the
    // error has to be asked for after the loop.
    bson_error_t error;
    // A collection not made yet has no indexes to list.
    if (mongoc_cursor_error(cursor.get(), &error) && error.code != 26) {
      ADD_FAILURE() << collection << ": " << error.message;
    }
  }
  return out;
}

// The rows of the index table in docs/library.md: | `Collection` |
// `name` | `key`, `key` | operations |.
std::set<std::string> Documented() {
  // If the file cannot be opened, the first getline fails and the set stays empty. The size check
  // in the first test then reports it, as long as Indexes() is not empty itself.
  std::ifstream in(SourceDir() + "/docs/library.md");
  std::string line;
  std::set<std::string> out;
  // Rows count only when the first two cells are in backticks and the index name starts with
  // vendrel_, so the table's heading and ruler, and other tables, are passed over. The third group
  // takes the whole key cell up to the next bar.
  const std::regex row(R"(^\| `(\w+)` \| `(vendrel_\w+)` \| ([^|]+) \|)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    std::string keys;
    // A copy with a name of its own: the iterators below point into this string and keep a pointer
    // to the regex, so both must outlive the loop. The dot in the key pattern admits nested
    // fields.
    std::string text = m[3];
    const std::regex key("`([\\w.]+)`");
    for (auto k = std::sregex_iterator(text.begin(), text.end(), key); k != std::sregex_iterator();
         ++k) {
      keys += (keys.empty() ? "" : ",") + (*k)[1].str();
    }
    out.insert(m[1].str() + " " + m[2].str() + " " + keys);
  }
  return out;
}

// Puts the code's own table in the same text form as Documented and Listed, so the three can be
// compared directly. It carries key names without a direction; the direction is checked through
// Listed.
std::set<std::string> Declared() {
  std::set<std::string> out;
  for (const mongo::Index& index : mongo::Indexes()) {
    std::string keys;
    for (const auto& k : index.keys) keys += (keys.empty() ? "" : ",") + k;
    out.insert(index.collection + " " + index.name + " " + keys);
  }
  return out;
}

class IndexesTest : public RepoTest {};

TEST_F(IndexesTest, MakesExactlyTheDocumentedIndexesAndASecondCallChangesNothing) {
  const std::set<std::string> documented = Documented();
  // The count is taken from the raw list, since Declared returns a set in which two identical
  // entries would merge into one and go unnoticed. Being an assertion, it also stops the test
  // early when the table could not be read.
  ASSERT_EQ(documented.size(), mongo::Indexes().size())
      << "docs/library.md lists a different number of indexes";
  EXPECT_EQ(Declared(), documented);

  // The starting point has to be empty, or the indexes found after the call could have been there
  // already and would prove nothing about EnsureIndexes.
  EXPECT_TRUE(Listed(Raw(), Db()).empty());
  Error err = mongo::EnsureIndexes(Ctx());
  ASSERT_FALSE(err) << err.Text();
  const std::set<std::string> first = Listed(Raw(), Db());
  EXPECT_EQ(first, documented);

  err = mongo::EnsureIndexes(Ctx());
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(Listed(Raw(), Db()), first);
}

TEST_F(IndexesTest, LeavesIndexesOfOtherNamesAlone) {
  // Creating an index also creates its collection, so EnsureIndexes here meets a Checks collection
  // that exists and already holds an index outside its own table.
  BsonPtr cmd = BsonFromJson(
      R"({"createIndexes": "Checks", "indexes": [{"key": {"name": 1}, "name": "mine"}]})");
  StackBson reply;
  bson_error_t error;
  ASSERT_TRUE(mongoc_client_command_simple(Raw(), Db().c_str(), cmd.get(), nullptr, reply.get(),
                                           &error))
      << error.message;
  Error err = mongo::EnsureIndexes(Ctx());
  ASSERT_FALSE(err) << err.Text();
  std::set<std::string> want = Documented();
  // Written in Listed's form: collection, index name, then key. The whole set is compared, so the
  // test fails if "mine" is dropped and also if its presence keeps a documented index from being
  // made.
  want.insert("Checks mine name");
  EXPECT_EQ(Listed(Raw(), Db()), want);
}

// A context from elsewhere: nothing of ours to send on.
class ForeignContext : public model::AppContext {
 public:
  // The repository getters abort, so an EnsureIndexes that reached for one before refusing the
  // context would end the test program rather than slip through.
  model::AlertRepo& AlertRepo() override { std::abort(); }
  Error CheckConnection() override { return Error(); }
  model::CheckRepo& CheckRepo() override { std::abort(); }
  model::CheckResultRepo& CheckResultRepo() override { std::abort(); }
  model::CheckStateRepo& CheckStateRepo() override { std::abort(); }
  Error Close() override { return Error(); }
  model::PeriodRepo& PeriodRepo() override { std::abort(); }
  model::RoleRepo& RoleRepo() override { std::abort(); }
  model::SubjectRepo& SubjectRepo() override { std::abort(); }
  model::TagRepo& TagRepo() override { std::abort(); }
};

TEST(IndexesForeignTest, RefusesAContextOfAnotherMaker) {
  ForeignContext foreign;
  Error err = mongo::EnsureIndexes(foreign);
  EXPECT_EQ(err.kind(), Error::Kind::kInvalidArgument) << err.Text();
}

// --- the same answers with and without the indexes ---

UUID Subj(int n) { return Id(0x51, static_cast<uint8_t>(n)); }
UUID Chk(int n) { return Id(0xc1, static_cast<uint8_t>(n)); }
UUID Owner(int n) { return Id(0xa0, static_cast<uint8_t>(n)); }

// Fill picks from these tables by index, and the expectations in Answers rest on their order.
// Entry 3 of the roles and entry 2 of the tags are empty, which gives the queries records without
// any role or tag.
const Strings kRoleSets[] = {{"web"}, {"db"}, {"web", "db"}, {}, {"web", "linux"}, {"linux"}};
const Strings kTagSets[] = {{"default"}, {"disk", "default"}, {}, {"net"}};

// Six subjects, six checks, four alerts, results and states for most pairs,
// periods past, present and to come. Same every time.
void Fill(model::AppContext& ctx) {
  const Time t = Time::FromUnixMillis(1700000000000);
  for (int i = 0; i < 6; ++i) {
    model::Subject s{Subj(i), "host-" + std::to_string(i), kRoleSets[i], t, t};
    // An assertion that fails here leaves Fill alone, not the test that called it, so callers must
    // look at HasFatalFailure before they use the data.
    ASSERT_FALSE(ctx.SubjectRepo().Update(s));
    model::Check c;
    c.ID = Chk(i);
    c.Name = i % 2 ? "Disk " + std::to_string(i) : "ping " + std::to_string(i);
    c.Type = static_cast<CheckType>(1 + i % 3);
    c.Interval = 60;
    // Shifted by one against the subjects: check 0 gets {"db"}, check 2 gets none, and check 5
    // wraps round to {"web"}. A subject and a check of the same number thus differ in roles.
    c.Roles = kRoleSets[(i + 1) % 6];
    c.Tags = kTagSets[i % 4];
    c.Modified = t;
    ASSERT_FALSE(ctx.CheckRepo().Update(c));
  }
  for (int i = 0; i < 4; ++i) {
    model::Alert a;
    a.ID = Id(0xa1, static_cast<uint8_t>(i));
    a.Name = "mail " + std::to_string(i);
    a.Type = model::AlertType::Email;
    a.Roles = kRoleSets[i];
    a.Tags = kTagSets[(i + 1) % 4];
    a.Modified = t;
    ASSERT_FALSE(ctx.AlertRepo().Update(a));
  }
  for (int s = 0; s < 6; ++s) {
    for (int c = 0; c < 6; ++c) {
      // Leaves out the pairs whose numbers add up to 4 or 9, seven of the 36, so 29 pairs have a
      // state. Subject 0 with check 4 is one of the gaps, and Answers looks it up as a missing
      // state.
      if ((s + c) % 5 == 4) continue;
      // Between one and three results a pair, a millisecond apart. Subject 1 gets 2, 3, 1, 3 and 1
      // for checks 0, 1, 2, 4 and 5, with check 3 skipped: the 10 that the last test expects. All
      // pairs together make 60.
      for (int k = 0; k <= (s + c) % 3; ++k) {
        model::CheckResult r;
        r.SubjectCheckID = {Subj(s), Chk(c)};
        r.Time = Time::FromUnixMillis(1700000000000 + k);
        r.Status = static_cast<CheckStatus>(1 + (s * c + k) % 3);
        ASSERT_FALSE(ctx.CheckResultRepo().Create(r));
      }
      model::CheckState st;
      st.ID = {Subj(s), Chk(c)};
      st.StatusChanged = t;
      st.Updated = t;
      st.Status = static_cast<CheckStatus>(1 + (s + 2 * c) % 3);
      st.Roles = kRoleSets[s];
      st.Tags = kTagSets[c % 4];
      st.Type = static_cast<CheckType>(1 + c % 3);
      // Checks 0 and 3 leave their states with the zero UUID as owner; 1 and 4 go to Owner(1), 2
      // and 5 to Owner(2).
      st.Owner = c % 3 == 0 ? UUID{} : Owner(c % 3);
      ASSERT_FALSE(ctx.CheckStateRepo().Upsert(st));
    }
  }
  const int64_t day = 86400000;
  // The real clock, unlike the fixed time above, because the windows must lie around the moment of
  // the queries. The two fills happen at different moments, which does no harm: the transcript
  // shows a period's ID and name, not its times.
  const int64_t now = Time::Now().UnixMillis();
  for (int i = 0; i < 6; ++i) {
    model::Period p;
    p.ID = Id(0xd0, static_cast<uint8_t>(i));
    p.Name = "window " + std::to_string(i);
    p.Type = model::PeriodType{1 + i % 2};
    p.Modified = t;
    // Past, present, present, to come, present, present.
    const int64_t offset = i == 0 ? -3 * day : i == 3 ? 2 * day : 0;
    // Window 0 runs from four to two days ago, window 3 from one to three days ahead, and the
    // others a day either side of now. A slow run therefore cannot carry a window across its edge
    // between fill and query.
    p.Start = Time::FromUnixMillis(now + offset - day);
    p.End = Time::FromUnixMillis(now + offset + day);
    p.Roles = i == 4 ? Strings{} : kRoleSets[i];
    p.Tags = i % 2 ? Strings{} : Strings{"disk"};
    // Subject 3 has no roles, so naming its ID is what ties this period to it; the query "periods
    // for subject by id" depends on that.
    if (i == 5) p.Subjects = {Subj(3)};
    ASSERT_FALSE(ctx.PeriodRepo().Update(p));
  }
}

// One line per answer, lists sorted: the server may hand rows back in
// another order when an index serves the query.
class Transcript {
 public:
  template <class T>
  void Add(const std::string& what, const Result<std::vector<T>>& r) {
    std::vector<std::string> ids;
    for (const T& row : r.first) ids.push_back(Key(row));
    std::sort(ids.begin(), ids.end());
    Line(what, r.second, Join(ids));
  }
  // Plain strings have neither ID nor Name, so Key could not take them. As a non-template, this
  // overload is preferred to the vector template when both match equally well; the other
  // non-template overloads rely on the same rule.
  void Add(const std::string& what, const Result<Strings>& r) {
    Strings v = r.first;
    std::sort(v.begin(), v.end());
    Line(what, r.second, Join(v));
  }
  void Add(const std::string& what, const Result<int64_t>& r) {
    Line(what, r.second, std::to_string(r.first));
  }
  template <class T>
  void Add(const std::string& what, const Result<T>& r) {
    Line(what, r.second, Key(r.first));
  }
  void Add(const std::string& what, const Result<model::StatusSummary>& r) {
    Line(what, r.second,
         std::to_string(r.first.Ok) + "/" + std::to_string(r.first.Warning) + "/" +
             std::to_string(r.first.Critical));
  }
  void Add(const std::string& what, const Result<model::CoordinatorLoad>& r) {
    std::string text;
    for (const auto& [owner, n] : r.first) text += owner.String() + "=" + std::to_string(n) + " ";
    Line(what, r.second, text);
  }
  // Calls remove until it reports no match; the number of calls.
  template <class F>
  void Drain(const std::string& what, F&& remove) {
    int n = 0;
    Error err;
    while (!(err = remove()) && n < 100) ++n;
    // Not found is the normal end of the loop, so it is turned into success and the count is
    // written, "0" if nothing matched. Any other error shows as "error". The cap of 100 ends a
    // remove that keeps succeeding.
    Line(what, err == model::ErrNotFound ? Error() : err, std::to_string(n));
  }

  std::string Text() const { return text_; }

 private:
  static std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + " ";
    return out;
  }
  template <class T>
  static std::string Key(const T& r) {
    // Picks the form by what the row type has: records with a Name give ID and name, while check
    // states, which have none, give ID, status and owner. A new row type must fit one of the two
    // or it will not compile.
    if constexpr (requires { r.Name; }) {
      return r.ID.String() + ":" + r.Name;
    } else {
      return r.ID.String() + ":" + std::to_string(static_cast<int64_t>(r.Status)) + ":" +
             r.Owner.String();
    }
  }
  void Line(const std::string& what, const Error& err, const std::string& value) {
    text_ += what + " -> ";
    if (err == model::ErrNotFound) {
      text_ += "not found";
    } else if (err) {
      text_ += "error";
    } else {
      text_ += value;
    }
    text_ += "\n";
  }
  std::string text_;
};

// Uses up the data it is given: the queries come first and the removals last, so a database can be
// asked once per Fill. Reordering the steps changes the later counts, though equally for both
// databases.
std::string Answers(model::AppContext& ctx) {
  Transcript t;
  auto& subjects = ctx.SubjectRepo();
  auto& roles = ctx.RoleRepo();
  t.Add("subjects by roles web", subjects.ByRoles({"web"}));
  t.Add("subjects by roles db,linux", subjects.ByRoles({"db", "linux"}));
  t.Add("subjects by roles none", subjects.ByRoles({"none"}));
  t.Add("subject count", subjects.Count());
  t.Add("subject find", subjects.Find(Subj(2)));
  // Fill stops at subject 5, so this ID is never stored.
  t.Add("subject find missing", subjects.Find(Subj(9)));
  t.Add("subject named", subjects.Named("host-4"));
  // "host" is the beginning of all six stored names but equals none of them, so a lookup that
  // matched by prefix would show up here.
  t.Add("subject named missing", subjects.Named("host"));
  t.Add("subject search name", subjects.Search("HOST-", ""));
  t.Add("subject search role", subjects.Search("", "web"));
  t.Add("all roles", roles.AllRoles());
  t.Add("count roles", roles.CountRoles());
  t.Add("shared roles", roles.SharedRoles("web"));

  auto& checks = ctx.CheckRepo();
  auto& tags = ctx.TagRepo();
  t.Add("check count", checks.Count());
  t.Add("check find", checks.Find(Chk(3)));
  t.Add("checks for roles", checks.ForRoles({"db", "linux"}));
  t.Add("checks of types", checks.OfTypes({CheckType::Exec, CheckType::Port}));
  t.Add("checks of types missing", checks.OfTypes({CheckType::Disk}));
  t.Add("checks of types for roles", checks.OfTypesForRoles({CheckType::HTTP}, {"web"}));
  t.Add("check search name", checks.Search("disk", "", ""));
  t.Add("check search role tag", checks.Search("", "web", "default"));
  t.Add("all tags", tags.AllTags());
  t.Add("count tags", tags.CountTags());

  auto& alerts = ctx.AlertRepo();
  t.Add("alert count", alerts.Count());
  t.Add("alert find", alerts.Find(Id(0xa1, 1)));
  t.Add("alerts by filter", alerts.FindByFilter({"web"}, {"default", "net"}));
  t.Add("alerts by filter missing", alerts.FindByFilter({"linux"}, {"net"}));
  t.Add("alert search", alerts.Search("MAIL", "", "disk"));

  auto& states = ctx.CheckStateRepo();
  t.Add("state count", states.Count());
  t.Add("workload", states.CoordinatorWorkload());
  t.Add("summary web", states.CountInRolesByStatus({"web"}));
  t.Add("state find", states.Find({Subj(1), Chk(2)}));
  t.Add("state find missing", states.Find({Subj(0), Chk(4)}));
  t.Add("states for owner", states.ForOwner(Owner(1)));
  t.Add("states for types", states.ForTypes({CheckType::Exec, CheckType::HTTP}));
  t.Add("states in status", states.InStatusRoles({CheckStatus::Critical}, {}));
  t.Add("states in status roles",
        states.InStatusRoles({CheckStatus::OK, CheckStatus::Warning}, {"web", "db"}));

  auto& periods = ctx.PeriodRepo();
  model::Subject s3{Subj(3), "host-3", kRoleSets[3], {}, {}};
  model::Subject s2{Subj(2), "host-2", kRoleSets[2], {}, {}};
  t.Add("period count", periods.Count());
  t.Add("period find", periods.Find(Id(0xd0, 2)));
  t.Add("periods by type", periods.FindByType({}));
  t.Add("periods by type 2", periods.FindByType({model::PeriodType{2}}));
  t.Add("periods for subject", periods.FindForSubject(s2, {}));
  t.Add("periods for subject by id", periods.FindForSubject(s3, {}));
  t.Add("periods for subject checks", periods.FindForSubjectChecks(s2, {"disk"}, {}));
  t.Add("period search", periods.Search("window", "db", ""));

  auto& results = ctx.CheckResultRepo();
  t.Add("result count", results.Count());
  t.Drain("results by subject", [&] { return results.DeleteBySubject(Subj(1)); });
  // Check 2 started with 10 results, but the one it shared with subject 1 went in the step before,
  // which leaves 9.
  t.Drain("results by check", [&] { return results.DeleteByCheck(Chk(2)); });
  t.Drain("results by pair", [&] { return results.DeleteBySubjectCheck({Subj(3), Chk(4)}); });
  // 60 results less 10, 9 and the 2 of subject 3 with check 4 leave 39.
  t.Add("result count after", results.Count());
  t.Drain("states by subject", [&] { return states.DeleteBySubject(Subj(2)); });
  t.Drain("states by check", [&] { return states.DeleteByCheck(Chk(5)); });
  t.Drain("states by pair", [&] { return states.DeleteBySubjectCheck({Subj(0), Chk(0)}); });
  t.Add("states left", states.ForTypes({CheckType::Exec, CheckType::HTTP, CheckType::Port}));
  t.Drain("subject delete", [&] { return subjects.Delete(Subj(0)); });
  t.Drain("check delete", [&] { return checks.Delete(Chk(0)); });
  t.Drain("alert delete", [&] { return alerts.Delete(Id(0xa1, 0)); });
  t.Drain("period delete", [&] { return periods.Delete(Id(0xd0, 0)); });
  t.Add("subjects left", subjects.Search("", ""));
  return t.Text();
}

TEST_F(IndexesTest, EveryOperationAnswersTheSameWithTheIndexes) {
  Fill(Ctx());
  // Without this, a failed Fill would go on to queries over half the data and bury the real cause
  // under further failures.
  if (HasFatalFailure()) return;
  const std::string without = Answers(Ctx());

  // A second database, indexed before it is filled the same way.
  const std::string other_db = Db() + "_idx";
  auto [factory, err] = mongo::InitConnection(CurrentServerHost(), other_db, "", "");
  ASSERT_FALSE(err) << err.Text();
  auto [ctx, get_err] = factory->Get();
  ASSERT_FALSE(get_err) << get_err.Text();
  Error made = mongo::EnsureIndexes(*ctx);
  ASSERT_FALSE(made) << made.Text();
  Fill(*ctx);
  // No return at this point when the fill fails: the second database must still be dropped and its
  // connection closed below. The empty string is never compared, because the check after the
  // clean-up leaves first.
  const std::string with = HasFatalFailure() ? "" : Answers(*ctx);
  // Asked after the removals in Answers and before the drop, through the fixture's own client,
  // which can read any database on the server.
  EXPECT_EQ(Listed(Raw(), other_db), Documented()) << "the answers must not drop an index";
  (void)mongo::DropDatabase(static_cast<mongo::AppContext&>(*ctx));
  (void)ctx->Close();
  (void)factory->Close();
  if (HasFatalFailure()) return;

  EXPECT_EQ(with, without);
  // The fixture reaches every kind of answer: rows, none, and removals
  // that took more than one call.
  EXPECT_NE(without.find("-> not found"), std::string::npos);
  // Ties the transcript to a number worked out from Fill, since two equally empty transcripts
  // would also be equal. It holds when each call of DeleteBySubject takes one of subject 1's 10
  // results.
  EXPECT_NE(without.find("results by subject -> 10\n"), std::string::npos) << without;
}

}  // namespace
}  // namespace vendrel::testsupport
