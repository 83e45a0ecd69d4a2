// The stored form of each record kind, written and read through
// ToDocument/FromDocument, against hand-written libbson code that builds
// the same bytes and reads them into the same record. Before any timing,
// main checks that both sides agree byte for byte and record for record.
//
// Benchmarks are named BM_<Write|Read>/<Kind>/<ours|libbson>; scripts/bench.sh
// divides the median time of "ours" by that of "libbson".

#include <benchmark/benchmark.h>
#include <bson/bson.h>

#include <cstdio>
#include <string>

#include "bench/hand_bson.h"
#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"

namespace {

using namespace vendrel;
using namespace vendrel::model;
using vendrel::bench::Read;
using vendrel::bench::Write;

// Fills the id with consecutive bytes starting at seed * 16, so seed 2 gives 0x20, 0x21 and so on
// up to 0x2f. Ids are the same on each run, and seeds 1 to 15 share no byte value. A seed of 16
// would wrap to 0x00 in the cast, so keep new seeds below that.
UUID MakeID(uint8_t seed) {
  UUID id;
  for (size_t i = 0; i < id.bytes.size(); i++) {
    id.bytes[i] = static_cast<uint8_t>(seed * 16 + i);
  }
  return id;
}

Time At(int64_t millis) { return Time::FromUnixMillis(millis); }

// Records shaped like the ones the coordinators store: a few roles and
// tags, the parameters of a check or alert, three reminders.
Subject SampleSubject() {
  Subject s;
  s.ID = MakeID(1);
  s.Name = "web-frontend-07.example.com";
  s.Roles = {"web", "frontend", "production"};
  s.Modified = At(1765800000000);
  s.LastCheckIn = At(1765800030000);
  return s;
}

Check SampleCheck() {
  Check c;
  c.ID = MakeID(2);
  c.Name = "Coordinator Up";
  c.Type = CheckType::HTTP;
  c.Parameters = {{"url", "http://localhost:13100/up"}, {"timeout", "5s"}};
  c.Interval = 30;
  c.Roles = {"coordinator", "web"};
  c.Tags = {"default", "http"};
  c.Modified = At(1765800000000);
  return c;
}

Alert SampleAlert() {
  Alert a;
  a.ID = MakeID(3);
  a.Name = "Basic Email";
  a.Type = AlertType::Email;
  // The braces and the CR LF pair are plain text here; nothing in this benchmark expands them, so
  // both sides copy them as they stand.
  a.Parameters = {{"to", "alerts@example.com"},
                  {"subject", "{{.Status}}: {{.Subject.Name}} - {{.Check.Name}}"},
                  {"body", "Check: {{.Check.Name}}\r\nResult: {{.Status}}"}};
  a.ReminderInterval = 3600;
  a.Roles = {"default"};
  a.Tags = {"email", "default"};
  a.Modified = At(1765800000000);
  return a;
}

CheckResult SampleCheckResult() {
  CheckResult r;
  // The same subject and check ids as in SampleCheckState, while the result's own id has a
  // separate seed.
  r.SubjectCheckID = {MakeID(4), MakeID(5)};
  r.ID = MakeID(6);
  // The 234 ms matter: a stored form that kept whole seconds would read back as 1765800001000 and
  // fail the comparison in Agree.
  r.Time = At(1765800001234);
  r.Status = CheckStatus::Warning;
  return r;
}

CheckState SampleCheckState() {
  CheckState s;
  s.ID = {MakeID(4), MakeID(5)};
  s.StatusChanged = At(1765790000000);
  s.Updated = At(1765800001234);
  s.Status = CheckStatus::Critical;
  s.Roles = {"web", "production"};
  s.Tags = {"default", "http"};
  s.Type = CheckType::HTTP;
  s.Owner = MakeID(7);
  // Each key is the text form of an id, not its raw bytes, and the times lie 600000 ms, or ten
  // minutes, apart.
  s.Reminders = {{MakeID(8).String(), At(1765800000000)},
                 {MakeID(9).String(), At(1765800600000)},
                 {MakeID(10).String(), At(1765801200000)}};
  return s;
}

Period SamplePeriod() {
  Period p;
  p.ID = MakeID(11);
  p.Name = "Saturday maintenance";
  p.Type = PeriodType{1};
  p.Modified = At(1765800000000);
  // The window runs 14400000 ms, or four hours, up to End.
  p.Start = At(1766131200000);
  p.End = At(1766145600000);
  p.Parameters = {{"reason", "database upgrade"}};
  p.Roles = {"db"};
  p.Tags = {"maintenance"};
  p.Subjects = {MakeID(12), MakeID(13), MakeID(14)};
  return p;
}

// ---------------------------------------------------------------------------

template <class Record>
void WriteOurs(benchmark::State& state, Record (*make)()) {
  // The record is made once, outside the loop, so only its conversion is timed.
  const Record record = make();
  for (auto _ : state) {
    // The document is released at the end of each pass, so its allocation and release count
    // towards the time. The error goes unread because main has already converted the same record
    // in Agree.
    auto [doc, err] = mongo::ToDocument(record);
    benchmark::DoNotOptimize(doc->len);
  }
}

// The document is set up and destroyed inside the loop, as in WriteOurs, so both sides pay for its
// whole lifetime.
template <class Record>
void WriteLibbson(benchmark::State& state, Record (*make)()) {
  const Record record = make();
  for (auto _ : state) {
    mongo::StackBson doc;
    Write(doc.get(), record);
    benchmark::DoNotOptimize(doc.get()->len);
  }
}

// The document is built before the loop and out is reused between passes, so a pass overwrites a
// filled record rather than a new one. ReadLibbson must do the same to stay comparable.
template <class Record>
void ReadOurs(benchmark::State& state, Record (*make)()) {
  auto [doc, err] = mongo::ToDocument(make());
  Record out;
  for (auto _ : state) {
    mongo::FromDocument(doc.get(), &out);
    benchmark::DoNotOptimize(out);
  }
}

template <class Record>
void ReadLibbson(benchmark::State& state, Record (*make)()) {
  auto [doc, err] = mongo::ToDocument(make());
  Record out;
  for (auto _ : state) {
    Read(doc.get(), &out);
    benchmark::DoNotOptimize(out);
  }
}

// Both sides must produce the same bytes and the same record, or the
// comparison means nothing.
template <class Record>
bool Agree(const char* kind, Record (*make)()) {
  const Record record = make();
  auto [ours, err] = mongo::ToDocument(record);
  if (err) {
    std::fprintf(stderr, "%s: ToDocument failed: %s\n", kind, err.Text().c_str());
    return false;
  }
  mongo::StackBson hand;
  Write(hand.get(), record);
  bool same_bytes = mongo::BsonBytes(ours.get()) == mongo::BsonBytes(hand.get());
  Record a, b;
  // The reads are crossed: FromDocument gets the hand-written document and Read gets ours, so each
  // reader is tested on the other side's output.
  mongo::FromDocument(hand.get(), &a);
  Read(ours.get(), &b);
  if (!same_bytes) std::fprintf(stderr, "%s: documents differ\n", kind);
  if (!(a == record) || !(b == record)) {
    std::fprintf(stderr, "%s: read records differ\n", kind);
  }
  return same_bytes && a == record && b == record;
}

// Registering only queues the four benchmarks, each receiving make as an extra argument after the
// state. The result is Agree's alone, so a false return leaves them queued and main must stop
// before running them.
template <class Record>
bool Register(const char* kind, Record (*make)()) {
  const std::string k = kind;
  benchmark::RegisterBenchmark(("BM_Write/" + k + "/ours").c_str(), WriteOurs<Record>, make);
  benchmark::RegisterBenchmark(("BM_Write/" + k + "/libbson").c_str(), WriteLibbson<Record>, make);
  benchmark::RegisterBenchmark(("BM_Read/" + k + "/ours").c_str(), ReadOurs<Record>, make);
  benchmark::RegisterBenchmark(("BM_Read/" + k + "/libbson").c_str(), ReadLibbson<Record>, make);
  return Agree(kind, make);
}

}  // namespace

int main(int argc, char** argv) {
  bool ok = true;
  // The &= operator does not short-circuit, so later kinds are still checked and reported after
  // one has failed.
  ok &= Register("Subject", SampleSubject);
  ok &= Register("Check", SampleCheck);
  ok &= Register("Alert", SampleAlert);
  ok &= Register("CheckResult", SampleCheckResult);
  ok &= Register("CheckState", SampleCheckState);
  ok &= Register("Period", SamplePeriod);
  if (!ok) return 1;
  // Initialize removes the flags it recognises from argv, so it must come before the check for
  // leftover arguments.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
