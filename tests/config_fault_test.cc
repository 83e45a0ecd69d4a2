// Configuration files that are broken, hostile or out of reach, read from
// disk by LoadConfig: nothing crashes, the outcome is the documented one
// (the defaults and an error for a file that is unreadable or not JSON;
// the other keys applied and the first error for a value that does not
// fit), and no error repeats a value from the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/config/config.h"
#include "vendrel/coordinator/config/load_config.h"
#include "tests/support/config_text.h"
#include "tests/support/process.h"

namespace vendrel::config {
namespace {

// Planted in the files' values; no error may carry it.
const char kMarker[] = "SECRET-7f3a";

// Everything LoadConfig fills, except the identity, which is new each time.
std::string Fields(const Configuration& c) { return testsupport::ConfigText(c, false); }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// A value nested depth levels deep: open^depth inner close^depth.
std::string Nest(const std::string& open, const std::string& inner, const std::string& close,
                 int depth) {
  return Repeat(open, depth) + inner + Repeat(close, depth);
}

const int kDeep = 10000;

void Defaults(Configuration&) {}
void PortOne(Configuration& c) { c.Port = 1; }

const char kEnd[] = "config: unexpected end of JSON input";
const char kMalformed[] = "config: malformed JSON at line [0-9]+, column [0-9]+";

struct FileCase {
  std::string what;
  std::string text;
  std::string error;  // a regular expression for the whole text; empty: none
  std::function<void(Configuration&)> change = Defaults;
};

std::vector<FileCase> Cases() {
  const std::string m = kMarker;
  const std::string S = "\"" + m + "\"";
  return {
      // Nesting, as the top value and as the value of known and unknown keys.
      {"top-level arrays", Nest("[", "", "]", kDeep), "config: needs a JSON object, got array"},
      {"top-level arrays, 100,000 deep", Nest("[", S, "]", 10 * kDeep),
       "config: needs a JSON object, got array"},
      {"objects under an unknown key", Nest("{\"a\":", "{}", "}", kDeep), ""},
      {"objects under an unknown member of Peers",
       "{\"Peers\": {\"x\": " + Nest("{\"x\":", S, "}", kDeep) + "}, \"Port\": 1}", "", PortOne},
      {"arrays as a Peers duration",
       "{\"Peers\": {\"PeerCheckDuration\": " + Nest("[", S, "]", kDeep) + "}, \"Port\": 1}",
       R"(config: "Peers.PeerCheckDuration" needs an integer, got array)", PortOne},
      {"arrays in BootstrapPeers",
       "{\"BootstrapPeers\": " + Nest("[", S, "]", kDeep) + ", \"Port\": 1}",
       R"(config: "BootstrapPeers" needs an array of strings, got array holding other values)",
       PortOne},
      {"objects as a password",
       "{\"MongoPassword\": " + Nest("{" + S + ":", "null", "}", kDeep) + ", \"Port\": 1}",
       R"(config: "MongoPassword" needs a string, got object)", PortOne},
      {"arrays that never close", "{\"Port\": 1, \"Extra\": " + Repeat("[" + S + ",", kDeep),
       kEnd},

      // Numbers past 64 bits.
      {"2^64 for an integer", R"({"Port": 18446744073709551616, "MongoPassword": )" + S + "}",
       R"(config: "Port" needs an integer, got number out of range)",
       [m](Configuration& c) { c.MongoPassword = m; }},
      {"2^64 - 1 for an integer", R"({"SMTPPort": 18446744073709551615})",
       R"(config: "SMTPPort" needs an integer, got number out of range)"},
      {"-2^64 for an integer", R"({"UIPort": -18446744073709551616, "Port": 1})",
       R"(config: "UIPort" needs an integer, got number out of range)", PortOne},
      {"30 digits for an integer", R"({"Port": 123456789012345678901234567890, "Port": 1})",
       R"(config: "Port" needs an integer, got number out of range)", PortOne},
      {"beyond a double", R"({"PeerCheckInterval": 1e400, "Port": 1})",
       R"(config: "PeerCheckInterval" needs an integer, got number out of range)", PortOne},
      {"below a double", R"({"Port": -1e400, "BootstrapPeers": [-1e400]})",
       R"(config: "Port" needs an integer, got number out of range)"},
      {"a fraction beyond a double",
       "{\"Port\": 1" + std::string(400, '0') + ".5, \"SMTPPort\": 25}",
       R"(config: "Port" needs an integer, got number with a fraction)",
       [](Configuration& c) { c.SMTPPort = 25; }},
      {"a huge exponent on zero", R"({"Port": 0e99999999999999999999})", "",
       [](Configuration& c) { c.Port = 0; }},
      {"a huge negative exponent", R"({"Port": 1e-99999999999999999999})",
       R"(config: "Port" needs an integer, got number with a fraction)"},
      {"one, written with 400 zeros", "{\"Port\": 1" + std::string(400, '0') + "e-400}", "",
       PortOne},
      // Exponents of seven digits, as long as the digits they shift.
      {"one, written with a million zeros",
       "{\"Port\": 1" + std::string(1000000, '0') + "e-1000000}", "", PortOne},
      {"one, written with a million fraction digits",
       "{\"Port\": 0." + std::string(999999, '0') + "1e1000000}", "", PortOne},
      {"a Peers duration past 64 bits",
       R"({"Peers": {"PeerUpdateDuration": 18446744073709551616}, "Port": 1})",
       R"(config: "Peers.PeerUpdateDuration" needs an integer, got number out of range)", PortOne},
      {"past 64 bits under ignored keys",
       R"({"Extra": 1e999999, "Other": [-123456789012345678901234567890],
           "Peers": {"Unknown": 18446744073709551616}, "Port": 1})",
       "", PortOne},
      {"past 64 bits in BootstrapPeers", R"({"BootstrapPeers": [18446744073709551616]})",
       R"(config: "BootstrapPeers" needs an array of strings, got array holding other values)"},

