/*
 * Two builders turn literals into constant template lists, and the loader walks the checks and
 * then the alerts, handing a stamped copy of each to the context's repository. Create writes the
 * new identifier into that copy, and the success line reads it from there. A failed store is
 * reported through the same callback and the loop moves on.
 */
#include "vendrel/coordinator/database/sample_data.h"

#include "vendrel/shared/utils/internal/log.h"

namespace vendrel::database {

namespace {

using model::Alert;
using model::AlertType;
using model::Check;
using model::CheckType;

// ID and Modified stay zero for the loader and Create to fill in.
Check SampleCheck(const char* name, CheckType type, const char* role,
                  model::Parameters parameters) {
  Check c;
  c.Name = name;
  c.Type = type;
  c.Parameters = std::move(parameters);
  c.Interval = 30;
  c.Roles = {role};
  c.Tags = {"default"};
  return c;
}

// The one tag fills both lists because AlertRepo's FindByFilter wants a match in roles and in
// tags; with either list empty it could not select the alert.
Alert SampleAlert(const char* name, AlertType type, const char* tag,
                  model::Parameters parameters) {
  Alert a;
  a.Name = name;
  a.Type = type;
  a.Parameters = std::move(parameters);
  a.Roles = {tag};
  a.Tags = {tag};
  return a;
}

// Built before main runs, so the loader only ever copies them.
const std::vector<Check> kChecks = {
    SampleCheck("Test OK", CheckType::Exec, "healthy",
                {{"command", "testcheck --code 0"}}),
    SampleCheck("Test Warning", CheckType::Exec, "unhealthy",
                {{"command", "testcheck --code 1"}}),
    SampleCheck("Test Critical", CheckType::Exec, "dying",
                {{"command", "testcheck --code 2"}}),
    SampleCheck("Coordinator Up", CheckType::HTTP, "coordinator",
                {{"url", "http://localhost:13100/up"}}),
    SampleCheck("Agent Checked In", CheckType::AgentDown, "default",
                {{"warning", "35s"}, {"critical", "65s"}}),
};

// No sample check has "_disabled" as a role or tag, so "Basic Email" matches none of them until it
// is edited.
const std::vector<Alert> kAlerts = {
    SampleAlert("Test", AlertType::Exec, "default",
                {{"command", "testcheck -alert '{{.Check.Name}} status {{.Status}}'"}}),
    SampleAlert("Basic Email", AlertType::Email, "_disabled",
                {{"to", "alerts@example.com"},
                 {"subject", "{{.Status}}: {{.Subject.Name}} - {{.Check.Name}}"},
                 {"body",
                  "Check: {{.Check.Name}}\r\n"
                  "Subject: {{.Subject.Name}}\r\n"
                  "Result: {{.Status}}\r\n"
                  "Time: {{.Time}}"}}),
};

}  // namespace

const std::vector<Check>& SampleChecks() { return kChecks; }
const std::vector<Alert>& SampleAlerts() { return kAlerts; }

// Nothing looks for earlier samples, and Create picks a new identifier each time, so a second call
// asks for another full set instead of replacing the first.
void FillSampleData(model::AppContext& context,
                    const std::function<void(const std::string&)>& say) {
  // Calling an empty std::function throws, so the test for null sits here once for all four
  // messages.
  auto line = [&](const std::string& text) {
    if (say) say(text);
  };
  Check check;
  for (const Check& sample : kChecks) {
    // Create needs a record it can change. Assigning the whole template also clears the ID left by
    // the previous round.
    check = sample;
    // Create stores Modified as given; without this the record would keep the zero time.
    check.Modified = model::Time::Now();
    if (Error err = context.CheckRepo().Create(check)) {
      line(OutsideText(err.Text()));
      continue;
    }
    line("Created check " + check.Name + " with ID " + check.ID.String());
  }

  Alert alert;
  for (const Alert& sample : kAlerts) {
    alert = sample;
    alert.Modified = model::Time::Now();
    if (Error err = context.AlertRepo().Create(alert)) {
      line(OutsideText(err.Text()));
      continue;
    }
    line("Created alert " + alert.Name + " with ID " + alert.ID.String());
  }
}

}  // namespace vendrel::database
