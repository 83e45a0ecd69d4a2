// The stored size of each record kind as the library encodes it, and the
// size of the values that indexes and shard keys would hold, for the
// capacity model in docs/capacity.md. Prints a Markdown table.
//
//   record_sizes
#include <bson/bson.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/hand_records.h"
#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/timeuuid.h"

namespace {

using namespace vendrel;

// The bytes of the value stored under the dotted path, without its key and
// type byte; 0 when it is missing.
size_t ValueBytes(const bson_t* doc, const char* path) {
  bson_iter_t it, found;
  if (!bson_iter_init(&it, doc) || !bson_iter_find_descendant(&it, path, &found)) return 0;
  return found.next_off - found.off - 1 - bson_iter_key_len(&found) - 1;
}

template <class Record>
void Row(const char* collection, const char* what, const Record& record,
         const std::vector<const char*>& keys) {
  auto [doc, err] = mongo::ToDocument(record);
  if (err) {
    std::fprintf(stderr, "record_sizes: %s\n", err.Text().c_str());
    std::exit(1);
  }
  std::string cells;
  for (const char* key : keys) {
    cells += std::string(cells.empty() ? "" : ", ") + "`" + key + "` " +
             std::to_string(ValueBytes(doc.get(), key));
  }
  std::printf("| %s | %s | %u | %s |\n", collection, what, doc.get()->len, cells.c_str());
}

}  // namespace

int main() {
  const model::Time now = model::Time::Now();
  model::Subject subject;
  subject.ID = NewTimeUUID();
  subject.Name = "web-0001.eu-west.example.net";
  subject.Roles = {"web", "linux"};
  subject.Modified = now;
  subject.LastCheckIn = now;

  model::Check check = bench::TemplateCheck();
  check.ID = NewTimeUUID();
  check.Modified = now;

  model::CheckResult result;
  result.SubjectCheckID = {subject.ID, check.ID};
  result.ID = NewTimeUUID();
  result.Time = now;
  result.Status = model::CheckStatus::OK;

  model::CheckState state;
  state.ID = {subject.ID, check.ID};
  state.StatusChanged = now;
  state.Updated = now;
  state.Status = model::CheckStatus::Warning;
  state.Roles = subject.Roles;
  state.Tags = check.Tags;
  state.Type = check.Type;
  state.Owner = NewTimeUUID();

  std::printf("| collection | record | document bytes | indexed values, bytes each |\n");
  std::printf("| --- | --- | ---: | --- |\n");
  Row("Subjects", "2 roles, 28-character name", subject, {"_id", "name", "roles"});
  Row("Checks", "HTTP check, 1 parameter, 1 role, 1 tag", check, {"_id", "roles"});
  Row("CheckResults", "one result", result,
      {"_id", "subjectcheckid", "subjectcheckid.subjectid"});
  Row("CheckStates", "2 roles, 1 tag, owned", state, {"_id", "_id.subjectid", "owner", "roles"});
  return 0;
}
