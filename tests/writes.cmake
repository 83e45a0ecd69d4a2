# Stores whose reply says nothing was stored, against the scripted wire peer
# in tests/peers/ alone (no test database).
vendrel_unit_test(write_reply_test write_reply_test.cc LIBS vendrel_mongo)
# Map keys stored as written, against the test databases.
vendrel_db_test(map_keys_test map_keys_test.cc LIBS vendrel_mongo)