      // Not UTF-8: the file is not JSON, so nothing applies.
      {"a key of one invalid byte", "{\"Port\": 1, \"\xFF\": 1}", kMalformed},
      {"an overlong NUL in a key", "{\"Port\xC0\x80\": 1}", kMalformed},
      {"a UTF-8 surrogate in a value", "{\"MongoPassword\": \"" + m + "\xED\xA0\x80\"}",
       kMalformed},
      {"a five-byte sequence in a value", "{\"MongoPassword\": \"" + m + "\xF8\x88\x80\x80\x80\"}",
       kMalformed},
      {"a lone continuation byte in a value", "{\"MongoHost\": \"" + m + "\x80\"}", kMalformed},
      {"a cut sequence at a value's end", "{\"MongoUser\": \"" + m + "\xE2\x82\"}", kMalformed},
      {"a code point past U+10FFFF", "{\"EmailFrom\": \"" + m + "\xF4\x90\x80\x80\"}",
       kMalformed},
      {"invalid bytes under an ignored key", "{\"Port\": 1, \"Extra\": \"" + m + "\xFF\"}",
       kMalformed},

      // NUL bytes: raw ones are no JSON; escaped ones are text like any other.
      {"a raw NUL in a value", "{\"MongoPassword\": \"SECRET" + std::string(1, '\0') + "-7f3a\"}",
       kMalformed},
      {"a raw NUL in a key", "{\"Mongo" + std::string(1, '\0') + "Password\": " + S + "}",
       kMalformed},
      {"a raw NUL after the object", "{\"Port\": 1}" + std::string(1, '\0'), kMalformed},
      {"a raw NUL before the object", std::string(1, '\0') + "{\"Port\": 1}", kMalformed},
      {"an escaped NUL in a value",
       R"({"MongoPassword": "SECRET\u0000-7f3a", "BootstrapPeers": ["a\u0000b"], "Port": 1})", "",
       [](Configuration& c) {
         c.MongoPassword = std::string("SECRET\0-7f3a", 12);
         c.BootstrapPeers = {std::string("a\0b", 3)};
         c.Port = 1;
       }},
      {"escaped NULs around a key", R"({"Port\u0000": 1, "\u0000Port": 2})", ""},
      {"an escaped NUL in the ID",
       R"({"Port": 1, "ID": "6ba7b810-9dad-11d1-80b4-00c04fd430c\u0000", "Port": 2})",
       R"(config: "ID": uuid: invalid character)", PortOne},
      {"an escaped NUL in an integer's place", R"({"Port": "1\u0000"})",
       R"(config: "Port" needs an integer, got string)"},
  };
}

class ConfigFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("config_fault_test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Loads the file and checks the outcome; the error must be one whole
  // match of the pattern, and never quote the file.
  void ExpectLoads(const std::string& path, const std::string& error_pattern,
                   const std::function<void(Configuration&)>& change) {
    auto [got, err] = LoadConfig(path);
    if (error_pattern.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_TRUE(std::regex_match(err.Text(), std::regex(error_pattern)))
          << "error: " << err.Text();
    }
    EXPECT_EQ(err.Text().find("SECRET"), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().find("7f3a"), std::string::npos) << err.Text();
    Configuration want = New();
    change(want);
    EXPECT_EQ(Fields(got), Fields(want));
    EXPECT_FALSE(got.ID.IsZero());
  }

  std::string dir_;
};

TEST_F(ConfigFaultTest, HostileFiles) {
  int n = 0;
  for (const FileCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    ExpectLoads(Write("case" + std::to_string(++n) + ".json", c.text), c.error, c.change);
  }
}

// Every cut of a complete file, at each byte, leaves exactly the defaults.
TEST_F(ConfigFaultTest, TruncatedFiles) {
  const std::string whole =
      R"({"ID": "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "Up": true,
          "Peers": {"PeerCheckDuration": 7}, "Port": 9000, "UIPort": -1e3,
          "MongoHost": "SECRET-7f3a-host", "MongoPassword": "SECRET-7f3a\u00e9\ud83d\ude00",
          "BootstrapPeers": ["SECRET-7f3a-peer", null], "ContextFactory": null,
          "Extra": {"nested": [true, false, 12.5e-1]}})";
  {
    auto [c, err] = LoadConfig(Write("whole.json", whole));
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(c.MongoHost, "SECRET-7f3a-host");
  }
  const std::string path = dir_ + "/cut.json";
  for (size_t size = 0; size < whole.size(); size++) {
    SCOPED_TRACE("first " + std::to_string(size) + " bytes");
    std::filesystem::resize_file(Write("cut.json", whole), size);
    ExpectLoads(path, std::string(kEnd) + "|" + kMalformed, Defaults);
    if (HasFailure()) break;  // one cut shows it; hundreds would bury it
  }
}

