#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/cmd/sample-loader/flags.h"
#include "vendrel/coordinator/version.h"
#include "tests/support/environment.h"
#include "tests/support/loader_run.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace vendrel::loader {
namespace {

const char kDefault[] = "/etc/vendrel/coordinator.conf.json";

struct ParseCase {
  std::vector<std::string> words;
  std::string error;  // empty: parses
  std::string config = kDefault;
  bool help = false;
  bool version = false;
  std::vector<std::string> args = {};
};

TEST(ParseFlagsTest, Grammar) {
  const ParseCase cases[] = {
      {{}, ""},
      {{"-h"}, "", kDefault, true},
      {{"-v"}, "", kDefault, false, true},
      {{"-hv"}, "", kDefault, true, true},
      {{"--help", "--version"}, "", kDefault, true, true},
      {{"--help=T", "--version=False"}, "", kDefault, true, false},
      {{"--help", "--help=false"}, "", kDefault, false},
      {{"--version=0"}, "", kDefault, false, false},
      {{"run", "-v"}, "", kDefault, false, true, {"run"}},
      {{"-v", "run", "", "-"}, "", kDefault, false, true, {"run", "", "-"}},
      {{"--", "-v", "--config"}, "", kDefault, false, false, {"-v", "--config"}},
      {{"-c", "other.json", "-c", "my.json"}, "", "my.json"},
      {{"--config=other.json", "-cmy.json"}, "", "my.json"},
      {{"-c=my.json"}, "", "=my.json"},
      {{"--config=a=b"}, "", "a=b"},
      {{"--config="}, "", ""},
      // A text letter takes the next word, whatever it is.
      {{"-c", "-v"}, "", "-v"},
      {{"-c", "--"}, "", "--"},
      {{"-vc", "x", "y"}, "", "x", false, true, {"y"}},
      {{"-cv"}, "", "v"},
      {{"--config"}, "flag needs an argument: --config"},
      {{"-c"}, "flag needs an argument: 'c' in -c"},
      {{"-hc"}, "flag needs an argument: 'c' in -hc"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -vx"},
      {{"-V"}, "unknown shorthand flag: 'V' in -V"},
      {{"-v=1"}, "unknown shorthand flag: '=' in -v=1"},
      {{"-\xC3\xA9"}, "unknown shorthand flag: '\xC3\xA9' in -\xC3\xA9"},
      {{"-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"--verbose=1"}, "unknown flag: --verbose"},
      {{"--Help"}, "unknown flag: --Help"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--help=maybe"},
       "invalid argument \"maybe\" for --help=maybe: strconv.ParseBool: "
       "parsing \"maybe\": invalid syntax"},
      {{"--version="},
       "invalid argument \"\" for --version=: strconv.ParseBool: parsing \"\": "
       "invalid syntax"},
      {{"--help=a\tb"},
       "invalid argument \"a\\tb\" for --help=a\tb: strconv.ParseBool: "
       "parsing \"a\\tb\": invalid syntax"},
      // The first error ends parsing.
      {{"-h", "-x", "--config"}, "unknown shorthand flag: 'x' in -x"},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += Quote(w) + " ";
    SCOPED_TRACE(shown);
    auto [o, err] = ParseFlags(c.words, kDefault);
    EXPECT_EQ(err.Text(), c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.config, c.config);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.args, c.args);
  }
}

TEST(QuoteTest, EscapesWhatDoesNotPrint) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain /path", R"("plain /path")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"C:\\Tools/x", R"("C:\\Tools/x")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xC2\x85", R"("\u0085")"},                 // C1 control
      {"\xC2\xA0|\xE2\x80\x8B", R"("\u00a0|\u200b")"},  // spaces, format
      {"\xEE\x80\x80", R"("\ue000")"},             // private use
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"\xFF\xC3", R"("\xff\xc3")"},                // not UTF-8
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(Quote(in), want) << want;
  }
  EXPECT_EQ(QuoteRune(U'x'), "'x'");
  EXPECT_EQ(QuoteRune(U'\''), R"('\'')");
  EXPECT_EQ(QuoteRune(U'"'), R"('"')");
  EXPECT_EQ(QuoteRune(U'\t'), R"('\t')");
}

