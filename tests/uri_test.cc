// The URI built from the MongoDB settings, without a server: which hosts,
// database, credentials and options a plain host and a connection string
// give, and that refused settings never come back in the error text.
#include "vendrel/coordinator/database/mongo/uri.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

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
       "", "u", "p", "db.example:27017", "", "(none)", "u", "p", "admin", false},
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
       "db", "", "", "invalid host in MongoDB connection string"},
      {"a NUL in the string", "mongodb://ops:" + pw + "@h/" + std::string(1, '\0'), "db", "", "",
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
  }
}

}  // namespace
}  // namespace vendrel::mongo