// An escape of half a surrogate pair reads as U+FFFD, as in common JSON
// decoders, and the rest of the file applies; a whole pair is one
// character. Only a broken escape makes the file malformed.
TEST_F(ConfigFaultTest, LoneSurrogateEscapes) {
  const std::string fffd = "\xEF\xBF\xBD";
  const auto password = [](const std::string& p) {
    return [p](Configuration& c) {
      c.MongoPassword = p;
      c.Port = 1;
    };
  };
  const FileCase cases[] = {
      {"a lone high surrogate", R"({"MongoPassword": "a\ud800b", "Port": 1})", "",
       password("a" + fffd + "b")},
      {"a lone low surrogate", R"({"MongoPassword": "\udc00b", "Port": 1})", "",
       password(fffd + "b")},
      {"upper-case digits", R"({"MongoPassword": "\uDFFF\uDBFF\uD83D\uDE00", "Port": 1})", "",
       password(fffd + fffd + "\xF0\x9F\x98\x80")},
      {"a high surrogate at the end of the text",
       R"({"Port": 1, "MongoPassword": "SECRET-7f3a\ud800"})", "",
       password("SECRET-7f3a" + fffd)},
      {"a high surrogate before another character's escape",
       R"({"MongoPassword": "\ud800\u0041", "Port": 1})", "", password(fffd + "A")},
      {"a high surrogate before a whole pair",
       R"({"MongoPassword": "\ud800\ud83d\ude00", "Port": 1})", "",
       password(fffd + "\xF0\x9F\x98\x80")},
      {"a low surrogate before a high one", R"({"MongoPassword": "\udc00\ud800", "Port": 1})", "",
       password(fffd + fffd)},
      {"a high surrogate before an escaped backslash and \"udc00\"",
       R"({"MongoPassword": "\ud800\\udc00", "Port": 1})", "", password(fffd + "\\udc00")},
      {"a whole pair", R"({"MongoPassword": "\ud83d\ude00", "Port": 1})", "",
       password("\xF0\x9F\x98\x80")},
      {"an escaped backslash before \"ud800\"", R"({"MongoPassword": "\\ud800", "Port": 1})", "",
       password("\\ud800")},
      {"in a key, which then matches no field", R"({"Port\ud800": 2, "Port": 1})", "", PortOne},
      {"under an ignored key", R"({"Extra": ["\udc00", {"\ud800": "\ud800"}], "Port": 1})", "",
       PortOne},
      {"in BootstrapPeers", R"({"BootstrapPeers": ["\udfff", "p"]})", "",
       [&](Configuration& c) { c.BootstrapPeers = {fffd, "p"}; }},
      {"in an integer's place", R"({"Port": "\ud800", "SMTPPort": 25})",
       R"(config: "Port" needs an integer, got string)",
       [](Configuration& c) { c.SMTPPort = 25; }},
      {"followed by a broken escape", R"({"MongoPassword": "\ud800\u12", "Port": 1})",
       kMalformed},
      {"broken itself", R"({"MongoPassword": "\ud80", "Port": 1})", kMalformed},
  };
  int n = 0;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLoads(Write("surrogate" + std::to_string(++n) + ".json", c.text), c.error, c.change);
  }
  // A file malformed after a mended escape names the same place as one
  // without it.
  auto [with, with_err] = LoadConfig(Write("late1.json", "{\"Extra\": \"\\ud800\",\n\"Port\" 1}"));
  auto [without, without_err] =
      LoadConfig(Write("late2.json", "{\"Extra\": \"\\u0041\",\n\"Port\" 1}"));
  EXPECT_EQ(with_err.Text(), "config: malformed JSON at line 2, column 8");
  EXPECT_EQ(with_err.Text(), without_err.Text());
}

