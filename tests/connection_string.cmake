# The loader through connection strings and TLS, and its line while it
# waits. It starts its own servers (FerretDB with a TLS listener, the
# scripted wire peer), so it runs once, with the FerretDB label.
add_executable(connection_string_test connection_string_test.cc)
target_link_libraries(connection_string_test PRIVATE vendrel_version vendrel_test_support
  nlohmann_json::nlohmann_json GTest::gtest_main)
add_test(NAME connection_string_test.ferretdb COMMAND connection_string_test)
set_tests_properties(connection_string_test.ferretdb PROPERTIES
  LABELS "db;ferretdb"
  ENVIRONMENT "${VENDREL_TEST_ENVIRONMENT}"
  TIMEOUT ${VENDREL_TEST_TIMEOUT})

# The URI built from the settings, without a server.
vendrel_unit_test(uri_test uri_test.cc LIBS vendrel_mongo)