std::string Listing(const std::string& default_shown) {
  return "  -c, --config string\n"
         "    \tConfiguration file path" + default_shown + "\n"
         "  -h, --help\n"
         "    \tPrint usage information\n"
         "  -v, --version\n"
         "    \tPrint version information and exit\n";
}

TEST(FlagUsagesTest, Listing) {
  EXPECT_EQ(FlagUsages("/opt/v/coordinator.conf.json"),
            Listing(" (default \"/opt/v/coordinator.conf.json\")"));
  EXPECT_EQ(FlagUsages("C:\\Tools/coordinator.conf.json"),
            Listing(" (default \"C:\\\\Tools/coordinator.conf.json\")"));
  EXPECT_EQ(FlagUsages("a\tb"), Listing(" (default \"a\\tb\")"));
  // Defaults that read as nothing are not shown.
  EXPECT_EQ(FlagUsages(""), Listing(""));
  EXPECT_EQ(FlagUsages("0"), Listing(""));
  EXPECT_EQ(FlagUsages("false"), Listing(""));
}

TEST(VersionInfoTest, ThreeLines) {
  std::regex shape(
      "Vendrel Coordinator v0\\.4\\.1 \\([0-9a-f]{8}\\)\n"
      "Copyright [0-9]{4} [^\n]+\n"
      "[^\n]+ [a-z0-9]+/[a-z0-9]+\n");
  EXPECT_TRUE(std::regex_match(coordinator::VersionInfo(), shape))
      << coordinator::VersionInfo();
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_TRUE(coordinator::VersionInfo().ends_with(" linux/amd64\n"));
#endif
}

// The loader is copied into a folder of its own, so that its default
// configuration path is that folder's coordinator.conf.json, which the tests
// control. It runs there as its working folder.
//
// A run that goes on past the banner connects to the database its
// configuration names. Named, that is the test database, and the run
// completes. Left at the defaults, it is localhost:27017, where nothing
// answers here, and the run waits for it without a time limit: such runs
// are checked up to the banner and then stopped.
class LoaderTest : public testsupport::LoaderRunTest {
 protected:
  static void SetUpTestSuite() {
    LoaderRunTest::SetUpTestSuite();
    if (Dir().empty()) return;
    std::filesystem::copy_file(testsupport::SampleLoaderBinary(), Program());
  }
  void SetUp() override { db_ = testsupport::UniqueDatabaseName(); }
  void TearDown() override {
    std::filesystem::remove(DefaultPath());
    if (auto [client, err] = testsupport::Connect(testsupport::CurrentServerHost()); !err) {
      (void)testsupport::DropDatabase(client.get(), db_);
    }
  }

  static std::string Program() { return Dir() + "/sample-loader"; }
  static std::string DefaultPath() { return Dir() + "/coordinator.conf.json"; }
  static std::string ShownListing() {
    return Listing(" (default \"" + DefaultPath() + "\")");
  }

