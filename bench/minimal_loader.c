/* The loader's job with nothing but the C driver: connect, ping, and upsert
 * the same five checks and two alerts by _id, one line each. The baseline
 * of the whole-program benchmark; takes the host as "HOST:PORT" and the
 * database name. */
#include <mongoc/mongoc.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

/* A null key marks an unused slot in record.params. */
struct param {
  const char *key, *value;
};

struct record {
  const char *collection, *name;
  int type;
  const char *role, *tag;
  int interval; /* checks: interval; alerts: reminderinterval */
  /* Slots left out of an initializer are zeroed, so their keys are null and end the list. "Basic
     Email" fills all three, leaving no null key, so readers must also stop at 3. */
  struct param params[3];
};

/* Rows are stored in this order, and parameters are written in the order listed here. */
static const struct record kRecords[] = {
    {"Checks", "Test OK", 1, "healthy", "default", 30, {{"command", "testcheck --code 0"}}},
    {"Checks", "Test Warning", 1, "unhealthy", "default", 30, {{"command", "testcheck --code 1"}}},
    {"Checks", "Test Critical", 1, "dying", "default", 30, {{"command", "testcheck --code 2"}}},
    {"Checks", "Coordinator Up", 2, "coordinator", "default", 30,
     {{"url", "http://localhost:13100/up"}}},
    {"Checks", "Agent Checked In", 4, "default", "default", 30,
     {{"critical", "65s"}, {"warning", "35s"}}},
    {"Alerts", "Test", 1, "default", "default", 0,
     {{"command", "testcheck -alert '{{.Check.Name}} status {{.Status}}'"}}},
    {"Alerts", "Basic Email", 2, "_disabled", "_disabled", 0,
     {{"body",
       "Check: {{.Check.Name}}\r\nSubject: {{.Subject.Name}}\r\nResult: {{.Status}}\r\n"
       "Time: {{.Time}}"},
      {"subject", "{{.Status}}: {{.Subject.Name}} - {{.Check.Name}}"},
      {"to", "alerts@example.com"}}},
};

/* Time-ordered: nanoseconds since 1970 in the first 8 bytes, then random. */
static void new_id(uint8_t id[16]) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  /* The cast comes before the multiplication so that it is done in 64 bits: 1700000000 seconds
     become 1.7e18 nanoseconds, far beyond 32 bits. */
  uint64_t t = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
  /* Most significant byte first, so comparing identifiers byte by byte orders them by time. A t of
     0x0102 would end in id[6] = 1, id[7] = 2. */
  for (int i = 7; i >= 0; i--, t >>= 8) id[i] = (uint8_t)t;
  if (getrandom(id + 8, 8, 0) != 8) memset(id + 8, 0, 8);
  /* Clears the top two bits of the byte, so 0xFF becomes 0x3F. */
  id[8] &= 0x3F;
}

/* Exits with 2 when it can't get started, 1 when at least one record failed to store, and 0 when
   all were stored. */
int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s HOST:PORT DATABASE\n", argv[0]);
    return 2;
  }
  char uri_text[512];
  snprintf(uri_text, sizeof uri_text, "mongodb://%s/", argv[1]);
  /* Must run before any other driver call; mongoc_cleanup at the end is its counterpart. */
  mongoc_init();
  mongoc_log_set_handler(NULL, NULL); /* as the loader does */
  bson_error_t error;
  mongoc_uri_t *uri = mongoc_uri_new_with_error(uri_text, &error);
  if (!uri) {
    fprintf(stderr, "%s\n", error.message);
    return 2;
  }
  mongoc_client_t *client = mongoc_client_new_from_uri(uri);
  mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);

  /* Creating the client does not connect yet, so this ping is the first exchange with the server.
     An unreachable host is reported once here, before any record is tried. */
  bson_t ping = BSON_INITIALIZER;
  BSON_APPEND_INT32(&ping, "ping", 1);
  bool ok = mongoc_client_command_simple(client, "admin", &ping, NULL, NULL, &error);
  /* Freed before ok is looked at, so both outcomes release it. */
  bson_destroy(&ping);
  if (!ok) {
    fprintf(stderr, "ping: %s\n", error.message);
    return 2;
  }

  int status = 0;
  for (size_t r = 0; r < sizeof kRecords / sizeof kRecords[0]; r++) {
    const struct record *rec = &kRecords[r];
    uint8_t id[16];
    new_id(id);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);

    /* child needs no initializer because each begin call sets it up. It serves parameters, roles
       and tags in turn, which works because each is ended before the next begins. */
    bson_t doc = BSON_INITIALIZER, child;
    BSON_APPEND_BINARY(&doc, "_id", BSON_SUBTYPE_BINARY, id, 16);
    BSON_APPEND_UTF8(&doc, "name", rec->name);
    BSON_APPEND_INT32(&doc, "type", rec->type);
    BSON_APPEND_DOCUMENT_BEGIN(&doc, "parameters", &child);
    for (int p = 0; p < 3 && rec->params[p].key; p++) {
      BSON_APPEND_UTF8(&child, rec->params[p].key, rec->params[p].value);
    }
    bson_append_document_end(&doc, &child);
    /* The collection name decides both the key of the interval and the word printed below. */
    const int is_check = strcmp(rec->collection, "Checks") == 0;
    BSON_APPEND_INT32(&doc, is_check ? "interval" : "reminderinterval", rec->interval);
    BSON_APPEND_ARRAY_BEGIN(&doc, "roles", &child);
    /* A BSON array is keyed by index, so its single element has the key "0". */
    BSON_APPEND_UTF8(&child, "0", rec->role);
    bson_append_array_end(&doc, &child);
    BSON_APPEND_ARRAY_BEGIN(&doc, "tags", &child);
    BSON_APPEND_UTF8(&child, "0", rec->tag);
    bson_append_array_end(&doc, &child);
    /* BSON dates are milliseconds: 1700000000 s and 987654321 ns give 1700000000987, the rest of
       the nanoseconds being cut off. */
    BSON_APPEND_DATE_TIME(&doc, "modified",
                          (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000);

    bson_t selector = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    /* The same id as in the document. Having just been made, it normally matches nothing stored,
       so it is the upsert option that makes the replace insert. */
    BSON_APPEND_BINARY(&selector, "_id", BSON_SUBTYPE_BINARY, id, 16);
    BSON_APPEND_BOOL(&opts, "upsert", true);
    mongoc_collection_t *coll =
        mongoc_client_get_collection(client, argv[2], rec->collection);
    if (mongoc_collection_replace_one(coll, &selector, &doc, &opts, NULL, &error)) {
      fprintf(stderr,
              "Created %s %s with ID %02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-"
              "%02x%02x%02x%02x%02x%02x\n",
              is_check ? "check" : "alert", rec->name, id[0], id[1], id[2], id[3], id[4],
              id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
              id[15]);
    } else {
      fprintf(stderr, "%s\n", error.message);
      /* A failed record does not stop the loop; the status stays 1 even if later ones succeed. */
      status = 1;
    }
    mongoc_collection_destroy(coll);
    bson_destroy(&opts);
    bson_destroy(&selector);
    bson_destroy(&doc);
  }

  /* Every driver object must be gone before mongoc_cleanup, so it comes last. */
  mongoc_client_destroy(client);
  mongoc_uri_destroy(uri);
  mongoc_cleanup();
  return status;
}