// The whole file is read into memory, so reads stop at a fixed size:
// anything larger is a reading error like any other, and the defaults
// stay. Files, named pipes and standard input all work within it.
TEST_F(ConfigFaultTest, BoundedReads) {
  const size_t kLimit = 16 << 20;
  const std::string small = R"({"Port": 1})";
  std::string at_limit = small;
  at_limit.resize(kLimit, ' ');
  const std::string over_limit = at_limit + " ";
  const std::string too_large = ": file too large";

  // Standard input is a pipe for the cases that read it; SIGPIPE would end
  // the test when the loader stops reading early.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);

  // Writes text into fd from another thread, then closes it; a reader that
  // stops early ends the writing.
  const auto feed = [](int fd, const std::string& text) {
    return std::thread([fd, &text] {
      for (size_t at = 0; at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(fd);
    });
  };

  struct Case {
    const char* what;
    std::function<Result<Configuration>()> load;
    std::string error;  // empty: none, and the file applies
  };
  const std::string sparse = dir_ + "/sparse.json";
  const std::string fifo = dir_ + "/fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const auto from_fifo = [&](const std::string& text) {
    return [&, text] {
      std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) feed(fd, text).join();
      });
      auto loaded = LoadConfig(fifo);
      writer.join();
      return loaded;
    };
  };
  const auto from_stdin = [&](const std::string& text) {
    return [&, text] {
      int fds[2];
      if (pipe(fds) != 0) return Result<Configuration>{New(), Error::New("pipe failed")};
      int saved = dup(0);
      dup2(fds[0], 0);
      close(fds[0]);
      std::thread writer = feed(fds[1], text);
      auto loaded = LoadConfig("/dev/stdin");
      dup2(saved, 0);  // closes the pipe's last reading end
      close(saved);
      writer.join();
      return loaded;
    };
  };
  const Case cases[] = {
      {"a file at the limit", [&] { return LoadConfig(Write("at.json", at_limit)); }, ""},
      {"a file one byte over it", [&] { return LoadConfig(Write("over.json", over_limit)); },
       "read " + dir_ + "/over.json" + too_large},
      {"a sparse file of 1 GiB",
       [&] {
         std::filesystem::resize_file(Write("sparse.json", small), 1 << 30);
         return LoadConfig(sparse);
       },
       "read " + sparse + too_large},
      {"/dev/zero", [] { return LoadConfig("/dev/zero"); }, "read /dev/zero" + too_large},
      {"a named pipe", from_fifo(small), ""},
      {"a named pipe at the limit", from_fifo(at_limit), ""},
      {"a named pipe over it", from_fifo(over_limit), "read " + fifo + too_large},
      {"standard input", from_stdin(small), ""},
      {"standard input over the limit", from_stdin(over_limit), "read /dev/stdin" + too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [got, err] = c.load();
    Configuration want = New();
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
      want.Port = 1;
    } else {
      EXPECT_EQ(err.Text(), c.error);
    }
    EXPECT_EQ(Fields(got), Fields(want));
  }
  sigaction(SIGPIPE, &before, nullptr);
}

// Runs fn in a child process that has given up root, as a user who owns
// nothing here.
struct Unprivileged {
  bool ran = false;
  std::string output;  // fn's result, or why it could not run
};

Unprivileged AsNobody(const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return {false, "pipe failed"};
  pid_t pid = fork();
  if (pid < 0) return {false, "fork failed"};
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      out = std::string("\x01") + "cannot become uid 65534: " + std::strerror(errno);
    } else {
      out = fn();
    }
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return {false, "the child process died"};
  if (out.starts_with("\x01")) return {false, out.substr(1)};
  return {true, out};
}

TEST_F(ConfigFaultTest, UnreadableFiles) {
  const std::string text = R"({"MongoPassword": "SECRET-7f3a", "Port": 1})";
  const std::string locked = Write("locked.json", text);
  std::filesystem::create_directory(dir_ + "/closed");
  const std::string behind = dir_ + "/closed/c.json";
  std::ofstream(behind, std::ios::binary) << text;
  chmod(locked.c_str(), 0);
  chmod((dir_ + "/closed").c_str(), 0);
  // Only the file modes stand in the way: the test folder itself is open.
  chmod(dir_.c_str(), 0711);

  for (const std::string& path : {locked, behind}) {
    SCOPED_TRACE(path);
    const auto load = [&] {
      auto [c, err] = LoadConfig(path);
      return err.Text() + "\n" + Fields(c);
    };
    std::string got;
    if (geteuid() != 0) {
      got = load();
    } else {
      // Root reads any file whatever its mode; a child that gives up root
      // sees the modes as everyone else does.
      Unprivileged child = AsNobody(load);
      if (!child.ran) GTEST_SKIP() << "running as root, and " << child.output;
      got = child.output;
    }
    EXPECT_EQ(got, "open " + path + ": permission denied\n" + Fields(New()));
  }
}

}  // namespace
}  // namespace vendrel::config
