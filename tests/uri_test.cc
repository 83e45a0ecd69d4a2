// The URI built from the MongoDB settings, without a server: which hosts,
// database, credentials and options a plain host and a connection string
// give, and that refused settings never come back in the error text.
#include "vendrel/coordinator/database/mongo/internal/uri.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/option_warnings.h"

namespace vendrel::mongo {
namespace {

std::string Text(const char* s) { return s ? s : "(none)"; }

TEST(BuildURITest, ConnectionStrings) {
  struct Case {
    const char* what;
    std::string host, database, user, password;
    // Expected:
    std::string hosts, records_in, uri_database, username, password_out, auth_source;
    bool tls;
  };
  const Case cases[] = {
      {"hosts, replica set and TLS from the string",
       "mongodb://a.example:27018,b.example/?replicaSet=rs0&tls=true", "Vendrel", "", "",
       "a.example:27018,b.example:27017", "Vendrel", "Vendrel", "(none)", "(none)", "Vendrel",
       true},
      {"the string's credentials, checked against the string's authSource",
       "mongodb://ops:p%40ss@db.example/?authSource=admin", "Vendrel", "", "", "db.example:27017",
       "Vendrel", "Vendrel", "ops", "p@ss", "admin", false},
      {"the settings' credentials replace the string's, taken as they are",
       "mongodb://ops:old@db.example/", "data", "monitor", "p@ss:w/rd%", "db.example:27017",
       "data", "data", "monitor", "p@ss:w/rd%", "data", false},
      {"an empty database keeps the string's", "mongodb://db.example/fromstring", "", "u", "p",
       "db.example:27017", "fromstring", "fromstring", "u", "p", "fromstring", false},
      {"no database anywhere: records in test, credentials in admin", "mongodb://db.example",
       "", "u", "p", "db.example:27017", "test", "(none)", "u", "p", "admin", false},
      {"IPv6 and a Unix socket", "mongodb://[::1]:27018,%2Ftmp%2Fmongodb-27017.sock", "db", "",
       "", "[::1]:27018,/tmp/mongodb-27017.sock", "db", "db", "(none)", "(none)", "db", false},
      {"an SRV name stands for its hosts", "mongodb+srv://cluster0.example.net/", "db", "", "",
       "cluster0.example.net", "db", "db", "(none)", "(none)", "db", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [target, err] = BuildURI(c.host, c.database, c.user, c.password);
    ASSERT_FALSE(err) << err.Text();
    const mongoc_uri_t* uri = target.uri.get();
    EXPECT_EQ(target.hosts, c.hosts);
    EXPECT_EQ(target.database, c.records_in);
    EXPECT_EQ(Text(mongoc_uri_get_database(uri)), c.uri_database);
    EXPECT_EQ(Text(mongoc_uri_get_username(uri)), c.username);
    EXPECT_EQ(Text(mongoc_uri_get_password(uri)), c.password_out);
    EXPECT_EQ(Text(mongoc_uri_get_auth_source(uri)), c.auth_source);
    EXPECT_EQ(mongoc_uri_get_tls(uri), c.tls);
  }
}

TEST(BuildURITest, TimeLimitsApplyUnlessTheStringSetsThem) {
  struct Case {
    std::string host;
    int32_t selection, socket, connect = INT32_MAX;
  };
  const Case cases[] = {
      {"db.example", INT32_MAX, INT32_MAX},
      {"mongodb://db.example", INT32_MAX, INT32_MAX},
      {"mongodb://db.example/?serverSelectionTimeoutMS=5000", 5000, INT32_MAX},
      {"mongodb://db.example/?sockettimeoutms=7000", INT32_MAX, 7000},
      {"mongodb://db.example/?connectTimeoutMS=3000", INT32_MAX, INT32_MAX, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto [target, err] = BuildURI(c.host, "db", "", "");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(mongoc_uri_get_option_as_int32(target.uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 0),
              c.selection);
    EXPECT_EQ(mongoc_uri_get_option_as_int32(target.uri.get(), MONGOC_URI_SOCKETTIMEOUTMS, 0),
              c.socket);
    EXPECT_EQ(mongoc_uri_get_option_as_int32(target.uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, 0),
              c.connect);
  }
}

// Left alone, the driver would talk to a lone seed directly, even to a
// secondary.
TEST(BuildURITest, TheAddressIsASeedUnlessTheStringSaysOtherwise) {
  struct Case {
    std::string host;
    bool direct;
  };
  const Case cases[] = {
      {"db.example", false},
      {"db.example:27018", false},
      {"mongodb://db.example", false},
      {"mongodb://db.example/?replicaSet=rs0", false},
      {"mongodb://db.example/?directConnection=true", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto [target, err] = BuildURI(c.host, "db", "", "");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(mongoc_uri_has_option(target.uri.get(), MONGOC_URI_DIRECTCONNECTION));
    EXPECT_EQ(mongoc_uri_get_option_as_bool(target.uri.get(), MONGOC_URI_DIRECTCONNECTION, !c.direct),
              c.direct);
  }
}

// The password is planted in every refused setting; the error is one of our
// fixed texts and never repeats it.
TEST(BuildURITest, RefusedSettingsAreNotRepeated) {
  const std::string pw = "SECRET-pw-0c1d";
  const std::string kAmbiguous =
      "ambiguous user information in MongoDB connection string: write \"/\", \":\" and \"@\" "
      "in the user and password as %2F, %3A and %40";
  struct Case {
    const char* what;
    std::string host, database, user, password;
    std::string error;
  };
  const Case cases[] = {
      {"not a connection string the driver reads", "mongodb://ops:" + pw + "@h/?tls=true&ssl=false",
       "db", "", "", "invalid MongoDB connection string"},
      {"an option the driver refuses", "mongodb://ops:" + pw + "@h/?replicaSet=", "db", "", "",
       "invalid MongoDB connection string"},
      {"no host", "mongodb://ops:" + pw + "@/", "db", "", "", "invalid MongoDB connection string"},
      {"an unescaped @ puts part of the password in the host", "mongodb://ops:x@" + pw + "@h/",
       "db", "", "", kAmbiguous},
      {"an unescaped / makes a host of the user and a database of the password",
       "mongodb://ops:4711/" + pw + "@h:1", "db", "", "", kAmbiguous},
      {"an unescaped ? the driver would keep in the password", "mongodb://ops:x?" + pw + "@h/",
       "db", "", "", kAmbiguous},
      {"an unescaped : in the password", "mongodb://ops:x:" + pw + "@h/", "db", "", "",
       kAmbiguous},
      {"a # in the password", "mongodb://ops:x#" + pw + "@h/", "db", "", "", kAmbiguous},
      {"a broken escape in the password", "mongodb://ops:" + pw + "%4@h/", "db", "", "",
       kAmbiguous},
      {"ambiguous even when the settings name the user", "mongodb://ops:4711/" + pw + "@h:1",
       "db", "u", "p", kAmbiguous},
      {"an unescaped ? when the settings name the user", "mongodb://ops:x?" + pw + "@h/", "db",
       "u", "p", kAmbiguous},
      {"a mechanism needs a user", "mongodb://" + pw + "/?authMechanism=SCRAM-SHA-256", "db",
       "", "", "invalid MongoDB connection string"},
      {"a NUL in the string", "mongodb://ops:" + pw + "@h/" + std::string(1, '\0'), "db", "", "",
       "invalid MongoDB connection string"},
      {"a backslash hides a : from the driver, which keeps the password in the user",
       "mongodb://svc\\:" + pw + "@host/", "db", "", "", kAmbiguous},
      {"a backslash hides an @ and a / from the driver, which dials another host",
       "mongodb://svc\\@127.0.0.1:1\\/?appName=" + pw + "@127.0.0.1:27017", "db", "", "",
       kAmbiguous},
      {"a backslash alone in the user", "mongodb://a\\b:" + pw + "@h/", "db", "", "",
       kAmbiguous},
      {"a backslash in the user when the settings name one", "mongodb://svc\\:" + pw + "@h/",
       "db", "u", "p", kAmbiguous},
      {"a backslash among the hosts", "mongodb://h\\/?appName=x@" + pw, "db", "", "",
       "invalid MongoDB connection string"},
      {"a backslash that would hide the / after a socket path",
       "mongodb://%2Ftmp%2Fx\\/y?appName=@" + pw + ".sock", "db", "", "",
       "invalid MongoDB connection string"},
      {"a plain host with user information", "ops:" + pw + "@h", "db", "", "",
       "invalid port in MongoDB host"},
      {"a plain host with a user", "ops@h", "db", "", "", "invalid MongoDB host name"},
      {"a NUL in the password", "mongodb://h", "db", "ops", pw + std::string(1, '\0'),
       "invalid MongoDB credentials"},
      {"a password that is not UTF-8", "mongodb://h", "db", "ops", pw + "\xff",
       "invalid MongoDB credentials"},
      {"a database with a NUL", "mongodb://h", "db" + std::string(1, '\0') + pw, "", "",
       "invalid MongoDB database name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [target, err] = BuildURI(c.host, c.database, c.user, c.password);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(target.uri, nullptr);
    for (size_t i = 0; i + 3 <= pw.size(); i++) {
      EXPECT_EQ(err.Text().find(pw.substr(i, 3)), std::string::npos) << pw.substr(i, 3);
    }
  }
}

// Every host form the connection-string rules allow and the driver reads,
// as the messages name it.
TEST(BuildURITest, HostForms) {
  struct Case {
    const char* what;
    std::string host;
    std::string hosts;  // "" when refused
  };
  const Case cases[] = {
      {"an absolute socket path", "mongodb://%2Ftmp%2Fmongodb-27017.sock",
       "/tmp/mongodb-27017.sock"},
      {"a relative socket path", "mongodb://rel%2Fmongodb-27017.sock", "rel/mongodb-27017.sock"},
      {"a socket path with a blank", "mongodb://%2Ftmp%2F %2Fmongodb-27017.sock",
       "/tmp/ /mongodb-27017.sock"},
      {"an internationalised name", "mongodb://b\xc3\xbc" "cher.example.com",
       "b\xc3\xbc" "cher.example.com:27017"},
      {"an internationalised SRV name", "mongodb+srv://b\xc3\xbc" "cher.example.net",
       "b\xc3\xbc" "cher.example.net"},
      {"an IPv4 address with a port", "mongodb://192.0.2.7:27018", "192.0.2.7:27018"},
      {"an IPv6 address", "mongodb://[2001:db8::1]", "[2001:db8::1]:27017"},
      {"several hosts of every kind",
       "mongodb://a.example,192.0.2.7:1,[::1]:27018,%2Ftmp%2Fm.sock/db",
       "a.example:27017,192.0.2.7:1,[::1]:27018,/tmp/m.sock"},
      {"an @ among the options is no user information", "mongodb://h/?appname=ops@h2",
       "h:27017"},
      {"escaped user information", "mongodb://o%40ps:p%2F%3A%40%3F@h/db?appname=a@b",
       "h:27017"},
      {"a blank in a name", "mongodb://a b.example", ""},
      {"a line break in a name", "mongodb://a%0Ab.example", ""},
      {"a line break in a socket path", "mongodb://%2Ftmp%2F%0Am.sock", ""},
      {"a name that is not UTF-8", "mongodb://b%FC" "cher.example", ""},
      {"a percent sign in a name", "mongodb://a%25b.example", ""},
      {"no host", "mongodb:///db", ""},
      {"options without the slash", "mongodb://h?appname=x", ""},
      {"a port the driver reads only the start of", "mongodb://admin:4X11-gehehost:1", ""},
      {"a port with a sign", "mongodb://h:+27017", ""},
      {"a second port after an IPv6 address", "mongodb://[::1]:1:2", ""},
      {"a port after a socket path, which the driver drops", "mongodb://%2Ftmp%2Fm.sock:1", ""},
      {"an escaped / in a port", "mongodb://h:27017%2F2.example", ""},
      {"an escaped : before a port the driver reads the start of", "mongodb://h%3A54-x", ""},
      {"port zero", "mongodb://h:0", ""},
      {"a port too large", "mongodb://h:65536", ""},
      {"an unclosed bracket", "mongodb://[::1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [target, err] = BuildURI(c.host, "db", "", "");
    if (c.hosts.empty()) {
      EXPECT_TRUE(err.Text() == "invalid MongoDB connection string" ||
                  err.Text() == "invalid host in MongoDB connection string")
          << err.Text();
      EXPECT_EQ(target.uri, nullptr);
    } else {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(target.hosts, c.hosts);
    }
  }
}

// The user and password of the settings are in place before the driver
// judges the auth options that need a user.
TEST(BuildURITest, SettingsCredentialsBesideAuthOptions) {
  struct Case {
    std::string host, user, password;
    std::string mechanism, source;
  };
  const Case cases[] = {
      {"mongodb://127.0.0.1:27017/?authMechanism=SCRAM-SHA-256", "u", "p", "SCRAM-SHA-256",
       "db"},
      {"mongodb://h/?authMechanism=SCRAM-SHA-1&authSource=admin", "u", "p@ss:w/rd%?#[]",
       "SCRAM-SHA-1", "admin"},
      {"mongodb://h/?authMechanism=PLAIN&authSource=$external", "u", "p", "PLAIN", "$external"},
      {"mongodb://old:secret@h/?authMechanism=SCRAM-SHA-256", "n\xc3\xa9w", "p w", "SCRAM-SHA-256",
       "db"},
      {"mongodb://h/?authMechanism=MONGODB-X509", "CN=client", "", "MONGODB-X509", "$external"},
      {"mongodb://h/?authMechanism=SCRAM-SHA-256", "u", "", "SCRAM-SHA-256", "db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto [target, err] = BuildURI(c.host, "db", c.user, c.password);
    ASSERT_FALSE(err) << err.Text();
    const mongoc_uri_t* uri = target.uri.get();
    EXPECT_EQ(Text(mongoc_uri_get_username(uri)), c.user);
    // X.509 takes no password at all; the others an empty one as given.
    EXPECT_EQ(Text(mongoc_uri_get_password(uri)),
              c.mechanism == "MONGODB-X509" ? "(none)" : c.password);
    EXPECT_EQ(Text(mongoc_uri_get_auth_mechanism(uri)), c.mechanism);
    EXPECT_EQ(Text(mongoc_uri_get_auth_source(uri)), c.source);
    EXPECT_EQ(target.hosts, c.host.find("127.0.0.1") == std::string::npos ? "h:27017"
                                                                         : "127.0.0.1:27017");
  }
}

// What a driver should warn about in a string: one text per option, naming
// it as written, never its value.
TEST(BuildURITest, OptionWarnings) {
  const std::string value = "SECRET-value-77b1";
  struct Case {
    const char* what;
    std::string host;
    std::vector<std::string> warnings;
  };
  const std::string p = "MongoDB connection string: option ";
  auto after = [](const std::string& secret) {
    return "MongoDB connection string: an option after " + secret +
           " is ignored: its name is not shown, it may be part of that value; write & in a "
           "value as %26";
  };
  const Case cases[] = {
      {"a plain host", "db.example:27017", {}},
      {"no options", "mongodb://h/db", {}},
      {"known options only", "mongodb://h/?appName=" + value + "&w=majority&retryWrites=false",
       {}},
      {"a misspelt option", "mongodb://h/?tlsCAFle=" + value + "&tlsCAFle=" + value,
       {"MongoDB connection string: unknown option tlsCAFle is ignored"}},
      {"a repeated option", "mongodb://h/?appName=" + value + "&appname=x&appname=y",
       {p + "appname is given more than once; the last value counts"}},
      {"an empty value", "mongodb://h/?appName=",
       {p + "appName has an empty value"}},
      {"an old name beside its replacement",
       "mongodb://h/?tlsCAFile=" + value + "&sslCertificateAuthorityFile=" + value,
       {p + "sslCertificateAuthorityFile is an old name of tlsCAFile, which is given too"}},
      {"an old name alone", "mongodb://h/?ssl=true", {}},
      {"tag sets repeat by design, the last one empty",
       "mongodb://h/?readPreference=secondary&readPreferenceTags=dc:" + value +
           "&readPreferenceTags=",
       {}},
      {"several at once", "mongodb://h/?x=" + value + "&w=1&w=2&appname=",
       {"MongoDB connection string: unknown option x is ignored",
        p + "w is given more than once; the last value counts", p + "appname has an empty value"}},
      {"an & inside a password", "mongodb://h/?tlsCertificateKeyFilePassword=Pa&SECRETpart=x",
       {after("tlsCertificateKeyFilePassword")}},
      {"every unknown option after it, said once",
       "mongodb://h/?sslClientCertificateKeyPassword=Pa&SECRETpart=x&SECRETmore=y",
       {after("sslClientCertificateKeyPassword")}},
      {"an & inside a mechanism property",
       "mongodb://u@h/?authMechanism=GSSAPI&authMechanismProperties=SERVICE_NAME:a&SECRETb=c",
       {after("authMechanismProperties")}},
      {"a known option ends what may be part of the password",
       "mongodb://h/?tlsCertificateKeyFilePassword=Pa&appName=x&tlsCAFle=y",
       {"MongoDB connection string: unknown option tlsCAFle is ignored"}},
      {"a backslash keeps an & in the value, as the driver reads it",
       "mongodb://h/?tlsCertificateKeyFilePassword=Kx\\&cdSECRETxyz", {}},
      {"a name is read as written: the driver does not unescape it",
       "mongodb://h/?tlsCAFile%41=1&app%4Eame=x",
       {"MongoDB connection string: unknown option tlsCAFile%41 is ignored",
        "MongoDB connection string: unknown option app%4Eame is ignored"}},
      {"a backslash keeps an = in the name", "mongodb://h/?appName\\=x=1",
       {"MongoDB connection string: unknown option appName\\=x is ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [target, err] = BuildURI(c.host, "db", "", "");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(target.warnings, c.warnings);
    for (const std::string& w : target.warnings) {
      EXPECT_EQ(w.find("SECRET"), std::string::npos) << w;
    }
  }
}

// The driver is given the options it knows, as written, and reads them as
// the warnings do.
TEST(BuildURITest, TheDriverGetsTheKnownOptionsAsWritten) {
  struct Case {
    const char* what;
    std::string host;
    std::string app_name;  // "(none)" when not set; "" when the string is refused
  };
  const Case cases[] = {
      {"unknown options around a known one", "mongodb://h/?x=1&appName=a&y=2", "a"},
      {"a backslash keeps an & in a value", "mongodb://h/?appName=a\\&b=c&z=1", "a\\&b=c"},
      {"an escaped & in a value", "mongodb://h/?appName=a%26b", "a&b"},
      {"the last of a repeated option", "mongodb://h/?appName=a&q=1&appname=b", "b"},
      {"a trailing &", "mongodb://h/?q=1&appName=a&", "a"},
      {"an unknown option that looks known", "mongodb://h/?app%4Eame=a", "(none)"},
      {"an option with no = is refused as the driver refuses it", "mongodb://h/?q&appName=a",
       ""},
      {"an empty option in the middle too", "mongodb://h/?q=1&&appName=a", ""},
      {"bytes that are not UTF-8 in an unknown option",
       "mongodb://h/?q=\xff&appName=a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [target, err] = BuildURI(c.host, "db", "", "");
    if (c.app_name.empty()) {
      EXPECT_EQ(err.Text(), "invalid MongoDB connection string");
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Text(mongoc_uri_get_appname(target.uri.get())), c.app_name);
  }
}

// Twenty lines at most, then one with the count of the rest. Thousands of
// options are read in one pass, by us and by the driver alike.
TEST(BuildURITest, WarningsAreCapped) {
  struct Case {
    int unknown;
    size_t more;  // 0: no count line
  };
  const Case cases[] = {{20, 0}, {21, 1}, {30, 10}, {30000, 29980}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unknown);
    std::string host = "mongodb://h/?appName=a";
    for (int i = 0; i < c.unknown; i++) host += "&o" + std::to_string(i) + "=1";
    auto [target, err] = BuildURI(host, "db", "", "");
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(target.warnings.size(), c.more == 0 ? size_t(c.unknown) : kMaxOptionWarnings + 1);
    EXPECT_EQ(target.warnings.front(), "MongoDB connection string: unknown option o0 is ignored");
    if (c.more > 0) {
      EXPECT_EQ(target.warnings.back(), "MongoDB connection string: and " +
                                            std::to_string(c.more) +
                                            " more warnings about its options");
    }
  }
}

}  // namespace
}  // namespace vendrel::mongo