  static void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir() + "/" + name, std::ios::binary) << text;
  }

  // Settings that name the test database, after the given members.
  std::string TestDatabase(const std::string& first = "") const {
    return "{" + first + "\"MongoHost\": \"" + testsupport::CurrentServerHost() +
           "\", \"MongoDatabase\": \"" + db_ + "\"}";
  }

  static testsupport::ProcessOptions Options(const std::vector<std::string>& words) {
    testsupport::ProcessOptions opts;
    opts.argv = {Program()};
    opts.argv.insert(opts.argv.end(), words.begin(), words.end());
    opts.working_dir = Dir();
    return opts;
  }

  static testsupport::ProcessResult Run(const std::vector<std::string>& words) {
    return testsupport::RunProcess(Options(words));
  }

  // One log line: the date and time, then the message.
  static void ExpectLogLine(const std::string& err, const std::string& message) {
    static const std::regex stamp(
        "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    ASSERT_GE(err.size(), 20u) << err;
    EXPECT_TRUE(std::regex_match(err.substr(0, 20), stamp)) << err;
    EXPECT_EQ(err.substr(20), message + "\n");
  }

  // A completed run's standard error: the configuration's log line, if any,
  // then one line per sample record, in table order.
  static void ExpectCompleteRun(const std::string& err, const std::string& config_message) {
    static const std::regex line(
        "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ([^\n]*)");
    static const std::regex id("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    std::vector<std::string> want;
    if (!config_message.empty()) want.push_back(config_message);
    for (const char* check : {"Test OK", "Test Warning", "Test Critical", "Coordinator Up",
                              "Agent Checked In"}) {
      want.push_back(std::string("Created check ") + check + " with ID <id>");
    }
    for (const char* alert : {"Test", "Basic Email"}) {
      want.push_back(std::string("Created alert ") + alert + " with ID <id>");
    }
    // Lines that are no log lines are kept whole, so that they show.
    std::vector<std::string> got;
    std::istringstream lines(err);
    for (std::string text; std::getline(lines, text);) {
      std::smatch m;
      got.push_back(std::regex_match(text, m, line) ? std::regex_replace(m[1].str(), id, "<id>")
                                                     : text);
    }
    EXPECT_TRUE(err.empty() || err.ends_with("\n")) << err;
    EXPECT_EQ(got, want) << err;
  }

  // Starts a run that waits for localhost:27017 and checks it up to there:
  // the banner, after the configuration's log line if any. Then stops it.
  static void ExpectWaitingRun(const std::vector<std::string>& words,
                               const std::string& config_message) {
    auto [child, err] = testsupport::ChildProcess::Start(Options(words));
    ASSERT_FALSE(err) << err.Text();
    // A safety net only; the banner comes at once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child->Stdout().size() < Banner().size() && child->Running() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(child->Stdout(), Banner());
    if (config_message.empty()) {
      EXPECT_EQ(child->Stderr(), "");
    } else {
      ExpectLogLine(child->Stderr(), config_message);
    }
    EXPECT_TRUE(child->Running()) << child->Wait().Describe();
    child->Stop();
  }

  // A database at localhost:27017 would let the waiting runs complete, and
  // they would store the samples there.
  static bool DefaultDatabaseAnswers() { return testsupport::PortAccepts(27017); }

  std::string db_;
};

const char kDefaultDatabaseAnswers[] =
    "something listens on 127.0.0.1:27017; a run with the default configuration would "
    "store the samples there";

struct RunCase {
  std::vector<std::string> words;
  int status;
  bool banner;      // standard output is the banner, else empty
  std::string err;  // standard error
};

// Command lines that end before the configuration is read.
TEST_F(LoaderTest, CommandLines) {
  const std::string usage = "\nUsage of " + Program() + ":\n" + ShownListing();
  const RunCase cases[] = {
      {{"-h", "-v"}, 0, true, ""},
      {{"-hv"}, 0, true, ""},
      {{"--help", "--version"}, 0, true, ""},
      {{"--version=true"}, 0, true, ""},
      {{"run", "-v"}, 0, true, ""},
      {{"-v", "run"}, 0, true, ""},
      // The file is not read for --version.
      {{"-v", "-c", "missing.json"}, 0, true, ""},
      {{"-h"}, 0, false, ShownListing()},
      {{"--help=1", "-c", "missing.json"}, 0, false, ShownListing()},
      {{"--config"}, 2, false, "flag needs an argument: --config" + usage},
      {{"-c"}, 2, false, "flag needs an argument: 'c' in -c" + usage},
      {{"-x"}, 2, false, "unknown shorthand flag: 'x' in -x" + usage},
      {{"-vx"}, 2, false, "unknown shorthand flag: 'x' in -vx" + usage},
      {{"-h", "-x"}, 2, false, "unknown shorthand flag: 'x' in -x" + usage},
      {{"--verbose=1"}, 2, false, "unknown flag: --verbose" + usage},
      {{"--=x"}, 2, false, "bad flag syntax: --=x" + usage},
      {{"---x"}, 2, false, "bad flag syntax: ---x" + usage},
      {{"--help=maybe"}, 2, false,
       "invalid argument \"maybe\" for --help=maybe: strconv.ParseBool: "
       "parsing \"maybe\": invalid syntax" + usage},
  };
  for (const RunCase& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += Quote(w) + " ";
    SCOPED_TRACE(shown);
    testsupport::ProcessResult r = Run(c.words);
    ASSERT_TRUE(r.Exited(c.status)) << r.Describe();
    EXPECT_EQ(r.out, c.banner ? Banner() : "");
    EXPECT_EQ(r.err, c.err);
  }
}

struct GoOnCase {
  std::vector<std::string> words;
  std::string log;  // the configuration's log line, if any
};

TEST_F(LoaderTest, RunsThatNameTheTestDatabaseComplete) {
  Write("coordinator.conf.json", TestDatabase());
  Write("my.json", TestDatabase());
  // A value that does not fit is reported; the other keys still apply.
  Write("port.json", TestDatabase(R"("Port": "13101", "MongoPassword": "pw", )"));
  const GoOnCase cases[] = {
      {{}, ""},
      {{"run"}, ""},
      {{"--help=false"}, ""},
      {{"--version=0"}, ""},
      {{"--", "-v"}, ""},
      {{"-c", DefaultPath()}, ""},
      {{"--config=" + DefaultPath()}, ""},
      {{"-c", "missing.json", "-c", "my.json"}, ""},
      {{"-cport.json"}, "config: \"Port\" needs an integer, got string"},
  };
  for (const GoOnCase& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += Quote(w) + " ";
    SCOPED_TRACE(shown);
    testsupport::ProcessResult r = Run(c.words);
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    EXPECT_EQ(r.out, Banner());
    ExpectCompleteRun(r.err, c.log);
  }
}

TEST_F(LoaderTest, RunsLeftAtTheDefaultsGoOnToConnect) {
  if (DefaultDatabaseAnswers()) GTEST_SKIP() << kDefaultDatabaseAnswers;
  Write("my.json", TestDatabase());
  Write("bad.json", "{");
  const GoOnCase cases[] = {
      // Missing at the default path: silent, also when named explicitly.
      {{}, ""},
      {{"-c", DefaultPath()}, ""},
      {{"-c", "my.json", "-c", "missing.json"}, "open missing.json: no such file or directory"},
      {{"-c", "-v"}, "open -v: no such file or directory"},
      {{"--config="}, "open : no such file or directory"},
      {{"-c", "bad.json"}, "config: unexpected end of JSON input"},
  };
  for (const GoOnCase& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += Quote(w) + " ";
    SCOPED_TRACE(shown);
    ExpectWaitingRun(c.words, c.log);
  }
}

TEST_F(LoaderTest, BrokenFileAtTheDefaultPathIsPassedOverSilently) {
  if (DefaultDatabaseAnswers()) GTEST_SKIP() << kDefaultDatabaseAnswers;
  const std::string broken = R"({"Port": 1,})";
  Write("coordinator.conf.json", broken);
  Write("copy.json", broken);

  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"-c", DefaultPath()}, {"--config=" + DefaultPath()}}) {
    ExpectWaitingRun(words, "");
  }

  // The same file by any other name is reported, even one that reaches the
  // same file: the paths are compared as text.
  for (const std::string& path : {std::string("copy.json"), std::string("./coordinator.conf.json")}) {
    SCOPED_TRACE(path);
    ExpectWaitingRun({"-c", path}, "config: malformed JSON at line 1, column 12");
  }
}

TEST_F(LoaderTest, UnreadableDefaultPathIsPassedOverSilently) {
  if (DefaultDatabaseAnswers()) GTEST_SKIP() << kDefaultDatabaseAnswers;
  std::filesystem::create_directory(DefaultPath());
  ExpectWaitingRun({}, "");
  std::filesystem::remove(DefaultPath());
}

// The driver warns from its own start-up, before main, when its
// shared-memory counters are taken (left by a killed process of the same
// pid); nothing of the driver's may reach standard error.
TEST_F(LoaderTest, DriverStartUpWarningsStayOffStandardError) {
  testsupport::ProcessOptions opts;
  opts.argv = {"/bin/sh", "-c", "touch /dev/shm/mongoc-$$ && exec \"$0\" -v",
               Program()};
  testsupport::ProcessResult r = testsupport::RunProcess(opts);
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vendrel::loader
