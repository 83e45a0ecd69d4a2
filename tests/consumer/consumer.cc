// A program built against the installed vendrel package: stores a check
// through InitConnection, a context and the check repository, and finds it
// back. Takes the database's host[:port]; exit status 0 when all went well.
#include <vendrel/coordinator/database/mongo/connection.h>
#include <vendrel/shared/model/records.h>
#include <vendrel/shared/model/repos.h>

#include <cstdio>
#include <string>

namespace model = vendrel::model;

namespace {

int Fail(const std::string& what, const vendrel::Error& err) {
  std::fprintf(stderr, "consumer: %s: %s\n", what.c_str(), err.Text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST[:PORT]\n", argv[0]);
    return 2;
  }
  auto [factory, err] = vendrel::mongo::InitConnection(argv[1], "vendrel_consumer", "", "");
  if (err) return Fail("connect", err);
  auto [context, get_err] = factory->Get();
  if (get_err) return Fail("open a context", get_err);

  model::Check check;
  check.Name = "consumer check";
  check.Type = model::CheckType::HTTP;
  check.Parameters = {{"url", "http://127.0.0.1/"}};
  check.Interval = 60;
  check.Roles = {"web"};
  check.Tags = {"consumer"};
  if (auto create_err = context->CheckRepo().Create(check)) return Fail("create", create_err);
  if (check.ID.IsZero()) {
    std::fprintf(stderr, "consumer: Create gave the check no identifier\n");
    return 1;
  }

  auto [found, find_err] = context->CheckRepo().Find(check.ID);
  if (find_err) return Fail("find " + check.ID.String(), find_err);
  if (!(found == check)) {
    std::fprintf(stderr, "consumer: check %s came back different: name \"%s\"\n",
                 check.ID.String().c_str(), found.Name.c_str());
    return 1;
  }

  (void)context->Close();
  (void)factory->Close();
  std::printf("stored and found check %s\n", check.ID.String().c_str());
  return 0;
}
